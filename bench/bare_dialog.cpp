// The start-up baseline: a bare Qt Widgets program that shows one dialog, with the same
// first-paint hook as the client (KORVEL_PAINT_PROBE=BareDialog:quit).
#include "platform/PaintProbe.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    PaintProbe::installFromEnvironment();

    QDialog dialog;
    dialog.setObjectName(QStringLiteral("BareDialog"));
    dialog.setWindowTitle(QStringLiteral("Anmeldung"));
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Passwort:")));
    row->addWidget(new QLineEdit);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addLayout(row);
    layout->addWidget(new QPushButton(QStringLiteral("Anmelden")));
    return dialog.exec();
}
