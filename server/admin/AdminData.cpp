/*
 * Checks and stores the administration data of one namespace: the company record, departments,
 * locations, workstations, users and their passwords, printers, label types and server entries,
 * and lists users, printers and server entries. Each writing function first runs the local check
 * helpers and the existence lookups, which end in refuse() and throw CallFailure with BadArgument
 * and a German message. Only after every check passes does it open a Transaction, write, and
 * commit, so a refused call throws before the Transaction exists. The listings turn each result
 * row into strings through rows().
 */
#include "server/admin/AdminData.h"

#include "protocol/ErrorNumbers.h"
#include "server/CallFailure.h"
#include "server/Credentials.h"
#include "server/Namespace.h"
#include "server/Sql.h"
#include "server/SqlDialect.h"
#include "server/Tickets.h"
#include "server/classes/KorvelData.h"
#include "server/labels/Label.h"
#include "server/labels/PrinterOutput.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

using Korvel::Transaction;

namespace AdminData {

namespace {

// Every refusal in this file ends here. Because it never returns, callers need no return or else
// branch after it.
[[noreturn]] void refuse(const QString &text)
{
    throw CallFailure{Korvel::Error::BadArgument, text};
}

// Reads only the first row. The result is true as soon as the statement yields any row, whatever
// its columns hold.
bool exists(QSqlDatabase &db, const QString &statement, const QVariantList &binds)
{
    return Sql::exec(db, statement, binds).next();
}

// Texts go into lists that the client splits at "`" and "|": neither may occur, nor
// control characters.
void checkText(const QString &what, const QString &value, int maxLength)
{
    // A value of only blanks counts as missing. The length is QString::size, in UTF-16 units, so a
    // name of 81 characters fails the limit of 80 and one of 80 passes.
    if (value.trimmed().isEmpty())
        refuse(QStringLiteral("%1 fehlt.").arg(what));
    if (value.size() > maxLength)
        refuse(QStringLiteral("%1 ist länger als %2 Zeichen.").arg(what).arg(maxLength));
    for (const QChar c : value) {
        // Below 0x20 also catches tab and newline. 0x7f is DEL.
        if (c == u'`' || c == u'|' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            refuse(QStringLiteral("%1 „%2“ enthält ein Zeichen, das die Listen des Clients trennt (` oder |) "
                                  "oder ein Steuerzeichen.")
                       .arg(what, value));
    }
}

void checkNumber(const QString &what, const QString &value)
{
    // The static pattern is compiled once. "0" and "007" pass and are kept as typed, while "-1",
    // "1.5" and an 11-digit string fail.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(value).hasMatch())
        refuse(QStringLiteral("%1 „%2“ ist keine Zahl (1 bis 10 Ziffern).").arg(what, value));
}

// Short keys: letters, digits, "-", "_".
void checkKey(const QString &what, const QString &value)
{
    // Umlauts, blanks and dots fail. For example, "LAGER_1" passes and "Lager 1" does not.
    static const QRegularExpression key(QStringLiteral("^[A-Za-z0-9_-]{1,20}$"));
    if (!key.match(value).hasMatch())
        refuse(QStringLiteral("%1 „%2“: erlaubt sind 1 bis 20 Buchstaben (ohne Umlaute), Ziffern, - und _.")
                   .arg(what, value));
}

// The code a user is opened by (company "||" code) and, on the command line of the
// client, given as: at most three characters, not a number.
QString userCode(const QString &code)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9]{1,3}$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // Trimming and uppercasing come before the match, so " ab1 " is accepted as "AB1". Callers
    // store the returned form, not the input.
    const QString upper = code.trimmed().toUpper();
    // "123" fails the second pattern because it is all digits, "A12" passes, and "ABCD" fails the
    // length.
    if (!pattern.match(upper).hasMatch() || digits.match(upper).hasMatch())
        refuse(QStringLiteral("Personalcode „%1“: 1 bis 3 Buchstaben (ohne Umlaute) oder Ziffern, nicht nur "
                              "Ziffern.")
                   .arg(code));
    return upper;
}

void checkPassword(Namespace &ns, const QString &company, const QString &code, const QString &password)
{
    // Checked on the untrimmed text, so a password of blanks still counts its blanks toward the
    // minimum.
    if (password.size() < MinPasswordLength)
        refuse(QStringLiteral("Das Passwort muss mindestens %1 Zeichen haben.").arg(MinPasswordLength));
    if (password.trimmed() != password)
        refuse(QStringLiteral("Das Passwort darf nicht mit Leerzeichen beginnen oder enden."));
    // The login finds the user by the password alone: a second user with the same
    // one could never log in (or would log in as the first).
    QSqlQuery same = Sql::exec(
        ns.database(),
        QStringLiteral("SELECT code, passwort FROM personal WHERE firma = ? AND suche = ? AND code <> ?"),
        {company, Credentials::lookupKey(ns.secret(), company, password), code});
    // Only rows whose suche equals the lookup key for this company and password are candidates.
    // verifyPassword then confirms each one against its stored hash. The row of the user itself is
    // excluded by code, so a reset may keep the same password.
    while (same.next()) {
        if (Credentials::verifyPassword(same.value(1).toString(), password))
            refuse(
                QStringLiteral("Dieses Passwort hat schon ein anderer Benutzer der Firma %1. Die Anmeldung "
                               "findet den Benutzer allein am Passwort: bitte ein anderes wählen.")
                    .arg(company));
    }
}

// Expects the code already normalized. Both resetPassword and setActive uppercase it before
// calling.
void requireUser(Namespace &ns, const QString &company, const QString &code)
{
    if (!exists(ns.database(), QStringLiteral("SELECT 1 FROM personal WHERE firma = ? AND code = ?"),
                {company, code}))
        refuse(QStringLiteral("Den Benutzer %1 gibt es in Firma %2 nicht.").arg(code, company));
}

// Every value goes through QVariant::toString, so a NULL column becomes an empty string. The
// columns count must not exceed the columns of the select.
std::vector<QStringList> rows(QSqlQuery &q, int columns)
{
    std::vector<QStringList> out;
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < columns; ++i)
            row.append(q.value(i).toString());
        out.push_back(row);
    }
    return out;
}

} // namespace

