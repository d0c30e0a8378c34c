#include "server/ServerOptions.h"

#include "server/ConfigFile.h"
#include "server/Storage.h"
#include "server/labels/PrinterOutput.h"

#include <QDir>
#include <QThread>

#include <QRegularExpression>

namespace {

// ADDRESS:PORT, [IPV6]:PORT; "localhost" is the IPv4 loopback.
bool parseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    static const QRegularExpression pattern(QStringLiteral("^(?:\\[([^\\]]+)\\]|([^:\\[\\]]+)):(\\d{1,5})$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return false;
    const QString host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    const int number = m.captured(3).toInt();
    if (number > 65535)
        return false;
    QHostAddress parsed;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        parsed = QHostAddress(QHostAddress::LocalHost);
    else if (!parsed.setAddress(host))
        return false;
    *address = parsed;
    *port = quint16(number);
    return true;
}

bool parseCount(const QString &text, int minimum, int *value)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < minimum)
        return false;
    *value = n;
    return true;
}

} // namespace

QString ServerOptions::usage()
{
    return QStringLiteral(
               "Aufruf: korvel-server [--config DATEI] --data VERZEICHNIS [--key DATEI] [--listen "
               "ADRESSE:PORT]\n"
               "                      [--database VERBINDUNG [--database-password-file DATEI]]\n"
               "                      [--demo] [--allow-faults] [--test-classes] [--idle-timeout SEKUNDEN]\n"
               "                      [--max-connections N] [--label-folder VERZEICHNIS]\n"
               "                      [--workers N] [--print-timeout SEKUNDEN] [--stop-timeout SEKUNDEN]\n"
               "                      [--tls-cert DATEI --tls-key DATEI [--tls-client-ca DATEI]]\n"
               "       korvel-server --data VERZEICHNIS --audit\n"
               "       korvel-server --data VERZEICHNIS [--namespace NAME] --printer DRUCKER --output "
               "AUSGABE\n"
               "       korvel-server --data VERZEICHNIS [--namespace NAME] --reprint AUFTRAG\n"
               "       korvel-server [--config DATEI] --data VERZEICHNIS BEFEHL …   (Verwaltung, siehe "
               "unten)\n"
               "       korvel-server --data VERZEICHNIS --export-to VERBINDUNG [--database-password-file "
               "DATEI]\n"
               "       korvel-server --version\n"
               "\n"
               "  --config DATEI          liest Einstellungen (NAME = WERT, Namen wie die Optionen ohne "
               "--);\n"
               "                          Optionen auf der Befehlszeile gehen vor\n"
               "  --listen ADRESSE:PORT   Adresse, auf der Verbindungen angenommen werden (Vorgabe "
               "127.0.0.1:1973;\n"
               "                          Port 0 wählt einen freien Port, der ausgegeben wird)\n"
               "  --data VERZEICHNIS      Namensräume (namespaces/NAME.db) und Audit-Tabelle (audit.db)\n"
               "  --database VERBINDUNG   Namensräume und Audit in einer PostgreSQL-Datenbank statt in "
               "SQLite\n"
               "                          (libpq: \"host=… dbname=… user=…\" oder postgresql://…, ohne "
               "Passwort);\n"
               "                          --data hält dann nur, was lokal bleibt (Etiketten)\n"
               "  --database-password-file DATEI  Passwort der Datenbank (erste Zeile); sonst PGPASSWORD,\n"
               "                          PGPASSFILE oder ~/.pgpass\n"
               "  --export-to VERBINDUNG  kopiert das SQLite-Datenverzeichnis (alle Namensräume, das Audit) "
               "in\n"
               "                          eine leere PostgreSQL-Datenbank, nennt die Zeilen je Tabelle und "
               "endet\n"
               "  --key DATEI             Serverschlüssel der Passwortsuche (Vorgabe "
               "VERZEICHNIS/server.key);\n"
               "                          getrennt von den Daten aufbewahren, z. B. /etc/korvel/server.key\n"
               "  --demo                  legt den Namensraum KORVEL mit Demodaten an, wenn er fehlt\n"
               "  --audit                 gibt die Audit-Tabelle aus (eine Zeile je Aufruf) und endet\n"
               "  --allow-faults          erlaubt Fehlerinjektion über die Anfrage \"fault\" (nur für "
               "Tests)\n"
               "  --test-classes          meldet die Testklassen an (Test.Notiz)\n"
               "  --idle-timeout SEKUNDEN trennt Verbindungen ohne vollständige Anfrage nach dieser Zeit (0: "
               "nie)\n"
               "  --max-connections N     höchstens N gleichzeitige Verbindungen (Vorgabe 100)\n"
               "  --label-folder VERZ.    Ort relativer Etikettenordner (Vorgabe: das Datenverzeichnis)\n"
               "  --workers N             Threads für Passwortprüfungen neben der Ereignisschleife "
               "(Vorgabe:\n"
               "                          die Kerne, 2 bis 8); 0: alles auf einem Thread, auch das Drucken\n"
               "  --print-timeout SEK.    so lange wartet die Antwort eines Etikettenaufrufs höchstens auf\n"
               "                          Drucker, Warteschlange und Senden (Vorgabe 60, höchstens 100)\n"
               "  --stop-timeout SEK.     so lange wartet der Server bei SIGTERM auf laufende Arbeit "
               "(Vorgabe 10)\n"
               "  --printer DRUCKER --output AUSGABE   setzt, wohin der Drucker seine Etiketten gibt, und "
               "endet:\n"
               "      pdf:ORDNER          ein PDF je Druckauftrag, ORDNER/DRUCKER/AUFTRAG.pdf\n"
               "      cups:WARTESCHLANGE  das PDF an eine CUPS-Warteschlange (lp -d)\n"
               "      zpl:HOST:PORT       ZPL über einen Socket (Etikettendrucker, meist Port 9100)\n"
               "      zpl-file:ORDNER     ZPL als Datei, ORDNER/DRUCKER/AUFTRAG.zpl\n"
               "      aus                 nichts drucken\n"
               "      (ein relativer ORDNER liegt im Datenverzeichnis oder unter --label-folder)\n"
               "  --reprint AUFTRAG       druckt einen gespeicherten Druckauftrag erneut und endet\n"
               "  --namespace NAME        Namensraum für --printer und --reprint (Vorgabe KORVEL)\n"
               "  --tls-cert DATEI        Zertifikat (Kette, PEM): Verbindungen nur noch verschlüsselt "
               "(TLS)\n"
               "  --tls-key DATEI         privater Schlüssel zum Zertifikat (PEM, ohne Passphrase)\n"
               "  --tls-client-ca DATEI   verlangt von jedem Client ein Zertifikat dieser "
               "Zertifizierungsstelle\n"
               "  --version               gibt die Version aus und endet\n"
               "\n"
               "Grenzen je Verbindung und Adresse (siehe server/README.md):\n") +
           ConnectionLimits::usage();
}

