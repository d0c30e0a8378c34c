/*
 * Runs the administration commands. run picks a handler by the first one or two words. Each
 * handler parses the rest with parseArguments, builds a Session that, on first use, opens the
 * storage, takes its lock and prepares a Server, calls AdminData, Backup, AuditLog or HealthCheck,
 * and ends a change through Session::done, which writes an audit row and prints the result. Errors
 * travel as UsageError, Failure or CallFailure exceptions and are turned into exit codes only in
 * run.
 */
#include "server/admin/AdminCommands.h"

#include "server/AuditLog.h"
#include "server/Backup.h"
#include "server/CallFailure.h"
#include "server/Credentials.h"
#include "server/DataFolder.h"
#include "server/HealthCheck.h"
#include "server/Migrations.h"
#include "server/Namespace.h"
#include "server/Server.h"
#include "server/Sql.h"
#include "server/admin/AdminData.h"
#include "server/admin/PasswordInput.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <functional>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace AdminCommands {

namespace {

// A wrong command line (exit 2) and a refusal or failure (exit 1).
struct UsageError
{
    QString text;
};
struct Failure
{
    QString text;
};

// Flushed at once so the message is out before anything written to stderr later or before the
// process exits.
void say(const QString &text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// The words after the command: positional ones, options with a value, flags.
struct Arguments
{
    QStringList positional;
    // Option name without its dashes to the word after it; given twice, the later value replaces
    // the earlier.
    QMap<QString, QString> values;
    QSet<QString> flags;

    // Only an absent option gets the fallback; one given with an empty value stays empty.
    QString value(const QString &name, const QString &fallback = QString()) const
    {
        return values.value(name, fallback);
    }
    // Present but empty counts as given and returns the empty text.
    QString required(const QString &name) const
    {
        if (!values.contains(name))
            throw UsageError{QStringLiteral("--%1 fehlt").arg(name)};
        return values.value(name);
    }
};

// Every command takes --namespace and --company besides its own options.
Arguments parseArguments(const QStringList &words, QStringList valueOptions, const QStringList &flagOptions,
                         int positionalCount, const QString &positionalName)
{
    // Taken by value so these two are added for every command without touching the caller's list.
    valueOptions << QStringLiteral("namespace") << QStringLiteral("company");
    Arguments out;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        if (!word.startsWith(QLatin1String("--"))) {
            out.positional.append(word);
            continue;
        }
        const QString name = word.mid(2);
        // Refused before any lookup, so no command accepts a password on the command line, not
        // even one that knows --password-stdin.
        if (name == QLatin1String("password") || name.startsWith(QLatin1String("password=")))
            throw UsageError{
                QStringLiteral("Passwörter nie auf der Befehlszeile (dort sieht sie jeder mit ps und "
                               "die Shell-Historie): ohne Option fragt das Programm danach, "
                               "--password-stdin liest es von der Standardeingabe")};
        // Flags are matched first; a name in both lists would be taken as a flag.
        if (flagOptions.contains(name)) {
            out.flags.insert(name);
        } else if (valueOptions.contains(name)) {
            // The next word is consumed whatever it is: "--name --main" sets name to "--main". A
            // form such as "--name=x" is not split and ends as an unknown option.
            if (i + 1 >= words.size())
                throw UsageError{QStringLiteral("%1 erwartet einen Wert").arg(word)};
            out.values.insert(name, words[++i]);
        } else {
            throw UsageError{QStringLiteral("unbekannte Option für diesen Befehl: %1").arg(word)};
        }
    }
    // The count must match exactly. With none expected the first extra word is named; otherwise,
    // too many or too few, the message names the expected argument, as "erwartet: PERSONALCODE".
    if (out.positional.size() != positionalCount)
        throw UsageError{positionalCount == 0
                             ? QStringLiteral("unerwartetes Argument: %1").arg(out.positional.value(0))
                             : QStringLiteral("erwartet: %1").arg(positionalName)};
    return out;
}

// The effective user's name, or its uid as a number when it has no passwd entry; under sudo
// SUDO_USER is added, giving "root (sudo von NAME)".
QString systemUser()
{
    const QByteArray sudo = qgetenv("SUDO_USER");
    const passwd *pw = ::getpwuid(::geteuid());
    const QString me = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
    return sudo.isEmpty() ? me : QStringLiteral("%1 (sudo von %2)").arg(me, QString::fromLocal8Bit(sudo));
}

// One command's access to the data folder.
class Session
{
public:
    // Opens nothing: the namespace name is upper-cased, defaulting to the server's label
    // namespace, and the company defaults to "1".
    Session(const ServerOptions &options, const Arguments &arguments, QString command)
        : m_options(options), m_command(std::move(command)),
          m_nameSpace(arguments.value(QStringLiteral("namespace"), options.labelNamespace).toUpper()),
          m_company(arguments.value(QStringLiteral("company"), QStringLiteral("1")))
    {
    }