// The year must be exactly four digits, so a two-digit year is refused. The company may have 1 to
// 10 digits.
void checkCompanyRecord(const QString &name, const QString &year, const QString &company)
{
    checkText(QStringLiteral("Der Firmenname"), name, 80);
    static const QRegularExpression fourDigits(QStringLiteral("^[0-9]{4}$"));
    if (!fourDigits.match(year).hasMatch())
        refuse(QStringLiteral("Das Wirtschaftsjahr „%1“ ist keine vierstellige Jahreszahl.").arg(year));
    checkNumber(QStringLiteral("Die Firma"), company);
}

void setCompanyRecord(Namespace &ns, const QString &name, const QString &year, const QString &company)
{
    checkCompanyRecord(name, year, company);
    Transaction transaction(ns.database());
    // Stored as one global value, name`year`company. checkText forbids "`" in the name, and the
    // other two parts are digits, so the separators stay unambiguous.
    ns.globals().set(QStringLiteral("FA"), {QStringLiteral("0")},
                     Korvel::toStored(name) + QLatin1Char('`') + year + QLatin1Char('`') + company);
    transaction.commit();
}

void addDepartment(Namespace &ns, const QString &company, const QString &number, const QString &name,
                   const QString &mainDepartment)
{
    checkNumber(QStringLiteral("Die Firma"), company);
    checkNumber(QStringLiteral("Die Abteilungsnummer"), number);
    checkText(QStringLiteral("Der Abteilungsname"), name, 60);
    // Without a main department, the department becomes its own main one: adding 12 stores habtnr
    // 12.
    const QString main = mainDepartment.isEmpty() ? number : mainDepartment;
    checkNumber(QStringLiteral("Die Hauptabteilung"), main);
    QSqlDatabase &db = ns.database();
    if (exists(db, QStringLiteral("SELECT 1 FROM abteilung WHERE firma = ? AND abtnr = ?"),
               {company, number}))
        refuse(QStringLiteral("Die Abteilung %1 gibt es in Firma %2 schon.").arg(number, company));
    Transaction transaction(db);
    Sql::exec(db, QStringLiteral("INSERT INTO abteilung (firma, abtnr, abtbez, habtnr) VALUES (?, ?, ?, ?)"),
              {company, number, Korvel::toStored(name), main});
    transaction.commit();
}