namespace {

// One pass over the arguments; a later option overrides an earlier one.
std::optional<ServerOptions> parseList(const QStringList &arguments, QString *error, bool *help)
{
    ServerOptions options;
    if (help)
        *help = false;
    auto failWith = [error](const QString &why) -> std::optional<ServerOptions> {
        *error = why;
        return std::nullopt;
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            if (help)
                *help = true;
            return options;
        } else if (arg == QLatin1String("--version")) {
            options.showVersion = true;
        } else if (!arg.startsWith(QLatin1Char('-'))) {
            options.command = arguments.mid(i);
            break;
        } else if (arg == QLatin1String("--config") || arg == QLatin1String("--key") ||
                   arg == QLatin1String("--label-folder")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return failWith(arg == QLatin1String("--label-folder")
                                    ? QStringLiteral("--label-folder erwartet ein Verzeichnis")
                                    : QStringLiteral("%1 erwartet eine Datei").arg(arg));
            QString &target = arg == QLatin1String("--config") ? options.configFile
                              : arg == QLatin1String("--key")  ? options.keyFile
                                                               : options.labelFolder;
            target = *v;
        } else if (arg == QLatin1String("--password") || arg.startsWith(QLatin1String("--password="))) {
            return failWith(QStringLiteral("Passwörter nie auf der Befehlszeile (dort sieht sie jeder mit ps "
                                           "und die Shell-Historie): das Programm fragt danach, oder "
                                           "--password-stdin liest es von der Standardeingabe"));
        } else if (arg == QLatin1String("--listen")) {
            const auto v = value();
            if (!v || !parseListen(*v, &options.address, &options.port))
                return failWith(QStringLiteral("--listen erwartet ADRESSE:PORT, z. B. 127.0.0.1:1973"));
        } else if (arg == QLatin1String("--database") || arg == QLatin1String("--export-to")) {
            const auto v = value();
            QString why;
            if (!v || !Storage::checkConnectionData(*v, &why))
                return failWith(
                    v ? arg + why.mid(QLatin1String("--database").size())
                      : QStringLiteral("%1 erwartet die Verbindungsdaten einer PostgreSQL-Datenbank")
                            .arg(arg));
            (arg == QLatin1String("--database") ? options.databaseConnection : options.exportTo) = *v;
        } else if (arg == QLatin1String("--database-password-file")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return failWith(QStringLiteral("--database-password-file erwartet eine Datei"));
            options.databasePasswordFile = *v;
        } else if (arg == QLatin1String("--data")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return failWith(QStringLiteral("--data erwartet ein Verzeichnis"));
            options.dataDir = *v;
        } else if (arg == QLatin1String("--demo")) {
            options.demo = true;
        } else if (arg == QLatin1String("--audit")) {
            options.printAudit = true;
        } else if (arg == QLatin1String("--allow-faults")) {
            options.allowFaults = true;
        } else if (arg == QLatin1String("--test-classes")) {
            options.testClasses = true;
        } else if (arg == QLatin1String("--idle-timeout")) {
            const auto v = value();
            if (!v || !parseCount(*v, 0, &options.idleTimeoutSeconds))
                return failWith(QStringLiteral("--idle-timeout erwartet Sekunden (0 oder mehr)"));
        } else if (arg == QLatin1String("--max-connections")) {
            const auto v = value();
            if (!v || !parseCount(*v, 1, &options.maxConnections))
                return failWith(QStringLiteral("--max-connections erwartet eine Zahl ab 1"));
        } else if (arg == QLatin1String("--workers")) {
            const auto v = value();
            if (!v || !parseCount(*v, 0, &options.workers) || options.workers > 64)
                return failWith(QStringLiteral("--workers erwartet eine Zahl von 0 bis 64"));
        } else if (arg == QLatin1String("--print-timeout")) {
            const auto v = value();
            if (!v || !parseCount(*v, 1, &options.printTimeoutSeconds) || options.printTimeoutSeconds > 100)
                return failWith(QStringLiteral("--print-timeout erwartet Sekunden von 1 bis 100 (die Clients "
                                               "warten höchstens 120 s auf eine Antwort)"));
        } else if (arg == QLatin1String("--stop-timeout")) {
            const auto v = value();
            if (!v || !parseCount(*v, 0, &options.stopTimeoutSeconds) || options.stopTimeoutSeconds > 3600)
                return failWith(QStringLiteral("--stop-timeout erwartet Sekunden von 0 bis 3600"));
        } else if (arg == QLatin1String("--printer")) {
            const auto v = value();
            if (!v || v->trimmed().isEmpty())
                return failWith(QStringLiteral("--printer erwartet den Namen eines Druckers"));
            options.printer = v->trimmed();
        } else if (arg == QLatin1String("--output")) {
            const auto v = value();
            QString why;
            if (!v || !Labels::parseOutput(*v, &why))
                return failWith(v ? why
                                  : QStringLiteral("--output erwartet eine Ausgabe, z. B. pdf:etiketten"));
            options.printerOutput = *v;
        } else if (arg == QLatin1String("--reprint")) {
            const auto v = value();
            bool ok = false;
            options.reprintJob = v ? v->toLongLong(&ok) : 0;
            if (!ok || options.reprintJob < 1)
                return failWith(QStringLiteral("--reprint erwartet die Nummer eines Druckauftrags"));
        } else if (arg == QLatin1String("--namespace")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return failWith(QStringLiteral("--namespace erwartet einen Namen"));
            options.labelNamespace = v->toUpper();
        } else if (arg == QLatin1String("--tls-cert") || arg == QLatin1String("--tls-key") ||
                   arg == QLatin1String("--tls-client-ca")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return failWith(QStringLiteral("%1 erwartet eine Datei").arg(arg));
            QString &target = arg == QLatin1String("--tls-cert")  ? options.tlsCertFile
                              : arg == QLatin1String("--tls-key") ? options.tlsKeyFile
                                                                  : options.tlsClientCaFile;
            target = *v;
        } else if (ConnectionLimits::isOption(arg)) {
            QString why;
            if (!options.limits.set(arg, value(), &why))
                return failWith(why);
        } else {
            return failWith(QStringLiteral("unbekannte Option: %1").arg(arg));
        }
    }
    return options;
}

} // namespace