    QString nameSpaceName() const { return m_nameSpace; }
    QString company() const { return m_company; }

    // Built once per command and reused. Order: storage from the options, the data folder check,
    // the owner check, the lock, then the Server with its schema mode, so prepareData already
    // knows whether it may change the schema.
    Server &server()
    {
        if (m_server)
            return *m_server;
        QString error;
        const std::optional<Storage> storage = Storage::fromOptions(m_options, &error);
        if (!storage)
            throw Failure{error};
        // A mistyped --data must not become a new, empty data folder.
        if (!storage->isPostgres() && !QFileInfo(m_options.dataDir).isDir() &&
            m_command != QLatin1String("namespace create"))
            throw Failure{
                QStringLiteral("Das Datenverzeichnis %1 fehlt (ein neues entsteht mit korvel-server --data "
                               "%1 namespace create …).")
                    .arg(m_options.dataDir)};
        if (!DataFolder::checkOwner(m_options.dataDir, &error))
            throw Failure{error};
        // With the storage to ourselves, an older schema may be brought up to date; beside
        // a running server that is the server's work.
        const bool alone =
            m_lock.tryLock(*storage, QStringLiteral("korvel-server %1").arg(m_command), &error);
        // The Server is made whether or not the lock was taken; without it the schema is only
        // checked.
        m_server = std::make_unique<Server>(m_options);
        m_server->setSchemaMode(alone ? Schema::Mode::Update : Schema::Mode::CheckOnly);
        if (!m_server->prepareData(&error))
            throw Failure{error};
        return *m_server;
    }

    // With create a missing namespace is made; otherwise an absent one fails.
    Namespace &nameSpace(bool create = false)
    {
        QString error;
        Namespace *ns =
            create ? server().createNamespace(m_nameSpace, &error) : server().nameSpace(m_nameSpace, &error);
        if (!ns) {
            // The Server's own error is replaced only when an existing namespace was asked for and
            // it does not exist; other failures keep the Server's text.
            const Storage &storage = server().storage();
            if (!create && !storage.namespaceExists(m_nameSpace))
                error =
                    QStringLiteral("Den Namensraum %1 gibt es in %2 nicht (anlegen: korvel-server namespace "
                                   "create %1 --company-name …).")
                        .arg(m_nameSpace, storage.isPostgres() ? storage.describe() : m_options.dataDir);
            throw Failure{error};
        }
        return *ns;
    }

    // A change made by a command is a row of the audit, as a client's call is.
    // The end of a command that changed the data: its audit row, its message, exit 0.
    int done(const QStringList &arguments, const QString &result)
    {
        // The audit row comes before the message; an audit that cannot be written is reported on
        // stderr and the command still exits Done.
        audit(arguments, result);
        say(result);
        return Exit::Done;
    }

    // A fresh AuditLog per call; it may update the audit's schema only while this Session holds
    // the storage lock.
    void audit(const QStringList &arguments, const QString &result)
    {
        AuditLog log;
        QString error;
        // Read before server() below runs, so in a Session that has not yet called server() it is
        // false.
        const bool alone = m_lock.isLocked();
        if (!log.open(server().storage(), &error, alone ? Schema::Mode::Update : Schema::Mode::CheckOnly)) {
            std::fprintf(stderr, "korvel-server: Audit nicht geschrieben: %s\n", error.toUtf8().constData());
            return;
        }
        AuditEntry entry;
        entry.time = QDateTime::currentDateTime();
        entry.nameSpace = m_nameSpace;
        entry.company = m_company;
        entry.user = systemUser();
        entry.className = QStringLiteral("korvel-server");
        entry.operation = QStringLiteral("admin");
        entry.member = m_command;
        entry.arguments = arguments;
        entry.answer = result;
        log.append(entry);
    }