void addLocation(Namespace &ns, const QString &company, const QString &code, const QString &name)
{
    checkNumber(QStringLiteral("Die Firma"), company);
    checkKey(QStringLiteral("Der Standortcode"), code);
    checkText(QStringLiteral("Der Standortname"), name, 60);
    QSqlDatabase &db = ns.database();
    if (exists(db, QStringLiteral("SELECT 1 FROM standort WHERE firma = ? AND code = ?"), {company, code}))
        refuse(QStringLiteral("Den Standort %1 gibt es in Firma %2 schon.").arg(code, company));
    Transaction transaction(db);
    // pos continues after the highest of the company, starting at 1. COALESCE turns an empty set
    // into 0, so positions 1 and 3 give 4. The company is bound twice because the subquery has its
    // own placeholder.
    Sql::exec(db,
              QStringLiteral("INSERT INTO standort (firma, code, pos, name) VALUES (?, ?, "
                             "(SELECT COALESCE(MAX(pos), 0) + 1 FROM standort WHERE firma = ?), ?)"),
              {company, code, company, name});
    transaction.commit();
}

void addWorkstation(Namespace &ns, const QString &company, const QString &name, const QString &location)
{
    // The first character must be a letter or digit, with at most 63 characters in all.
    // Underscores fail.
    static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.-]{0,62}$"));
    if (!host.match(name).hasMatch())
        refuse(
            QStringLiteral("„%1“ ist kein Rechnername (Buchstaben, Ziffern, Punkt, Bindestrich).").arg(name));
    QSqlDatabase &db = ns.database();
    if (!exists(db, QStringLiteral("SELECT 1 FROM standort WHERE firma = ? AND code = ?"),
                {company, location}))
        refuse(
            QStringLiteral("Den Standort %1 gibt es in Firma %2 nicht (zuerst: korvel-server location add).")
                .arg(location, company));
    Transaction transaction(db);
    // The statement comes from SqlDialect::upsert with name as the key column and standort as the
    // other column, and the binds follow that order. Lowercasing makes "PC-01" and "pc-01" the
    // same row.
    Sql::exec(db,
              SqlDialect::upsert(QStringLiteral("arbeitsplatz"), {QStringLiteral("name")},
                                 {QStringLiteral("standort")}),
              {name.toLower(), location});
    transaction.commit();
}

void addUser(Namespace &ns, const User &user, const QString &password)
{
    checkNumber(QStringLiteral("Die Firma"), user.company);
    // From here on only the normalized code is used, for the duplicate check, the password check
    // and the insert.
    const QString code = userCode(user.code);
    checkText(QStringLiteral("Der Name"), user.name, 60);
    checkNumber(QStringLiteral("Die Personalnummer"), user.personnelNumber);
    checkNumber(QStringLiteral("Die Abteilung"), user.department);
    // Extension, e-mail and fax are optional and are checked only when given. E-mail and fax share
    // one label in the message.
    if (!user.extension.isEmpty())
        checkText(QStringLiteral("Die Durchwahl"), user.extension, 20);
    checkKey(QStringLiteral("Die Berechtigungsgruppe"), user.group);
    for (const QString &field : {user.email, user.fax}) {
        if (!field.isEmpty())
            checkText(QStringLiteral("E-Mail und Fax"), field, 120);
    }
    QSqlDatabase &db = ns.database();
    // The checks run in this order: duplicate user, missing department, password used by another
    // user. The first failure is the one reported.
    if (exists(db, QStringLiteral("SELECT 1 FROM personal WHERE firma = ? AND code = ?"),
               {user.company, code}))
        refuse(QStringLiteral("Den Benutzer %1 gibt es in Firma %2 schon (neues Passwort: korvel-server user "
                              "reset %1).")
                   .arg(code, user.company));
    if (!exists(db, QStringLiteral("SELECT 1 FROM abteilung WHERE firma = ? AND abtnr = ?"),
                {user.company, user.department}))
        refuse(
            QStringLiteral("Die Abteilung %1 gibt es in Firma %2 nicht (zuerst: korvel-server department add "
                           "%1 --name …).")
                .arg(user.department, user.company));
    checkPassword(ns, user.company, code, password);
    // Hashing runs before the Transaction opens, so a failing hash leaves nothing written.
    const QString hash = Credentials::hashPassword(password);
    Transaction transaction(db);
    // New users are always active ('J'). fajn is 'N' for a fixed location and 'J' otherwise. suche
    // gets the lookup key so that checkPassword and the login can find the user by password.
    Sql::exec(
        db,
        QStringLiteral("INSERT INTO personal (firma, code, passwort, aktiv, fajn, pname, pnr, abtnr, dw, "
                       "bergrp, suche) VALUES (?, ?, ?, 'J', ?, ?, ?, ?, ?, ?, ?)"),
        {user.company, code, hash, user.fixedLocation ? QStringLiteral("N") : QStringLiteral("J"),
         Korvel::toStored(user.name), user.personnelNumber, user.department, user.extension, user.group,
         Credentials::lookupKey(ns.secret(), user.company, password)});
    // The base data of the personnel number, unless another user shares it.
    Sql::exec(db,
              QStringLiteral("INSERT INTO persbasis (firma, pnr, fax, email) VALUES (?, ?, ?, ?) "
                             "ON CONFLICT DO NOTHING"),
              {user.company, user.personnelNumber, user.fax, Korvel::toStored(user.email)});
    // The personal row and the persbasis row commit together. An existing persbasis row for the
    // personnel number keeps its fax and e-mail.
    transaction.commit();
}

