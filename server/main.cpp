// korvel-server: the stand-in of the central KORVEL server.

#include "server/AuditLog.h"
#include "server/Server.h"
#include "server/ServerOptions.h"
#include "server/classes/LabelJobs.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the databases are closed in order.
void quitOnSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier]() {
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int printAudit(const QString &dataDir)
{
    QString error;
    const auto rows = AuditLog::read(AuditLog::filePath(dataDir), 0, &error);
    if (!rows) {
        std::fprintf(stderr, "korvel-server: Audit-Tabelle nicht lesbar: %s\n", qPrintable(error));
        return 1;
    }
    for (const AuditEntry &row : *rows)
        std::printf("%s\n", AuditLog::format(row).toUtf8().constData());
    return 0;
}

// --printer/--output and --reprint: work on a namespace of the data folder and end.
int printerCommand(const ServerOptions &options)
{
    QString error;
    Server server(options);
    Namespace *ns = server.nameSpace(options.labelNamespace, &error);
    if (!ns) {
        std::fprintf(stderr, "korvel-server: %s\n", qPrintable(error));
        return 1;
    }
    try {
        if (!options.printer.isEmpty()) {
            const QString done =
                Korvel::setPrinterOutput(ns->database(), options.printer, options.printerOutput);
            std::printf("%s\n", done.toUtf8().constData());
        }
        if (options.reprintJob > 0) {
            const Korvel::JobPrint print =
                Korvel::printJob(ns->database(), options.dataDir, options.reprintJob);
            const QString text = QStringLiteral("Druckauftrag %1: ").arg(options.reprintJob) +
                                 Korvel::describePrint(print, options.reprintJob);
            std::printf("%s\n", text.toUtf8().constData());
            return print.failedLines == 0 ? 0 : 1;
        }
    } catch (const CallFailure &failure) {
        std::fprintf(stderr, "korvel-server: %s\n", failure.text.toUtf8().constData());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Labels are painted with Qt GUI; the server never shows a window and runs where
    // there is no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A client that vanishes mid-write must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    QString error;
    bool help = false;
    const std::optional<ServerOptions> options = ServerOptions::parse(app.arguments(), &error, &help);
    if (help) {
        std::printf("%s", ServerOptions::usage().toUtf8().constData());
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "korvel-server: %s\n\n%s", error.toUtf8().constData(),
                     ServerOptions::usage().toUtf8().constData());
        return 2;
    }
    if (options->printAudit)
        return printAudit(options->dataDir);
    if (!options->printer.isEmpty() || options->reprintJob > 0)
        return printerCommand(*options);

    Server server(*options);
    if (!server.start(&error)) {
        std::fprintf(stderr, "korvel-server: %s\n", error.toUtf8().constData());
        return 1;
    }
    quitOnSignals(app);
    // Tests and ./run wait for this line; it names the port when 0 was asked for.
    std::printf("korvel-server: bereit auf %s:%u, Daten in %s%s\n", qPrintable(server.address().toString()),
                unsigned(server.port()), qPrintable(options->dataDir), server.encrypted() ? ", TLS" : "");
    std::fflush(stdout);
    return app.exec();
}