    // Takes the lock without building a Server; restore locks this way before replacing the data.
    bool lockFolder(const Storage &storage, QString *error)
    {
        return m_lock.tryLock(storage, QStringLiteral("korvel-server %1").arg(m_command), error);
    }

private:
    // A reference: the Session must not outlive the options it was built from.
    const ServerOptions &m_options;
    QString m_command;
    QString m_nameSpace;
    QString m_company;
    // Declared before m_server, so the Server is destroyed first and its connections are closed
    // before the lock is released.
    StorageLock m_lock;
    std::unique_ptr<Server> m_server;
};

// PostgreSQL's data are backed up and restored with its own tools.
void refuseOnPostgres(const ServerOptions &options, const QString &command)
{
    // An empty connection means SQLite storage, where nothing is refused.
    if (options.databaseConnection.isEmpty())
        return;
    throw Failure{
        QStringLiteral("%1 gilt für ein SQLite-Datenverzeichnis. Eine PostgreSQL-Datenbank sichert "
                       "pg_dump (pg_dump -Fc -f korvel.dump DATENBANK) und stellt pg_restore wieder "
                       "her; für einen Bereitschaftsserver die Replikation von PostgreSQL (README, "
                       "„PostgreSQL“).")
            .arg(command)};
}

// who names the user being asked about; with --password-stdin one line of standard input,
// otherwise the terminal. No password turns into a Failure.
QString password(const QString &who, const Arguments &arguments)
{
    QString error;
    const std::optional<QString> typed =
        PasswordInput::read(who, arguments.flags.contains(QStringLiteral("password-stdin")), &error);
    if (!typed)
        throw Failure{error};
    return *typed;
}

// Each column is as wide as its longest cell plus two spaces, the last one unpadded; rows may have
// different lengths. Rows ["AB","x"] and ["C","yz"] give widths 2 and 2 and print "AB  x" and "C
// yz".
void printTable(const std::vector<QStringList> &rows, const QString &empty)
{
    if (rows.empty()) {
        say(empty);
        return;
    }
    QList<qsizetype> widths;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = qMax(widths[i], row[i].size());
        }
    }
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        say(line);
    }
}

using Handler = std::function<int(const ServerOptions &, const QStringList &)>;

// The NAME argument becomes the Session's namespace, replacing any --namespace; --year defaults to
// the current year.
int namespaceCreate(const ServerOptions &options, const QStringList &words)
{
    const Arguments a = parseArguments(words, {QStringLiteral("company-name"), QStringLiteral("year")}, {}, 1,
                                       QStringLiteral("NAME"));
    Arguments scoped = a;
    scoped.values.insert(QStringLiteral("namespace"), a.positional[0]);
    Session session(options, scoped, QStringLiteral("namespace create"));
    const QString companyName = a.required(QStringLiteral("company-name"));
    const QString year = a.value(QStringLiteral("year"), QString::number(QDate::currentDate().year()));
    // Checked before the file exists, so a refusal leaves nothing behind.
    AdminData::checkCompanyRecord(companyName, year, session.company());
    // nameSpace(true) makes the namespace only after the company record has been checked.
    AdminData::setCompanyRecord(session.nameSpace(true), companyName, year, session.company());
    const QString done = QStringLiteral("Namensraum %1 angelegt (Firma %2 „%3“, Wirtschaftsjahr %4).")
                             .arg(session.nameSpaceName(), session.company(), companyName, year);
    return session.done({session.nameSpaceName(), companyName, year}, done);
}

// Needs no Session, lock or Server: the names are read straight from the storage.
int namespaceList(const ServerOptions &options, const QStringList &words)
{
    parseArguments(words, {}, {}, 0, QString());
    QString error;
    const std::optional<Storage> storage = Storage::fromOptions(options, &error);
    if (!storage)
        throw Failure{error};
    const QStringList names = storage->namespaceNames(&error);
    // A failure is recognised by the error text, since an empty list also means no namespaces.
    if (!error.isEmpty())
        throw Failure{error};
    say(names.isEmpty() ? QStringLiteral("Keine Namensräume in %1.")
                              .arg(storage->isPostgres() ? storage->describe() : options.dataDir)
                        : names.join(QLatin1Char('\n')));
    return Exit::Done;
}

