// The records the login reads: KV.ParPersEdv (the user, found by password), its
// department KV.ParPersAbt and its base data KV.PersBasis. All are opened by
// company "||" key; texts are stored in the 7-bit convention and each class offers
// the conversion to display form the client asks for. The client only reads them,
// so storing is refused.
//
// Passwords rest only as argon2id hashes, each with a lookup key (see
// server/Credentials.h). The property Passwort answers the password only to the job
// that has just proved it through UserViaPasswort for this very record; every other
// read answers "". A job reads the personnel and base record only of the person it
// proved (or is logged in as), and departments only of that person's company.

#include "protocol/ErrorNumbers.h"
#include "server/ClassRegistry.h"
#include "server/Credentials.h"
#include "server/Job.h"
#include "server/Namespace.h"
#include "server/ServerLog.h"
#include "server/Sql.h"
#include "server/classes/KorvelData.h"

#include <QSqlQuery>
#include <QVariant>

#include <memory>

using namespace Korvel;

namespace {

// Loads the row whose key columns match the id's company and key; the properties
// are the columns in the order given.
Loader loader(const QString &table, const QString &keyColumn, const QStringList &properties,
              const QStringList &columns)
{
    return [=](StorageCall &call, const QString &id) -> std::optional<Properties> {
        const auto parts = splitId(id);
        if (!parts)
            return std::nullopt;
        QSqlQuery q = Sql::exec(call.ns.database(),
                                QStringLiteral("SELECT %1 FROM %2 WHERE firma = ? AND %3 = ?")
                                    .arg(columns.join(QStringLiteral(", ")), table, keyColumn),
                                {parts->first, parts->second});
        if (!q.next())
            return std::nullopt;
        Properties p;
        for (int i = 0; i < properties.size(); ++i)
            p.insert(properties.at(i), q.value(i).toString());
        return p;
    };
}

Saver readOnly(const QString &what)
{
    return [what](StorageCall &, const QString &, const Properties &) -> QString {
        throw CallFailure{Error::ReadOnly,
                          QStringLiteral("%1 lassen sich hier nicht \u00e4ndern.").arg(what)};
    };
}

// A method that answers its argument in display form.
Method displayForm()
{
    return [](MethodCall &call) { return toDisplay(call.arg(0)); };
}

void createPersonnelDemo(Namespace &ns)
{
    QSqlDatabase &db = ns.database();
    // code, password, active, may change location, name, PNR, department, extension, permission group
    const char *const users[][9] = {
        {"MUS", "muster", "J", "J", "Max Mustermann", "1001", "10", "201", "FILIALE"},
        {"MUE", "mueller", "J", "J", "J}rgen M}ller", "1002", "20", "202", "EINKAUF"},
        {"INA", "inaktiv", "N", "J", "Inge Inaktiv", "1003", "30", "203", "FILIALE"},
        {"FIX", "filiale", "J", "N", "Frieda Fix", "1004", "10", "204", "FILIALE"},
        {"ABT", "abteilung", "J", "J", "Anton Abteilungslos", "1005", "99", "205", "FILIALE"},
        {"PBX", "basis", "J", "J", "Paula Basislos", "1006", "10", "206", "FILIALE"},
        {"ADM", "verwaltung", "J", "J", "Anna Admin", "1007", "40", "207", "ADMIN"},
    };
    for (const auto &u : users) {
        QVariantList row{QStringLiteral("1")};
        for (const char *field : u)
            row.append(QString::fromLatin1(field));
        // The password only as hash and lookup key.
        row.append(Credentials::lookupKey(ns.secret(), QStringLiteral("1"), row[2].toString()));
        row[2] = Credentials::hashPassword(row[2].toString());
        Sql::exec(
            db,
            QStringLiteral("INSERT INTO personal (firma, code, passwort, aktiv, fajn, pname, pnr, abtnr, dw, "
                           "bergrp, suche) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            row);
    }
    const char *const departments[][3] = {{"10", "Verkauf", "1"},
                                          {"20", "Einkauf und Bestellwesen", "1"},
                                          {"30", "M{rkte und Filialen", "10"},
                                          {"40", "Verwaltung", "1"}};
    for (const auto &d : departments)
        Sql::exec(db, QStringLiteral("INSERT INTO abteilung VALUES ('1', ?, ?, ?)"),
                  {QString::fromLatin1(d[0]), QString::fromLatin1(d[1]), QString::fromLatin1(d[2])});
    // No base data for 1006 (PBX): that user shows the failing base data step.
    const char *const base[][3] = {{"1001", "040 123456-99", "max.mustermann@korvel.example"},
                                   {"1002", "040 123456-98", "juergen.mueller@korvel.example"},
                                   {"1003", "", "inge.inaktiv@korvel.example"},
                                   {"1004", "0421 98765-0", "frieda.fix@korvel.example"},
                                   {"1005", "", "anton.abteilungslos@korvel.example"},
                                   {"1007", "040 123456-10", "anna.admin@korvel.example"}};
    for (const auto &b : base)
        Sql::exec(db, QStringLiteral("INSERT INTO persbasis VALUES ('1', ?, ?, ?)"),
                  {QString::fromLatin1(b[0]), QString::fromLatin1(b[1]), QString::fromLatin1(b[2])});
}

// code: upper case, stored form; fajn: J when the user may change the location;
// passwort: argon2id hash; suche: the password's lookup key.
void createPersonnelSchema(Namespace &ns)
{
    QSqlDatabase &db = ns.database();
    Sql::exec(db,
              QStringLiteral("CREATE TABLE IF NOT EXISTS personal (firma TEXT NOT NULL, code TEXT NOT NULL, "
                             "passwort TEXT NOT NULL, aktiv TEXT NOT NULL, fajn TEXT NOT NULL, "
                             "pname TEXT NOT NULL, pnr TEXT NOT NULL, abtnr TEXT NOT NULL, "
                             "dw TEXT NOT NULL, bergrp TEXT NOT NULL, suche TEXT NOT NULL DEFAULT '', "
                             "PRIMARY KEY (firma, code))"));
    Sql::exec(db, QStringLiteral("CREATE INDEX IF NOT EXISTS personal_suche ON personal (firma, suche)"));
    Sql::exec(
        db, QStringLiteral("CREATE TABLE IF NOT EXISTS abteilung (firma TEXT NOT NULL, abtnr TEXT NOT NULL, "
                           "abtbez TEXT NOT NULL, habtnr TEXT NOT NULL, PRIMARY KEY (firma, abtnr))"));
    Sql::exec(db,
              QStringLiteral("CREATE TABLE IF NOT EXISTS persbasis (firma TEXT NOT NULL, pnr TEXT NOT NULL, "
                             "fax TEXT NOT NULL, email TEXT NOT NULL, PRIMARY KEY (firma, pnr))"));
}

// Passwort: what this job proved for this record, else "". The read logs the job in
// as that user, if the user was active at the proof.
QString provenPassword(StorageCall &call, const ServerInstance &self)
{
    const std::optional<QString> password = call.job.identity().provenPassword(self.id);
    if (!password)
        return QString();
    call.job.logIn(self.id);
    if (const ProvedUser *proved = call.job.identity().subject(); proved && !proved->active)
        ServerLog::loginFailed(call.job.peerAddress(), call.job.number(), call.ns.name(), proved->company,
                               QStringLiteral("Benutzer %1 ist nicht aktiv").arg(proved->user));
    return *password;
}

// UserViaPasswort(password, company, ""): the personnel code of the user with
// that password, or no row. An empty password finds nobody. The lookup key
// narrows the search to the users with that key (normally one), whose hashes
// are verified in code order, beside the loop (argon2id takes tens of
// milliseconds). What matched is this job's proof, with the user's flags as
// the table had them; a miss forgets an earlier one.
std::vector<QStringList> userViaPasswort(QueryCall &call)
{
    std::vector<QStringList> rows;
    call.job.identity().forgetProof();
    const QString password = call.arg(0);
    const QString company = call.arg(1);
    Job *job = &call.job;
    Namespace *ns = &call.ns;
    const auto logFailure = [job, ns, company](const QString &reason) {
        ServerLog::loginFailed(job->peerAddress(), job->number(), ns->name(), company, reason);
    };
    if (password.isEmpty()) {
        logFailure(QStringLiteral("kein Passwort"));
        return rows;
    }
    QSqlQuery q = Sql::exec(call.ns.database(),
                            QStringLiteral("SELECT code, passwort, pnr, bergrp, aktiv, fajn FROM personal "
                                           "WHERE firma = ? AND suche = ? ORDER BY code"),
                            {company, Credentials::lookupKey(call.ns.secret(), company, password)});
    std::vector<ProvedUser> users;
    QStringList hashes;
    while (q.next()) {
        ProvedUser user;
        user.company = company;
        user.user = q.value(0).toString();
        user.pnr = q.value(2).toString();
        user.group = q.value(3).toString();
        user.active = q.value(4).toString() == QLatin1String("J");
        user.fixedLocation = q.value(5).toString() == QLatin1String("N");
        users.push_back(std::move(user));
        hashes.append(q.value(1).toString());
    }
    auto match = std::make_shared<qsizetype>(-1);
    Later<std::vector<QStringList>> later;
    later.work = [hashes, password, match](const SideWork::Watch &) {
        for (qsizetype i = 0; i < hashes.size(); ++i) {
            if (Credentials::verifyPassword(hashes[i], password)) {
                *match = i;
                return;
            }
        }
    };
    later.then = [job, ns, users, password, match, logFailure]() {
        std::vector<QStringList> found;
        if (*match < 0) {
            logFailure(QStringLiteral("kein Benutzer mit diesem Passwort"));
            return found;
        }
        const ProvedUser &user = users[size_t(*match)];
        job->identity().prove(*ns, user, password);
        found.push_back({user.user});
        return found;
    };
    later.letGo = [](SideWork::Reason why) -> std::vector<QStringList> {
        throw CallFailure{ErrorNumber::Internal,
                          why == SideWork::Reason::Stopping
                              ? QStringLiteral("Der Server wird beendet; bitte gleich erneut anmelden.")
                              : QStringLiteral("Die Passwortpr\u00fcfung ist fehlgeschlagen.")};
    };
    call.later = std::move(later);
    return rows;
}

void registerParPersEdv(ClassRegistry &registry)
{
    const QStringList userProperties{QStringLiteral("Passwort"), QStringLiteral("AKTIV"),
                                     QStringLiteral("FAJN"),     QStringLiteral("PNAME"),
                                     QStringLiteral("PNR"),      QStringLiteral("ABTNR"),
                                     QStringLiteral("DW"),       QStringLiteral("BERGRP")};
    registry.add(QStringLiteral("KV.ParPersEdv"))
        .schema(createPersonnelSchema)
        .demo(createPersonnelDemo)
        .persistent(userProperties,
                    loader(QStringLiteral("personal"), QStringLiteral("code"), userProperties,
                           {QStringLiteral("''"), QStringLiteral("aktiv"), QStringLiteral("fajn"),
                            QStringLiteral("pname"), QStringLiteral("pnr"), QStringLiteral("abtnr"),
                            QStringLiteral("dw"), QStringLiteral("bergrp")}),
                    readOnly(QStringLiteral("Personals\u00e4tze")))
        // Someone else's record opens without data: the login of a command line with a
        // wrong password opens the record it names and is refused as for any wrong
        // password, and nobody learns who exists.
        .personalRecords([](const ProvedUser &person, const QString &id) { return id == person.recordId(); },
                         ForeignRecord::Empty)
        .method(QStringLiteral("PNAMELogicalToODBC"), displayForm())
        .getter(QStringLiteral("Passwort"), provenPassword)
        .query(QStringLiteral("UserViaPasswort"), userViaPasswort);
}

void registerParPersAbt(ClassRegistry &registry)
{
    const QStringList departmentProperties{QStringLiteral("abtbez"), QStringLiteral("ABTNR"),
                                           QStringLiteral("HAbtNr")};
    registry.add(QStringLiteral("KV.ParPersAbt"))
        .persistent(departmentProperties,
                    loader(QStringLiteral("abteilung"), QStringLiteral("abtnr"), departmentProperties,
                           {QStringLiteral("abtbez"), QStringLiteral("abtnr"), QStringLiteral("habtnr")}),
                    readOnly(QStringLiteral("Abteilungen")))
        // The departments of the proved person's company.
        .personalRecords([](const ProvedUser &person, const QString &id) {
            const auto parts = splitId(id);
            return parts && parts->first == person.company;
        })
        .method(QStringLiteral("ABTBEZlogicaltoodbc"), displayForm());
}

void registerPersBasis(ClassRegistry &registry)
{
    const QStringList baseProperties{QStringLiteral("Fax"), QStringLiteral("EMail")};
    registry.add(QStringLiteral("KV.PersBasis"))
        .persistent(baseProperties,
                    loader(QStringLiteral("persbasis"), QStringLiteral("pnr"), baseProperties,
                           {QStringLiteral("fax"), QStringLiteral("email")}),
                    readOnly(QStringLiteral("Personalstammdaten")))
        .personalRecords([](const ProvedUser &person, const QString &id) {
            return id == person.company + QStringLiteral("||") + person.pnr;
        })
        .method(QStringLiteral("EMailLogicalToODBC"), displayForm());
}

} // namespace

void registerKvPersonal(ClassRegistry &registry)
{
    registerParPersEdv(registry);
    registerParPersAbt(registry);
    registerPersBasis(registry);
}
