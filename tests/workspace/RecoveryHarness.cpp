// Runs the real main window, types a capture text into it and waits until the text
// has reached the recovery file; the test then kills this process with SIGKILL.
#include "platform/DialogService.h"
#include "session/RecoveryFile.h"
#include "tests/support/WindowControls.h"
#include "workspace/FMStart.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTest>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString text = QString::fromUtf8(argc > 1 ? argv[1] : "4001234567890\n");
    FMStart window;
    window.show();
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            QTest::keyClick(ui(window).Text1, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::KeyAction::Click, ui(window).Text1, Qt::Key_unknown, c,
                                Qt::NoModifier);
    }
    const QString expected = window.captureText();
    for (int i = 0; i < 500; ++i) {
        QTest::qWait(20);
        QFile file(RecoveryFile::currentPath());
        if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()) == expected) {
            std::printf("bereit\n");
            std::fflush(stdout);
            for (;;)
                QTest::qWait(1000);
        }
    }
    std::printf("nicht gesichert\n");
    return 1;
}