// --main is optional and passed empty when absent.
int departmentAdd(const ServerOptions &options, const QStringList &words)
{
    const Arguments a = parseArguments(words, {QStringLiteral("name"), QStringLiteral("main")}, {}, 1,
                                       QStringLiteral("NUMMER"));
    Session session(options, a, QStringLiteral("department add"));
    AdminData::addDepartment(session.nameSpace(), session.company(), a.positional[0],
                             a.required(QStringLiteral("name")), a.value(QStringLiteral("main")));
    const QString done = QStringLiteral("Abteilung %1 angelegt.").arg(a.positional[0]);
    return session.done(a.positional, done);
}

int locationAdd(const ServerOptions &options, const QStringList &words)
{
    const Arguments a = parseArguments(words, {QStringLiteral("name")}, {}, 1, QStringLiteral("CODE"));
    Session session(options, a, QStringLiteral("location add"));
    AdminData::addLocation(session.nameSpace(), session.company(), a.positional[0],
                           a.required(QStringLiteral("name")));
    const QString done = QStringLiteral("Standort %1 angelegt.").arg(a.positional[0]);
    return session.done(a.positional, done);
}

// The message shows the workstation name in lower case, while the audit keeps it as typed.
int workstationAdd(const ServerOptions &options, const QStringList &words)
{
    const Arguments a =
        parseArguments(words, {QStringLiteral("location")}, {}, 1, QStringLiteral("RECHNERNAME"));
    Session session(options, a, QStringLiteral("workstation add"));
    const QString location = a.required(QStringLiteral("location"));
    AdminData::addWorkstation(session.nameSpace(), session.company(), a.positional[0], location);
    const QString done =
        QStringLiteral("Arbeitsplatz %1 steht am Standort %2.").arg(a.positional[0].toLower(), location);
    return session.done({a.positional[0], location}, done);
}

// The user code is upper-cased; --group falls back to the default already in AdminData::User, and
// --fixed-location is a flag.
int userAdd(const ServerOptions &options, const QStringList &words)
{
    const Arguments a =
        parseArguments(words,
                       {QStringLiteral("name"), QStringLiteral("pnr"), QStringLiteral("department"),
                        QStringLiteral("extension"), QStringLiteral("group"), QStringLiteral("email"),
                        QStringLiteral("fax")},
                       {QStringLiteral("fixed-location"), QStringLiteral("password-stdin")}, 1,
                       QStringLiteral("PERSONALCODE"));
    Session session(options, a, QStringLiteral("user add"));
    AdminData::User user;
    user.company = session.company();
    user.code = a.positional[0].toUpper();
    user.name = a.required(QStringLiteral("name"));
    user.personnelNumber = a.required(QStringLiteral("pnr"));
    user.department = a.required(QStringLiteral("department"));
    user.extension = a.value(QStringLiteral("extension"));
    user.group = a.value(QStringLiteral("group"), user.group);
    user.fixedLocation = a.flags.contains(QStringLiteral("fixed-location"));
    user.email = a.value(QStringLiteral("email"));
    user.fax = a.value(QStringLiteral("fax"));
    // The namespace is opened before the password is asked, so a missing namespace fails without a
    // prompt.
    Namespace &ns = session.nameSpace();
    AdminData::addUser(ns, user, password(user.code, a));
    const QString done = QStringLiteral("Benutzer %1 (%2) in Firma %3 angelegt, aktiv.")
                             .arg(user.code, user.name, user.company);
    return session.done({user.code, user.name}, done);
}

int userReset(const ServerOptions &options, const QStringList &words)
{
    const Arguments a =
        parseArguments(words, {}, {QStringLiteral("password-stdin")}, 1, QStringLiteral("PERSONALCODE"));
    Session session(options, a, QStringLiteral("user reset"));
    const QString code = a.positional[0].toUpper();
    // Opened before the prompt for the same reason as in userAdd.
    Namespace &ns = session.nameSpace();
    AdminData::resetPassword(ns, session.company(), code, password(code, a));
    const QString done =
        QStringLiteral("Neues Passwort für %1 gesetzt; bisherige Anmeldungen sind beendet.").arg(code);
    return session.done({code}, done);
}