void resetPassword(Namespace &ns, const QString &company, const QString &code, const QString &password)
{
    // Unlike addUser, the code is not run through userCode here. requireUser refuses any code that
    // does not exist.
    const QString upper = code.trimmed().toUpper();
    requireUser(ns, company, upper);
    checkPassword(ns, company, upper, password);
    const QString hash = Credentials::hashPassword(password);
    QSqlDatabase &db = ns.database();
    Transaction transaction(db);
    Sql::exec(db, QStringLiteral("UPDATE personal SET passwort = ?, suche = ? WHERE firma = ? AND code = ?"),
              {hash, Credentials::lookupKey(ns.secret(), company, password), company, upper});
    // Revoking the tickets happens inside the same Transaction, so the new password and the
    // revocation commit together.
    Tickets::revokeUser(ns, company, upper);
    transaction.commit();
}

void setActive(Namespace &ns, const QString &company, const QString &code, bool active)
{
    const QString upper = code.trimmed().toUpper();
    requireUser(ns, company, upper);
    QSqlDatabase &db = ns.database();
    Transaction transaction(db);
    Sql::exec(db, QStringLiteral("UPDATE personal SET aktiv = ? WHERE firma = ? AND code = ?"),
              {active ? QStringLiteral("J") : QStringLiteral("N"), company, upper});
    // Tickets are revoked only on deactivation. Reactivating a user leaves them as they are.
    if (!active)
        Tickets::revokeUser(ns, company, upper);
    transaction.commit();
}

std::vector<QStringList> users(Namespace &ns, const QString &company)
{
    QSqlQuery q =
        Sql::exec(ns.database(),
                  QStringLiteral("SELECT code, pname, aktiv, pnr, abtnr FROM personal WHERE firma = ? "
                                 "ORDER BY code"),
                  {company});
    std::vector<QStringList> out = rows(q, 5);
    for (QStringList &row : out)
        row[1] = Korvel::toDisplay(row[1]);
    return out;
}

void addPrinter(Namespace &ns, const QString &company, const QString &name, const QString &output,
                const QString &articleLabel, const QString &shelfLabel)
{
    checkNumber(QStringLiteral("Die Firma"), company);
    checkText(QStringLiteral("Der Druckername"), name, 40);
    // Refuses names such as "a/b" and ".x", including "..", because the name becomes a folder
    // name.
    if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        refuse(QStringLiteral("Der Druckername „%1“ wird ein Ordnername: kein / und kein . am Anfang.")
                   .arg(name));
    QString why;
    // parseOutput fills why when it fails, and the message is passed on unchanged. The output text
    // itself is stored as given, not in parsed form.
    if (!Labels::parseOutput(output, &why))
        refuse(why);
    QSqlDatabase &db = ns.database();
    if (exists(db, QStringLiteral("SELECT 1 FROM drucker WHERE firma = ? AND name = ?"), {company, name}))
        refuse(QStringLiteral(
                   "Den Drucker %1 gibt es in Firma %2 schon (Ausgabe ändern: korvel-server --printer "
                   "%1 --output …).")
                   .arg(name, company));
    // Both label types must exist in the company. The article label is checked first, so when both
    // are missing, only its message appears.
    for (const QString &code : {articleLabel, shelfLabel}) {
        if (!exists(db, QStringLiteral("SELECT 1 FROM etikettart WHERE firma = ? AND code = ?"),
                    {company, code}))
            refuse(QStringLiteral("Die Etikettenart „%1“ gibt es in Firma %2 nicht (zuerst: korvel-server "
                                  "label-type add %1).")
                       .arg(code, company));
    }
    Transaction transaction(db);
    Sql::exec(db,
              QStringLiteral(
                  "INSERT INTO drucker (firma, name, pos, etikett_artikel, etikett_regal, ausgabe) "
                  "VALUES (?, ?, (SELECT COALESCE(MAX(pos), 0) + 1 FROM drucker WHERE firma = ?), ?, ?, ?)"),
              {company, name, company, articleLabel, shelfLabel, output});
    transaction.commit();
}

