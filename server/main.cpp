// korvel-server: the stand-in of the central KORVEL server.

#include "server/AuditLog.h"
#include "server/Server.h"
#include "server/ServerLog.h"
#include "server/ServerOptions.h"
#include "server/ServiceManager.h"
#include "server/admin/AdminCommands.h"
#include "server/admin/Export.h"
#include "server/classes/LabelJobs.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

QString signalName(int number)
{
    return number == SIGTERM  ? QStringLiteral("SIGTERM")
           : number == SIGINT ? QStringLiteral("SIGINT")
                              : QStringLiteral("Signal %1").arg(number);
}

// SIGTERM and SIGINT call stop (once), which ends the event loop when the work in
// flight is done, so the databases are closed in order; *why names the signal.
void stopOnSignals(QCoreApplication &app, const std::function<void()> &stop, QString *why)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier, why, stop]() {
        char number = 0;
        if (::read(signalPipe[0], &number, 1) == 1)
            *why = signalName(number);
        notifier->setEnabled(false);
        stop();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int printAudit(const ServerOptions &options)
{
    QString error;
    const std::optional<Storage> storage = Storage::fromOptions(options, &error);
    const auto rows = storage ? AuditLog::read(*storage, 0, &error) : std::nullopt;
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
    Namespace *ns = server.prepareData(&error) ? server.nameSpace(options.labelNamespace, &error) : nullptr;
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
            const Korvel::JobPrint print = Korvel::printJob(server.storage(), ns->name(), ns->database(),
                                                            options.labelBase(), options.reprintJob);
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

// The options of a start as the log's first line names them: files and limits, no
// secrets (there are none on the command line).
QStringList describe(const ServerOptions &o)
{
    QStringList out;
    const auto add = [&out](const char *name, const QString &value) {
        if (!value.isEmpty())
            out << QLatin1String(name) << value;
    };
    add("--config", o.configFile);
    add("--data", o.dataDir);
    add("--database", o.databaseConnection);
    add("--database-password-file", o.databasePasswordFile);
    add("--key", o.keyPath());
    add("--listen", QStringLiteral("%1:%2").arg(o.address.toString()).arg(o.port));
    add("--tls-cert", o.tlsCertFile);
    add("--tls-key", o.tlsKeyFile);
    add("--tls-client-ca", o.tlsClientCaFile);
    add("--label-folder", o.labelFolder);
    add("--idle-timeout", o.idleTimeoutSeconds > 0 ? QString::number(o.idleTimeoutSeconds) : QString());
    add("--max-connections", QString::number(o.maxConnections));
    add("--workers", QString::number(o.workers));
    add("--print-timeout", QString::number(o.printTimeoutSeconds));
    add("--stop-timeout", QString::number(o.stopTimeoutSeconds));
    if (o.demo)
        out << QStringLiteral("--demo");
    if (o.allowFaults)
        out << QStringLiteral("--allow-faults");
    if (o.testClasses)
        out << QStringLiteral("--test-classes");
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    // The databases, the label files and every folder the server makes are its
    // account's alone.
    ::umask(077);
    ServerLog::takeOverQtMessages();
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
        std::printf("%s%s", ServerOptions::usage().toUtf8().constData(),
                    AdminCommands::usage().toUtf8().constData());
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "korvel-server: %s\n\n%s", error.toUtf8().constData(),
                     ServerOptions::usage().toUtf8().constData());
        return 2;
    }
    if (options->showVersion) {
        std::printf("korvel-server %s\n", ServerOptions::version().toUtf8().constData());
        return 0;
    }
    if (!options->command.isEmpty())
        return AdminCommands::run(*options);
    if (options->printAudit)
        return printAudit(*options);
    if (!options->exportTo.isEmpty())
        return Export::run(*options);
    if (!options->printer.isEmpty() || options->reprintJob > 0)
        return printerCommand(*options);

    ServerLog::started(ServerOptions::version(), describe(*options));
    Server server(*options);
    if (!server.start(&error)) {
        ServerLog::error(error);
        ServerLog::stopped(QStringLiteral("Start fehlgeschlagen"));
        return 1;
    }
    QString why = QStringLiteral("Ende der Ereignisschleife");
    stopOnSignals(
        app,
        [&server]() {
            ServiceManager::stopping();
            server.stop();
        },
        &why);
    QObject::connect(&server, &Server::stopped, &app, &QCoreApplication::quit);
    // Tests and ./run wait for this line; it names the port when 0 was asked for.
    std::printf("korvel-server: bereit auf %s:%u, %s%s\n", qPrintable(server.address().toString()),
                unsigned(server.port()), qPrintable(server.storage().describe()),
                server.encrypted() ? ", TLS" : "");
    std::fflush(stdout);
    ServerLog::ready(server.address().toString(), server.port(), server.encrypted());
    ServiceManager::ready(
        QStringLiteral("bereit auf %1:%2").arg(server.address().toString()).arg(server.port()));
    const int code = app.exec();
    const int threadsLeft = server.shutDown();
    ServerLog::stopped(why);
    if (threadsLeft > 0) {
        // A thread stuck at a printer would wake into a program that is being torn
        // down; the databases are closed, so the process ends here.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    return code;
}