// One function serves both commands; active is captured in the returned handler.
Handler userActive(bool active)
{
    return [active](const ServerOptions &options, const QStringList &words) {
        const Arguments a = parseArguments(words, {}, {}, 1, QStringLiteral("PERSONALCODE"));
        Session session(options, a,
                        active ? QStringLiteral("user activate") : QStringLiteral("user deactivate"));
        const QString code = a.positional[0].toUpper();
        AdminData::setActive(session.nameSpace(), session.company(), code, active);
        const QString done =
            active ? QStringLiteral("Benutzer %1 ist aktiv.").arg(code)
                   : QStringLiteral("Benutzer %1 ist deaktiviert; seine Anmeldungen sind beendet.").arg(code);
        return session.done({code}, done);
    };
}

int userList(const ServerOptions &options, const QStringList &words)
{
    const Arguments a = parseArguments(words, {}, {}, 0, QString());
    Session session(options, a, QStringLiteral("user list"));
    std::vector<QStringList> rows = AdminData::users(session.nameSpace(), session.company());
    for (QStringList &row : rows) {
        // Only "J" reads as aktiv; anything else, empty included, reads as inaktiv.
        row[2] = row[2] == QLatin1String("J") ? QStringLiteral("aktiv") : QStringLiteral("inaktiv");
        row[3] = QStringLiteral("PNR ") + row[3];
        row[4] = QStringLiteral("Abteilung ") + row[4];
    }
    printTable(rows, QStringLiteral("Keine Benutzer in Firma %1.").arg(session.company()));
    return Exit::Done;
}

int printerAdd(const ServerOptions &options, const QStringList &words)
{
    const Arguments a = parseArguments(
        words, {QStringLiteral("output"), QStringLiteral("article-label"), QStringLiteral("shelf-label")}, {},
        1, QStringLiteral("DRUCKER"));
    Session session(options, a, QStringLiteral("printer add"));
    const QString output = a.required(QStringLiteral("output"));
    AdminData::addPrinter(session.nameSpace(), session.company(), a.positional[0], output,
                          a.required(QStringLiteral("article-label")),
                          a.required(QStringLiteral("shelf-label")));
    const QString done = QStringLiteral("Drucker %1 angelegt (Ausgabe %2).").arg(a.positional[0], output);
    return session.done({a.positional[0], output}, done);
}

int printerList(const ServerOptions &options, const QStringList &words)
{
    const Arguments a = parseArguments(words, {}, {}, 0, QString());
    Session session(options, a, QStringLiteral("printer list"));
    std::vector<QStringList> rows = AdminData::printers(session.nameSpace(), session.company());
    for (QStringList &row : rows) {
        row[2] = QStringLiteral("Artikeletikett ") + row[2];
        row[3] = QStringLiteral("Regaletikett ") + row[3];
    }
    printTable(rows, QStringLiteral("Keine Drucker in Firma %1.").arg(session.company()));
    return Exit::Done;
}

int labelTypeAdd(const ServerOptions &options, const QStringList &words)
{
    const Arguments a = parseArguments(words, {QStringLiteral("name")}, {}, 1, QStringLiteral("CODE"));
    Session session(options, a, QStringLiteral("label-type add"));
    AdminData::addLabelType(session.nameSpace(), session.company(), a.positional[0],
                            a.value(QStringLiteral("name")));
    const QString done = QStringLiteral("Etikettenart %1 angelegt.").arg(a.positional[0]);
    return session.done(a.positional, done);
}

// --namespace chooses where the entry is stored, --entry-namespace the namespace it points to (by
// default the same, upper-cased); --port and --branch fall back to the defaults in ServerEntry.
int serverEntryAdd(const ServerOptions &options, const QStringList &words)
{
    const Arguments a =
        parseArguments(words,
                       {QStringLiteral("name"), QStringLiteral("address"), QStringLiteral("port"),
                        QStringLiteral("branch"), QStringLiteral("entry-namespace")},
                       {}, 0, QString());
    Session session(options, a, QStringLiteral("server-entry add"));
    AdminData::ServerEntry entry;
    entry.name = a.required(QStringLiteral("name"));
    entry.address = a.required(QStringLiteral("address"));
    entry.port = a.value(QStringLiteral("port"), entry.port);
    entry.company = session.company();
    entry.branch = a.value(QStringLiteral("branch"), entry.branch);
    entry.nameSpace = a.value(QStringLiteral("entry-namespace"), session.nameSpaceName()).toUpper();
    // The id returned by AdminData appears in the message but not in the audit arguments.
    const qint64 id = AdminData::addServerEntry(session.nameSpace(), entry);
    const QString done =
        QStringLiteral("Servereintrag %1 „%2“ angelegt: %3, Port %4, Namensraum %5, Firma %6, Filiale %7.")
            .arg(QString::number(id), entry.name, entry.address, entry.port, entry.nameSpace, entry.company,
                 entry.branch);
    return session.done({entry.name, entry.address, entry.port}, done);
}