int ServerOptions::defaultWorkers()
{
    return qBound(2, QThread::idealThreadCount(), 8);
}

QString ServerOptions::keyPath() const
{
    return keyFile.isEmpty() ? QDir(dataDir).filePath(QStringLiteral("server.key")) : keyFile;
}

QString ServerOptions::labelBase() const
{
    return labelFolder.isEmpty() ? dataDir : labelFolder;
}

QString ServerOptions::version()
{
    return QStringLiteral(KORVEL_VERSION);
}

std::optional<ServerOptions> ServerOptions::parse(const QStringList &arguments, QString *error, bool *help)
{
    std::optional<ServerOptions> options = parseList(arguments, error, help);
    if (!options || (help && *help))
        return options;
    // The file's settings go first, so the command line overrides them.
    if (!options->configFile.isEmpty()) {
        const std::optional<QStringList> settings = ConfigFile::read(options->configFile, error);
        if (!settings)
            return std::nullopt;
        QString why;
        if (!parseList(QStringList{arguments.value(0)} + *settings, &why, nullptr)) {
            *error = QStringLiteral("%1: %2").arg(options->configFile, why);
            return std::nullopt;
        }
        options = parseList(QStringList{arguments.value(0)} + *settings + arguments.mid(1), error, help);
        if (!options)
            return std::nullopt;
    }
    auto failWith = [error](const QString &why) -> std::optional<ServerOptions> {
        *error = why;
        return std::nullopt;
    };
    const bool needsData = !options->showVersion && options->command.value(0) != QLatin1String("health");
    if (needsData && options->dataDir.isEmpty())
        return failWith(QStringLiteral("--data VERZEICHNIS fehlt"));
    if (!options->databasePasswordFile.isEmpty() && options->databaseConnection.isEmpty() &&
        options->exportTo.isEmpty())
        return failWith(QStringLiteral("--database-password-file gehört zu --database oder --export-to"));
    if (!options->exportTo.isEmpty() && !options->databaseConnection.isEmpty())
        return failWith(
            QStringLiteral("--export-to kopiert aus dem SQLite-Datenverzeichnis (--data) und passt "
                           "nicht zu --database"));
    if (options->printer.isEmpty() != options->printerOutput.isEmpty())
        return failWith(QStringLiteral("--printer und --output gehören zusammen"));
    if (options->tlsCertFile.isEmpty() != options->tlsKeyFile.isEmpty())
        return failWith(QStringLiteral("--tls-cert und --tls-key gehören zusammen"));
    if (!options->tlsClientCaFile.isEmpty() && options->tlsCertFile.isEmpty())
        return failWith(QStringLiteral("--tls-client-ca braucht --tls-cert und --tls-key"));
    return options;
}
