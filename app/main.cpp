#include "platform/DialogService.h"
#include "platform/QtDialogService.h"
#include "workspace/FMStart.h"
#include "workspace/ProductInfo.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvel-mde"));
    QApplication::setApplicationDisplayName(ProductInfo::productName());
    QApplication::setApplicationVersion(QStringLiteral(KORVEL_VERSION));
    QApplication::setWindowIcon(ProductInfo::icon());

    // Standard buttons and file dialogs speak German ("Ja", "Nein", "Öffnen").
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    QtDialogService dialogs;
    DialogService::install(&dialogs);

    FMStart window;
    window.Form_Load();
    window.show();
    return QApplication::exec();
}
