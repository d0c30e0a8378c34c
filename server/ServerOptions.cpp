/*
 * Turns the program's arguments, and optionally a settings file, into ServerOptions. parseList
 * walks the list once and routes each argument to the table it belongs to: switches, paths,
 * bounded counts, the other value options checked in setOtherValue, or ConnectionLimits. The first
 * word without a dash starts a command that takes all the rest. parse() runs that pass, then with
 * --config runs it again with the file's settings put before the command line, so the command line
 * wins. It ends with the rules that span several options, such as options that must come in pairs.
 */
#include "server/ServerOptions.h"

#include "server/ConfigFile.h"
#include "server/Storage.h"
#include "server/labels/PrinterOutput.h"

#include <QDir>
#include <QThread>
#include <algorithm>
#include <climits>

#include <QRegularExpression>

namespace {

// ADDRESS:PORT, [IPV6]:PORT; "localhost" is the IPv4 loopback.
bool parseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    // A bracketed host (group 1) may contain colons, as IPv6 needs; an unbracketed one (group 2)
    // may not. "[::1]:8080" gives host "::1" and port 8080, while "::1:8080" matches neither form.
    static const QRegularExpression pattern(QStringLiteral("^(?:\\[([^\\]]+)\\]|([^:\\[\\]]+)):(\\d{1,5})$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return false;
    const QString host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    const int number = m.captured(3).toInt();
    // Five digits reach 99999, so the range is checked here. Port 0 passes, and usage says it
    // picks a free port.
    if (number > 65535)
        return false;
    // Only "localhost" is mapped, without any name lookup. setAddress takes only literal
    // addresses, so any other host name is refused. Address and port are written only on success,
    // so a refused value leaves the earlier setting in place.
    QHostAddress parsed;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        parsed = QHostAddress(QHostAddress::LocalHost);
    else if (!parsed.setAddress(host))
        return false;
    *address = parsed;
    *port = quint16(number);
    return true;
}

// toInt fails on a non-number or on a value past int, and only the minimum is checked here;
// callers check the maximum themselves.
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
    // The help text is German, like every message here, and ends with the text of
    // ConnectionLimits::usage() appended.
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

// Options that take no value.
bool setSwitch(const QString &arg, ServerOptions &options)
{
    // Pointers to members let one loop set any switch. A switch can only be turned on, so one set
    // in the settings file cannot be turned off on the command line.
    static const std::pair<QLatin1String, bool ServerOptions::*> switches[] = {
        {QLatin1String("--version"), &ServerOptions::showVersion},
        {QLatin1String("--demo"), &ServerOptions::demo},
        {QLatin1String("--audit"), &ServerOptions::printAudit},
        {QLatin1String("--allow-faults"), &ServerOptions::allowFaults},
        {QLatin1String("--test-classes"), &ServerOptions::testClasses},
    };
    for (const auto &[name, field] : switches) {
        if (arg == name) {
            options.*field = true;
            return true;
        }
    }
    return false;
}

// Options whose value is a file or a folder; what they expect names it.
struct PathOption
{
    QLatin1String name;
    QString ServerOptions::*field;
    const char *expects;
};
// A path value is refused only when missing or empty. It is stored as given, and a relative path
// is not resolved here.
const PathOption kPathOptions[] = {
    {QLatin1String("--config"), &ServerOptions::configFile, "eine Datei"},
    {QLatin1String("--key"), &ServerOptions::keyFile, "eine Datei"},
    {QLatin1String("--label-folder"), &ServerOptions::labelFolder, "ein Verzeichnis"},
    {QLatin1String("--data"), &ServerOptions::dataDir, "ein Verzeichnis"},
    {QLatin1String("--database-password-file"), &ServerOptions::databasePasswordFile, "eine Datei"},
    {QLatin1String("--tls-cert"), &ServerOptions::tlsCertFile, "eine Datei"},
    {QLatin1String("--tls-key"), &ServerOptions::tlsKeyFile, "eine Datei"},
    {QLatin1String("--tls-client-ca"), &ServerOptions::tlsClientCaFile, "eine Datei"},
};

// Options whose value is a whole number in a range.
struct CountOption
{
    QLatin1String name;
    int ServerOptions::*field;
    int minimum;
    int maximum;
    const char *refusal;
};
// The range of each count lives with its refusal text. "--workers 65" passes parseCount's minimum
// of 0 but is refused by the maximum of 64. The print timeout stays at 100 or less, under the 120
// s the refusal text names for client waits.
const CountOption kCountOptions[] = {
    {QLatin1String("--idle-timeout"), &ServerOptions::idleTimeoutSeconds, 0, INT_MAX,
     "--idle-timeout erwartet Sekunden (0 oder mehr)"},
    {QLatin1String("--max-connections"), &ServerOptions::maxConnections, 1, INT_MAX,
     "--max-connections erwartet eine Zahl ab 1"},
    {QLatin1String("--workers"), &ServerOptions::workers, 0, 64, "--workers erwartet eine Zahl von 0 bis 64"},
    {QLatin1String("--print-timeout"), &ServerOptions::printTimeoutSeconds, 1, 100,
     "--print-timeout erwartet Sekunden von 1 bis 100 (die Clients warten h\u00f6chstens 120 s auf eine "
     "Antwort)"},
    {QLatin1String("--stop-timeout"), &ServerOptions::stopTimeoutSeconds, 0, 3600,
     "--stop-timeout erwartet Sekunden von 0 bis 3600"},
};

// Their checks differ from option to option, so they are handled one by one in setOtherValue. They
// are listed here so that takesValue() knows they consume the next argument.
const QLatin1String kOtherValueOptions[] = {
    QLatin1String("--listen"),    QLatin1String("--database"), QLatin1String("--export-to"),
    QLatin1String("--printer"),   QLatin1String("--output"),   QLatin1String("--reprint"),
    QLatin1String("--namespace"),
};

// The generic lambda fits both structs, since each has a name member. A true answer makes
// parseList hand the next argument to setValue.
bool takesValue(const QString &arg)
{
    const auto named = [&arg](const auto &option) { return arg == option.name; };
    return std::any_of(std::begin(kPathOptions), std::end(kPathOptions), named) ||
           std::any_of(std::begin(kCountOptions), std::end(kCountOptions), named) ||
           std::find(std::begin(kOtherValueOptions), std::end(kOtherValueOptions), arg) !=
               std::end(kOtherValueOptions);
}

// The options of kOtherValueOptions; answers why the value is refused, or "".
QString setOtherValue(const QString &arg, const std::optional<QString> &v, ServerOptions &options)
{
    // A missing value and a malformed one get the same refusal, which includes an example.
    if (arg == QLatin1String("--listen")) {
        if (!v || !parseListen(*v, &options.address, &options.port))
            return QStringLiteral("--listen erwartet ADRESSE:PORT, z. B. 127.0.0.1:1973");
    } else if (arg == QLatin1String("--database") || arg == QLatin1String("--export-to")) {
        QString why;
        // --database and --export-to share the same check. The conditional at the end picks which
        // field gets the value.
        if (!v || !Storage::checkConnectionData(*v, &why))
            return v ? arg + why.mid(QLatin1String("--database").size())
                     : QStringLiteral("%1 erwartet die Verbindungsdaten einer PostgreSQL-Datenbank").arg(arg);
        (arg == QLatin1String("--database") ? options.databaseConnection : options.exportTo) = *v;
    } else if (arg == QLatin1String("--printer")) {
        // The printer name is stored trimmed, and a value of only spaces is refused.
        if (!v || v->trimmed().isEmpty())
            return QStringLiteral("--printer erwartet den Namen eines Druckers");
        options.printer = v->trimmed();
    } else if (arg == QLatin1String("--output")) {
        QString why;
        // Labels::parseOutput only checks the form here, and its reason is passed on as the
        // refusal. The value is stored exactly as given.
        if (!v || !Labels::parseOutput(*v, &why))
            return v ? why : QStringLiteral("--output erwartet eine Ausgabe, z. B. pdf:etiketten");
        options.printerOutput = *v;
    } else if (arg == QLatin1String("--reprint")) {
        bool ok = false;
        // ok stays false when the value is missing or not a number. "0" or "-3" parse fine but are
        // refused by the check for less than 1.
        options.reprintJob = v ? v->toLongLong(&ok) : 0;
        if (!ok || options.reprintJob < 1)
            return QStringLiteral("--reprint erwartet die Nummer eines Druckauftrags");
    } else if (arg == QLatin1String("--namespace")) {
        if (!v || v->isEmpty())
            return QStringLiteral("--namespace erwartet einen Namen");
        // Stored upper-cased, so "korvel" and "KORVEL" select the same namespace.
        options.labelNamespace = v->toUpper();
    }
    return QString();
}

// An option of takesValue() with its value (none when the arguments end); answers why
// the value is refused, or "".
QString setValue(const QString &arg, const std::optional<QString> &v, ServerOptions &options)
{
    // Each option name appears in only one of the three lists, so the first match decides, and
    // anything not in the first two tables goes to setOtherValue.
    for (const PathOption &option : kPathOptions) {
        if (arg != option.name)
            continue;
        if (!v || v->isEmpty())
            return QStringLiteral("%1 erwartet %2").arg(arg, QString::fromUtf8(option.expects));
        options.*option.field = *v;
        return QString();
    }
    for (const CountOption &option : kCountOptions) {
        if (arg != option.name)
            continue;
        int n = 0;
        // A missing value, a non-number, and a value below or above the range all get the option's
        // one refusal text.
        if (!v || !parseCount(*v, option.minimum, &n) || n > option.maximum)
            return QString::fromUtf8(option.refusal);
        options.*option.field = n;
        return QString();
    }
    return setOtherValue(arg, v, options);
}

// One pass over the arguments; a later option overrides an earlier one.
std::optional<ServerOptions> parseList(const QStringList &arguments, QString *error, bool *help)
{
    // Each call starts from default options, so the separate passes in parse() share no state.
    ServerOptions options;
    if (help)
        *help = false;
    auto failWith = [error](const QString &why) -> std::optional<ServerOptions> {
        *error = why;
        return std::nullopt;
    };
    // Index 0 is the program name. value() advances i past the argument it consumes, so the loop's
    // own ++i lands on the next option; at the end of the list it answers nullopt and leaves i
    // alone. The next argument is taken even when it starts with a dash, so "--data --demo" sets
    // the data folder to "--demo".
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        // Help returns the options read so far at once; later arguments are not looked at and
        // nothing is checked.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            if (help)
                *help = true;
            return options;
        } else if (!arg.startsWith(QLatin1Char('-'))) {
            // Everything from here on, dashed words included, belongs to the command and is not
            // parsed as options.
            options.command = arguments.mid(i);
            break;
        } else if (arg == QLatin1String("--password") || arg.startsWith(QLatin1String("--password="))) {
            // Checked before the tables, so any spelling of --password is refused with this
            // explanation, not as an unknown option.
            return failWith(QStringLiteral("Passwörter nie auf der Befehlszeile (dort sieht sie jeder mit ps "
                                           "und die Shell-Historie): das Programm fragt danach, oder "
                                           "--password-stdin liest es von der Standardeingabe"));
        } else if (setSwitch(arg, options)) {
            continue;
        } else if (takesValue(arg)) {
            const QString why = setValue(arg, value(), options);
            if (!why.isEmpty())
                return failWith(why);
        } else if (ConnectionLimits::isOption(arg)) {
            QString why;
            // ConnectionLimits gets the next argument as its value and gives its own refusal text.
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
    // qBound keeps the core count within 2 to 8: one core gives 2, sixteen give 8.
    return qBound(2, QThread::idealThreadCount(), 8);
}

QString ServerOptions::keyPath() const
{
    // Without --key the key file lies in the data folder, as server.key.
    return keyFile.isEmpty() ? QDir(dataDir).filePath(QStringLiteral("server.key")) : keyFile;
}

QString ServerOptions::labelBase() const
{
    // Without --label-folder, relative label folders are taken from the data folder.
    return labelFolder.isEmpty() ? dataDir : labelFolder;
}

QString ServerOptions::version()
{
    return QStringLiteral(KORVEL_VERSION);
}

std::optional<ServerOptions> ServerOptions::parse(const QStringList &arguments, QString *error, bool *help)
{
    // The first pass only has to find --config and --help; a refused option ends here before any
    // file is read.
    std::optional<ServerOptions> options = parseList(arguments, error, help);
    // With help asked for, the file is not read and the rules below are not checked.
    if (!options || (help && *help))
        return options;
    // The file's settings go first, so the command line overrides them.
    if (!options->configFile.isEmpty()) {
        const std::optional<QStringList> settings = ConfigFile::read(options->configFile, error);
        if (!settings)
            return std::nullopt;
        QString why;
        // The file's settings are parsed alone first, so a bad value in them is reported with the
        // file's name in front.
        if (!parseList(QStringList{arguments.value(0)} + *settings, &why, nullptr)) {
            *error = QStringLiteral("%1: %2").arg(options->configFile, why);
            return std::nullopt;
        }
        // The program name comes first, then the file's settings, then the command line, and a
        // later option overrides an earlier one, so --listen on the command line beats the file's.
        // A --config inside the file is parsed but its file is never read.
        options = parseList(QStringList{arguments.value(0)} + *settings + arguments.mid(1), error, help);
        if (!options)
            return std::nullopt;
    }
    auto failWith = [error](const QString &why) -> std::optional<ServerOptions> {
        *error = why;
        return std::nullopt;
    };
    // Only --version and the "health" command run without a data folder.
    const bool needsData = !options->showVersion && options->command.value(0) != QLatin1String("health");
    if (needsData && options->dataDir.isEmpty())
        return failWith(QStringLiteral("--data VERZEICHNIS fehlt"));
    // The password file belongs to a database connection, so without --database or --export-to it
    // is refused.
    if (!options->databasePasswordFile.isEmpty() && options->databaseConnection.isEmpty() &&
        options->exportTo.isEmpty())
        return failWith(QStringLiteral("--database-password-file gehört zu --database oder --export-to"));
    // The export reads from the SQLite data folder, so it cannot run against a PostgreSQL
    // --database.
    if (!options->exportTo.isEmpty() && !options->databaseConnection.isEmpty())
        return failWith(
            QStringLiteral("--export-to kopiert aus dem SQLite-Datenverzeichnis (--data) und passt "
                           "nicht zu --database"));
    // Comparing the two isEmpty() results lets through both or neither; --printer without --output
    // is refused.
    if (options->printer.isEmpty() != options->printerOutput.isEmpty())
        return failWith(QStringLiteral("--printer und --output gehören zusammen"));
    if (options->tlsCertFile.isEmpty() != options->tlsKeyFile.isEmpty())
        return failWith(QStringLiteral("--tls-cert und --tls-key gehören zusammen"));
    // The check above already ties --tls-key to --tls-cert, so a client CA needs only the
    // certificate to be present here.
    if (!options->tlsClientCaFile.isEmpty() && options->tlsCertFile.isEmpty())
        return failWith(QStringLiteral("--tls-client-ca braucht --tls-cert und --tls-key"));
    return options;
}