// Lists every server entry of the namespace, whatever --company says.
int serverEntryList(const ServerOptions &options, const QStringList &words)
{
    const Arguments a = parseArguments(words, {}, {}, 0, QString());
    Session session(options, a, QStringLiteral("server-entry list"));
    std::vector<QStringList> rows = AdminData::serverEntries(session.nameSpace());
    for (QStringList &row : rows) {
        row[3] = QStringLiteral("Port ") + row[3];
        row[5] = QStringLiteral("Firma ") + row[5];
        row[6] = QStringLiteral("Filiale ") + row[6];
    }
    printTable(rows, QStringLiteral("Keine Servereinträge."));
    return Exit::Done;
}

// No Session and no lock: the backup may run beside a running server. Usage errors come before the
// PostgreSQL refusal, since the words are parsed first.
int backup(const ServerOptions &options, const QStringList &words)
{
    const Arguments a = parseArguments(words, {}, {}, 1, QStringLiteral("ZIELVERZEICHNIS"));
    refuseOnPostgres(options, QStringLiteral("backup"));
    QString error;
    if (!DataFolder::checkOwner(options.dataDir, &error))
        throw Failure{error};
    QStringList report;
    if (!Backup::backup(options.dataDir, a.positional[0], ServerOptions::version(), &report, &error))
        throw Failure{error};
    for (const QString &line : report)
        say(line);
    say(QStringLiteral("Sicherung vollständig in %1. Der Serverschlüssel %2 gehört nicht dazu: ihn getrennt "
                       "aufbewahren, ohne ihn findet keine Anmeldung ihren Benutzer.")
            .arg(a.positional[0], options.keyPath()));
    return Exit::Done;
}

// The Session only holds the lock here; server() is never called, so no Server opens the data
// about to be replaced.
int restore(const ServerOptions &options, const QStringList &words)
{
    const Arguments a = parseArguments(words, {}, {}, 1, QStringLiteral("SICHERUNG"));
    refuseOnPostgres(options, QStringLiteral("restore"));
    Session session(options, a, QStringLiteral("restore"));
    QString error;
    if (!DataFolder::checkOwner(options.dataDir, &error))
        throw Failure{error};
    const std::optional<Storage> storage = Storage::fromOptions(options, &error);
    if (!storage)
        throw Failure{error};
    // Restore needs the storage alone; when a server holds it the refusal says to stop that server
    // first.
    if (!session.lockFolder(*storage, &error))
        throw Failure{error + QStringLiteral(" Den Server zuerst beenden (systemctl stop korvel-server).")};
    // The backup must fit this server: readable, a schema it knows, the same key.
    QString keyCheck;
    // The key is read only when its file exists, so restore never creates one; without it keyCheck
    // stays empty.
    if (QFileInfo::exists(options.keyPath())) {
        const QByteArray secret = Credentials::loadOrCreateSecret(options.keyPath(), &error);
        if (secret.isEmpty())
            throw Failure{error};
        keyCheck = Credentials::secretCheck(secret);
    }
    // The backup's schema versions are compared with the newest ones this binary's migrations
    // reach.
    if (!Backup::check(a.positional[0], Schema::latest(Migrations::forNamespace({})),
                       Schema::latest(Migrations::forAudit()), keyCheck, &error))
        throw Failure{error};
    QStringList report;
    if (!Backup::restore(a.positional[0], options.dataDir, &report, &error))
        throw Failure{error};
    for (const QString &line : report)
        say(line);
    say(QStringLiteral("Wiederhergestellt aus %1; der Server kann wieder starten.").arg(a.positional[0]));
    return Exit::Done;
}

