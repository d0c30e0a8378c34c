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
