// Memory figures: the peak resident size of the main window holding a 100,000-line
// capture text (against the same window empty, and against Qt's bare editor holding
// the same text), and the resident size of korvel-server
// with 50 jobs (against the server with none). Each window runs in a child process of
// its own so that its peak is its own.
//
//   bench_memory               prints the figures as table rows
//   bench_memory window|editor LINES  (a child) prints "VmHWM VmRSS characters", KiB

#include "BenchSupport.h"

#include "platform/CacheFactory.h"
#include "platform/TextFile.h"
#include "session/Capture.h"
#include "session/SessionValues.h"
#include "workspace/FMStart.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <vector>

namespace {

// Qt's editor alone holding the same text, for comparison.
int editorChild(int argc, char **argv, int lines)
{
    QApplication app(argc, argv);
    QPlainTextEdit editor;
    editor.setLineWrapMode(QPlainTextEdit::NoWrap);
    editor.show();
    if (!QTest::qWaitForWindowExposed(&editor))
        qWarning("window not shown");
    editor.setPlainText(
        Capture::toEditorText(Capture::fromLoadedFile(Capture::decodeLoadedFile(Bench::captureFile(lines)))));
    QTest::qWait(1200);
    const QString text = editor.toPlainText();
    std::printf("%lld %lld %lld\n", Bench::statusKiB(QCoreApplication::applicationPid(), "VmHWM"),
                Bench::statusKiB(QCoreApplication::applicationPid(), "VmRSS"), qlonglong(text.size()));
    return 0;
}

int windowChild(int argc, char **argv, int lines)
{
    QApplication app(argc, argv);
    resetSession();
    QTemporaryDir dir;
    qputenv("KORVEL_SETTINGS", QFile::encodeName(dir.filePath(QStringLiteral("settings.ini"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    FMStart window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qWarning("window not shown");
    if (lines > 0) {
        const QString path = dir.filePath(QStringLiteral("erfassung.csv"));
        TextFile::writeAll(path, Bench::captureFile(lines));
        window.loadCaptureFile(path);
    }
    // The status line, the recovery file and a save's copy of the text, as in use.
    QTest::qWait(1200);
    const QString text = window.captureText();
    std::printf("%lld %lld %lld\n", Bench::statusKiB(QCoreApplication::applicationPid(), "VmHWM"),
                Bench::statusKiB(QCoreApplication::applicationPid(), "VmRSS"), qlonglong(text.size()));
    return 0;
}

QList<qint64> runChild(const char *self, const char *kind, int lines)
{
    QProcess child;
    child.start(QString::fromLocal8Bit(self), {QString::fromLatin1(kind), QString::number(lines)});
    child.waitForFinished(300000);
    QList<qint64> figures;
    for (const QByteArray &f : child.readAllStandardOutput().trimmed().split(' '))
        figures.append(f.toLongLong());
    return figures;
}

QString mib(qint64 kib)
{
    return QString::number(double(kib) / 1024.0, 'f', 1) + QStringLiteral(" MiB");
}

void row(const QString &figure, qint64 subject, qint64 baseline)
{
    std::printf("| %s | %s | %s | %.2f |\n", qPrintable(figure), qPrintable(mib(subject)),
                qPrintable(mib(baseline)), baseline > 0 ? double(subject) / double(baseline) : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 3 && qstrcmp(argv[1], "window") == 0)
        return windowChild(argc, argv, atoi(argv[2]));
    if (argc >= 3 && qstrcmp(argv[1], "editor") == 0)
        return editorChild(argc, argv, atoi(argv[2]));

    QCoreApplication app(argc, argv);
    std::printf("| Memory | measured | baseline | ratio |\n|---|---|---|---|\n");
    const QList<qint64> empty = runChild(argv[0], "window", 0);
    const QList<qint64> full = runChild(argv[0], "window", 100000);
    const QList<qint64> editor = runChild(argv[0], "editor", 100000);
    if (empty.size() < 2 || full.size() < 2 || editor.size() < 2) {
        std::fprintf(stderr, "bench_memory: a window child failed\n");
        return 1;
    }
    row(QStringLiteral("main window, peak resident (VmHWM), 100,000 lines vs empty"), full.at(0),
        empty.at(0));
    row(QStringLiteral(
            "main window, peak resident (VmHWM), 100,000 lines vs a bare QPlainTextEdit with them"),
        full.at(0), editor.at(0));

    Bench::Server server;
    QString error;
    // 50 jobs from 127.0.0.1.
    if (!server.start(&error, {QStringLiteral("--max-per-address"), QStringLiteral("100")})) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    {
        // One job that connects, logs in and leaves, so the namespace is open and the
        // clients below present the login's ticket.
        CacheFactory first;
        if (!first.Connect(server.connectionString()) || !Bench::logIn(first)) {
            std::fprintf(stderr, "bench_memory: no login\n");
            return 1;
        }
    }
    QThread::msleep(300);
    const qint64 idle = Bench::statusKiB(server.pid(), "VmRSS");
    QString capture;
    for (int i = 0; i < 1000; ++i)
        capture += QStringLiteral("%1;%2\r\n").arg(10001 + i % 300).arg(i % 7 + 1);
    std::vector<std::unique_ptr<CacheFactory>> clients;
    std::vector<std::unique_ptr<ServerObject>> objects;
    for (int c = 0; c < 50; ++c) {
        auto factory = std::make_unique<CacheFactory>();
        if (!factory->Connect(server.connectionString())) {
            std::fprintf(stderr, "bench_memory: client %d: %s\n", c, qPrintable(factory->lastError()));
            return 1;
        }
        // A job as the client leaves it: its context, an article action, an order.
        std::unique_ptr<ServerObject> windows = factory->New(QStringLiteral("KV.Windows"));
        windows->call(QStringLiteral("Xecute"), {QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUS\"")});
        windows->call(QStringLiteral("Xecute"), {QStringLiteral("S ^STAND($J)=\"02\"")});
        windows->call(QStringLiteral("Xecute"), {QStringLiteral("D ^%XTT")});
        std::unique_ptr<ServerObject> tarvok = factory->New(QStringLiteral("Tarvok.Main"));
        tarvok->call(QStringLiteral("ArtikelRegal"), {QStringLiteral("1"), capture});
        tarvok->call(QStringLiteral("Bestellung"),
                     {QStringLiteral("1"), QString::number(70001 + c), QStringLiteral("MUS"), capture,
                      QStringLiteral("L"), QStringLiteral("SP"), QStringLiteral("NB")});
        objects.push_back(std::move(windows));
        objects.push_back(std::move(tarvok));
        clients.push_back(std::move(factory));
    }
    const qint64 busy = Bench::statusKiB(server.pid(), "VmRSS");
    const qint64 peak = Bench::statusKiB(server.pid(), "VmHWM");
    row(QStringLiteral("korvel-server, resident (VmRSS), 50 jobs vs 1 job gone"), busy, idle);
    row(QStringLiteral("korvel-server, peak resident (VmHWM), 50 jobs vs 1 job gone"), peak, idle);
    return 0;
}