// --days must be a whole number of at least 1; "7d" or "0" is a usage error.
int pruneAudit(const ServerOptions &options, const QStringList &words)
{
    const Arguments a = parseArguments(words, {QStringLiteral("days")}, {}, 0, QString());
    bool ok = false;
    const int days = a.required(QStringLiteral("days")).toInt(&ok);
    if (!ok || days < 1)
        throw UsageError{QStringLiteral("--days erwartet eine Zahl von Tagen ab 1")};
    QString error;
    if (!DataFolder::checkOwner(options.dataDir, &error))
        throw Failure{error};
    const std::optional<Storage> storage = Storage::fromOptions(options, &error);
    if (!storage)
        throw Failure{error};
    // Checked first, so pruning never creates an audit that was not there.
    if (!storage->auditExists())
        throw Failure{
            storage->isPostgres()
                ? QStringLiteral("In %1 gibt es kein Audit.").arg(storage->describe())
                : QStringLiteral("Die Audit-Datei %1 fehlt.").arg(AuditLog::filePath(options.dataDir))};
    const std::optional<int> removed = AuditLog::prune(*storage, days, &error);
    if (!removed)
        throw Failure{QStringLiteral("%1: %2").arg(
            storage->isPostgres() ? storage->describe() : AuditLog::filePath(options.dataDir), error)};
    // The Session is built only after the prune, so its audit row records the removal and is not
    // itself pruned.
    Session session(options, a, QStringLiteral("prune-audit"));
    const QString done =
        QStringLiteral("%1 Audit-Zeilen älter als %2 Tage entfernt.").arg(*removed).arg(days);
    return session.done({QString::number(days)}, done);
}

int health(const ServerOptions &options, const QStringList &words)
{
    const Arguments a = parseArguments(words,
                                       {QStringLiteral("address"), QStringLiteral("ca"),
                                        QStringLiteral("client-cert"), QStringLiteral("client-key")},
                                       {QStringLiteral("tls")}, 0, QString());
    HealthCheck::Target target;
    QHostAddress address = options.address;
    quint16 port = options.port;
    if (a.values.contains(QStringLiteral("address"))) {
        // The address is parsed by running it through the server's own option parser as --listen,
        // with --version so the probe line is complete.
        QStringList probe{QStringLiteral("korvel-server"), QStringLiteral("--listen"),
                          a.value(QStringLiteral("address")), QStringLiteral("--version")};
        QString error;
        const std::optional<ServerOptions> parsed = ServerOptions::parse(probe, &error);
        if (!parsed)
            throw UsageError{QStringLiteral("--address erwartet ADRESSE:PORT")};
        address = parsed->address;
        port = parsed->port;
    }
    // A server listening on every address answers on loopback.
    if (address == QHostAddress::AnyIPv4 || address == QHostAddress::Any)
        address = QHostAddress(QHostAddress::LocalHost);
    else if (address == QHostAddress::AnyIPv6)
        address = QHostAddress(QHostAddress::LocalHostIPv6);
    target.host = address.toString();
    target.port = port;
    target.nameSpace = a.value(QStringLiteral("namespace"), options.labelNamespace).toUpper();
    target.caFile = a.value(QStringLiteral("ca"));
    target.certFile = a.value(QStringLiteral("client-cert"));
    target.keyFile = a.value(QStringLiteral("client-key"));
    // A client certificate needs its key and the other way round.
    if (target.certFile.isEmpty() != target.keyFile.isEmpty())
        throw UsageError{QStringLiteral("--client-cert und --client-key gehören zusammen")};
    // TLS is used when asked for, when a CA or client certificate is given, or when this server's
    // options name a TLS certificate.
    target.tls = a.flags.contains(QStringLiteral("tls")) || !target.caFile.isEmpty() ||
                 !target.certFile.isEmpty() || !options.tlsCertFile.isEmpty();
    QString message;
    const bool ok = HealthCheck::run(target, &message);
    if (!ok)
        throw Failure{message};
    say(message);
    return Exit::Done;
}

