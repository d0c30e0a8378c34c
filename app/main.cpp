#include "login/LoginWindowsImpl.h"
#include "platform/DialogService.h"
#include "platform/PaintProbe.h"
#include "platform/ProcessExit.h"
#include "platform/QtDialogService.h"
#include "platform/QtWaitDisplay.h"
#include "session/UserLogin.h"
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
    QApplication::setApplicationVersion(QStringLiteral(KORVEL_VERSION));
    QApplication::setWindowIcon(ProductInfo::icon());
    // Start-up benchmarks only: KORVEL_PAINT_PROBE (see bench/README.md).
    PaintProbe::installFromEnvironment();

    // Standard buttons and file dialogs speak German ("Ja", "Nein", "Öffnen").
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    QtDialogService dialogs;
    DialogService::install(&dialogs);
    // Waits for the server show what they wait for and can be cancelled.
    QtWaitDisplay waitDisplay;
    WaitDisplay::install(&waitDisplay);

    // The login dialog and the server list, for the session.
    LoginWindowsImpl loginWindows;
    // A login without the dialog: "company branch user password [server port namespace WJ]".
    setProgramCommandLine(QApplication::arguments().mid(1).join(QLatin1Char(' ')));

    FMStart window;
    window.Form_Load();
    if (ProcessExit::terminated())
        return ProcessExit::exitCode();
    window.show();
    return QApplication::exec();
}