std::vector<QStringList> printers(Namespace &ns, const QString &company)
{
    QSqlQuery q =
        Sql::exec(ns.database(),
                  QStringLiteral("SELECT name, ausgabe, etikett_artikel, etikett_regal FROM drucker "
                                 "WHERE firma = ? ORDER BY pos, name"),
                  {company});
    // Printers without a distinct pos fall back to name order.
    return rows(q, 4);
}

void addLabelType(Namespace &ns, const QString &company, const QString &code, const QString &name)
{
    checkNumber(QStringLiteral("Die Firma"), company);
    // layoutFor yields null for a code without a server layout. The refusal then lists every known
    // layout as "code title", separated by commas.
    const Labels::Layout *layout = Labels::layoutFor(code);
    if (!layout) {
        QStringList known;
        for (const Labels::Layout &l : Labels::layouts())
            known.append(l.code + QLatin1Char(' ') + l.title);
        refuse(QStringLiteral("Für die Etikettenart „%1“ hat der Server kein Layout; es gibt: %2.")
                   .arg(code, known.join(QStringLiteral(", "))));
    }
    // An empty name falls back to the layout title, which is then checked like a given name.
    const QString shown = name.isEmpty() ? layout->title : name;
    checkText(QStringLiteral("Der Name der Etikettenart"), shown, 40);
    QSqlDatabase &db = ns.database();
    if (exists(db, QStringLiteral("SELECT 1 FROM etikettart WHERE firma = ? AND code = ?"), {company, code}))
        refuse(QStringLiteral("Die Etikettenart %1 gibt es in Firma %2 schon.").arg(code, company));
    Transaction transaction(db);
    Sql::exec(db,
              QStringLiteral("INSERT INTO etikettart (firma, code, pos, name) VALUES (?, ?, "
                             "(SELECT COALESCE(MAX(pos), 0) + 1 FROM etikettart WHERE firma = ?), ?)"),
              {company, code, company, Korvel::toStored(shown)});
    transaction.commit();
}

qint64 addServerEntry(Namespace &ns, const ServerEntry &entry)
{
    checkText(QStringLiteral("Der Name des Eintrags"), entry.name, 60);
    checkText(QStringLiteral("Die Adresse"), entry.address, 253);
    // checkText lets blanks inside a value pass, so spaces in the address are refused separately.
    if (entry.address.contains(QLatin1Char(' ')))
        refuse(QStringLiteral("Die Adresse „%1“ enthält ein Leerzeichen.").arg(entry.address));
    bool ok = false;
    const int port = entry.port.toInt(&ok);
    // A value that is not a number, "0" or "65536" is refused. The stored port is
    // QString::number(port), so "080" is kept as "80".
    if (!ok || port < 1 || port > 65535)
        refuse(QStringLiteral("Port „%1“ ist ungültig (1 bis 65535).").arg(entry.port));
    checkNumber(QStringLiteral("Die Firma"), entry.company);
    checkNumber(QStringLiteral("Die Filiale"), entry.branch);
    // The namespace name is only checked for form. Nothing here looks for that namespace.
    if (!Namespace::isValidName(entry.nameSpace))
        refuse(QStringLiteral("„%1“ ist kein gültiger Name für einen Namensraum.").arg(entry.nameSpace));
    QSqlDatabase &db = ns.database();
    Transaction transaction(db);
    // The fields are passed in a fixed order with "0" as the last one. The returned id goes back
    // to the caller, for example so it can be printed.
    const qint64 id =
        Korvel::insertServerEntry(db, {entry.name, entry.company, entry.branch, entry.address,
                                       QString::number(port), entry.nameSpace, QStringLiteral("0")});
    transaction.commit();
    return id;
}

std::vector<QStringList> serverEntries(Namespace &ns)
{
    // No company filter: every entry is listed, ordered by id. The ip column holds the address
    // given to addServerEntry.
    QSqlQuery q = Sql::exec(
        ns.database(),
        QStringLiteral("SELECT id, name, ip, port, namespace, firma, fil FROM kassasw ORDER BY id"));
    return rows(q, 7);
}

} // namespace AdminData