// Built once on first call; the two userActive handlers are made here.
const QMap<QString, Handler> &commands()
{
    static const QMap<QString, Handler> table{
        {QStringLiteral("namespace create"), namespaceCreate},
        {QStringLiteral("namespace list"), namespaceList},
        {QStringLiteral("department add"), departmentAdd},
        {QStringLiteral("location add"), locationAdd},
        {QStringLiteral("workstation add"), workstationAdd},
        {QStringLiteral("user add"), userAdd},
        {QStringLiteral("user reset"), userReset},
        {QStringLiteral("user deactivate"), userActive(false)},
        {QStringLiteral("user activate"), userActive(true)},
        {QStringLiteral("user list"), userList},
        {QStringLiteral("printer add"), printerAdd},
        {QStringLiteral("printer list"), printerList},
        {QStringLiteral("label-type add"), labelTypeAdd},
        {QStringLiteral("server-entry add"), serverEntryAdd},
        {QStringLiteral("server-entry list"), serverEntryList},
        {QStringLiteral("backup"), backup},
        {QStringLiteral("restore"), restore},
        {QStringLiteral("prune-audit"), pruneAudit},
        {QStringLiteral("health"), health},
    };
    return table;
}

} // namespace

QString usage()
{
    return QStringLiteral(
        "\nVerwaltung (BEFEHL; jeder nimmt auch --namespace NAME, Vorgabe KORVEL, und --company N, Vorgabe "
        "1):\n"
        "  namespace create NAME --company-name TEXT [--year JJJJ]\n"
        "  namespace list\n"
        "  department add NUMMER --name TEXT [--main NUMMER]\n"
        "  location add CODE --name TEXT\n"
        "  workstation add RECHNERNAME --location CODE\n"
        "  user add CODE --name TEXT --pnr NUMMER --department NUMMER [--extension DW] [--group GRUPPE]\n"
        "           [--email ADRESSE] [--fax NUMMER] [--fixed-location] [--password-stdin]\n"
        "  user reset CODE [--password-stdin]\n"
        "  user deactivate CODE | user activate CODE | user list\n"
        "  printer add NAME --output AUSGABE --article-label CODE --shelf-label CODE\n"
        "  printer list\n"
        "  label-type add CODE [--name TEXT]\n"
        "  server-entry add --name TEXT --address ADRESSE [--port N] [--branch N] [--entry-namespace NAME]\n"
        "  server-entry list\n"
        "  backup ZIELVERZEICHNIS          Sicherung, auch während der Server läuft\n"
        "  restore SICHERUNG               bei angehaltenem Server; bisherige Daten werden beiseitegelegt\n"
        "  prune-audit --days N            entfernt Audit-Zeilen älter als N Tage\n"
        "  health [--address ADRESSE:PORT] [--tls] [--ca DATEI] [--client-cert DATEI --client-key DATEI]\n"
        "Passwörter: ohne Option zweimal am Terminal, mit --password-stdin eine Zeile der Standardeingabe.\n"
        "Rückgabewert: 0 erledigt, 1 abgelehnt oder fehlgeschlagen (die Meldung sagt warum), 2 falscher "
        "Aufruf.\n");
}

// A one-word command wins; only when the first word is none are the first two tried together.
// "user add X" matches "user add" and passes ["X"] on, while "backup DIR" matches "backup" and
// passes ["DIR"] on.
int run(const ServerOptions &options)
{
    const QStringList &words = options.command;
    QString name = words.value(0);
    qsizetype used = 1;
    if (!commands().contains(name) && commands().contains(name + QLatin1Char(' ') + words.value(1))) {
        name += QLatin1Char(' ') + words.value(1);
        used = 2;
    }
    try {
        const auto it = commands().constFind(name);
        // The message shows up to the first two words as given.
        if (it == commands().constEnd())
            throw UsageError{
                QStringLiteral("unbekannter Befehl: %1").arg(words.mid(0, 2).join(QLatin1Char(' ')))};
        return (*it)(options, words.mid(used));
    } catch (const UsageError &e) {
        std::fprintf(stderr, "korvel-server: %s\n%s", e.text.toUtf8().constData(),
                     usage().toUtf8().constData());
        return Exit::Usage;
    } catch (const Failure &e) {
        std::fprintf(stderr, "korvel-server: %s\n", e.text.toUtf8().constData());
        return Exit::Failed;
    } catch (const CallFailure &e) {
        std::fprintf(stderr, "korvel-server: %s\n", e.text.toUtf8().constData());
        return Exit::Failed;
    }
}

} // namespace AdminCommands
