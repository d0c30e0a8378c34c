#pragma once

#include "server/ConnectionLimits.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

struct ServerOptions
{
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 1973;
    // Label files and other local data; with --database only those (the namespaces
    // and the audit are in the database then).
    QString dataDir;
    // PostgreSQL instead of SQLite (--database): libpq connection string or URI,
    // without password. The password comes from databasePasswordFile, or libpq finds
    // it itself (PGPASSWORD, PGPASSFILE, ~/.pgpass).
    QString databaseConnection;
    QString databasePasswordFile;
    // --export-to: copy the SQLite data folder into this (empty) PostgreSQL database and end.
    QString exportTo;
    // The configuration file read before the command line (--config).
    QString configFile;
    // The server secret (--key); empty: DATA/server.key.
    QString keyFile;
    // Where relative label output folders lie (--label-folder); empty: the data folder.
    QString labelFolder;
    bool demo = false;
    bool printAudit = false;
    bool allowFaults = false;
    bool testClasses = false;
    int idleTimeoutSeconds = 0; // 0: connections may stay idle
    int maxConnections = 100;
    // Threads that compute beside the event loop (password proofs); 0: all work on the
    // one thread, printing included (--workers).
    int workers = defaultWorkers();
    // The longest a label call's answer waits for its printer, its outbox and sending
    // together, well below the client's call limit of 120 s (--print-timeout).
    int printTimeoutSeconds = 60;
    // At SIGTERM: how long the server waits for work in flight before it lets it go
    // (--stop-timeout). The service unit's TimeoutStopSec must give it more.
    int stopTimeoutSeconds = 10;
    // Printer administration instead of serving: set a printer's output, or print a
    // stored print job again (in namespace labelNamespace).
    QString printer;
    QString printerOutput;
    qint64 reprintJob = 0;
    QString labelNamespace = QStringLiteral("KORVEL");
    // TLS: certificate (chain) and key in PEM; with a client CA, clients must show a
    // certificate it signed. No certificate: plain TCP.
    QString tlsCertFile;
    QString tlsKeyFile;
    QString tlsClientCaFile;
    // --version: print the version and end.
    bool showVersion = false;
    // An administration command (server/admin/AdminCommands.h) with its own arguments:
    // everything from the first word that is no option on.
    QStringList command;

    // The machine's cores, at least 2 and at most 8.
    static int defaultWorkers();

    QString keyPath() const;
    QString labelBase() const;
    // What one connection and one address may cost (--max-per-address, ...).
    ConnectionLimits limits;

    // arguments includes the program name. nullopt and a message on a bad command
    // line or configuration file; *help is set for --help.
    static std::optional<ServerOptions> parse(const QStringList &arguments, QString *error,
                                              bool *help = nullptr);
    static QString usage();
    static QString version();
};
