// The classes the login and start-up read, against a real korvel-server with the demo
// data: personnel, department and base data records, the user found by password, the
// server entries, the locations and the start-up lists of Tarvok.Main.

#include "DemoServer.h"

#include "protocol/ErrorNumbers.h"
#include "server/classes/KorvelData.h"

#include <QSysInfo>
#include <QTest>

// QtTest runs these slots in declaration order against one shared demo server. The client's login
// therefore changes from slot to slot, and startupLists depends on the user that loginRecords left
// logged in.
class TestLoginClasses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void userRecord();
    void loginRecords_data();
    void loginRecords();
    void displayForms_data();
    void displayForms();
    void missingRecords_data();
    void missingRecords();
    void userViaPasswort_data();
    void userViaPasswort();
    void serverEntries();
    void serverEntrySave();
    void locations();
    void deviceLocation_data();
    void deviceLocation();
    void startupLists();

private:
    DemoServer m_demo;
};

void TestLoginClasses::initTestCase()
{
    // Started once; serverEntrySave uses a server of its own so that m_demo's entries stay
    // unchanged.
    QVERIFY2(m_demo.start(), qPrintable(m_demo.errorString()));
}

void TestLoginClasses::userRecord()
{
    // A record id is company and code joined by "||".
    std::unique_ptr<ServerObject> user =
        m_demo.factory.OpenId(QStringLiteral("KV.ParPersEdv"), QStringLiteral("1||MUS"));
    const QStringList names{"Passwort", "AKTIV", "FAJN", "PNAME", "PNR", "ABTNR", "DW", "BERGRP"};
    QStringList values;
    for (const QString &name : names)
        values.append(user->property(name).toString());
    // Each property comes back as its stored text, the personnel number and the department number
    // included.
    QCOMPARE(values, (QStringList{"muster", "J", "J", "Max Mustermann", "1001", "10", "201", "FILIALE"}));
    // sys_ID returns the id exactly as it was opened.
    QCOMPARE(user->sys_ID(), QStringLiteral("1||MUS"));
    // The stand-in does not edit master data.
    QCOMPARE(failureOf([&] { user->setProperty(QStringLiteral("AKTIV"), QStringLiteral("N")); }).number,
             ErrorNumber::ReadOnly);
    // Saving is refused as well, even with no change pending.
    QCOMPARE(failureOf([&] { user->sys_save(); }).number, ErrorNumber::ReadOnly);
    user->sys_Close();
    // Read from the database after closing, the record is still active, so the refused change
    // never reached the table.
    QCOMPARE(m_demo.sql(QStringLiteral("SELECT aktiv FROM personal WHERE code = 'MUS'")), QStringList{"J"});
}

// Each demo user through the records the login reads, as the client reads them.
void TestLoginClasses::loginRecords_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("password");
    // The two values are joined with one blank, for example "N J" for an inactive user who may
    // choose a location.
    QTest::addColumn<QString>("activeAndLocationRule"); // AKTIV FAJN
    QTest::addColumn<bool>("department");
    QTest::addColumn<bool>("baseData");
    QTest::addRow("MUS") << "MUS"
                         << "muster"
                         << "J J" << true << true;
    QTest::addRow("MUE, umlauts in the name") << "MUE"
                                              << "mueller"
                                              << "J J" << true << true;
    // An inactive user is still found by password, so the check for AKTIV rests with the client.
    QTest::addRow("INA, inactive") << "INA"
                                   << "inaktiv"
                                   << "N J" << true << true;
    QTest::addRow("FIX, fixed location") << "FIX"
                                         << "filiale"
                                         << "J N" << true << true;
    QTest::addRow("ABT, department missing") << "ABT"
                                             << "abteilung"
                                             << "J J" << false << true;
    QTest::addRow("PBX, base data missing") << "PBX"
                                            << "basis"
                                            << "J J" << true << false;
    QTest::addRow("ADM, the administration") << "ADM"
                                             << "verwaltung"
                                             << "J J" << true << true;
}

void TestLoginClasses::loginRecords()
{
    QFETCH(QString, code);
    QFETCH(QString, password);
    QFETCH(QString, activeAndLocationRule);
    QFETCH(bool, department);
    QFETCH(bool, baseData);

    // The arguments are password, company "1" and an empty string. The one row returned must hold
    // just the user's code.
    const QList<QStringList> found = m_demo.query(QStringLiteral("KV.ParPersEdv"),
                                                  QStringLiteral("UserViaPasswort"), {password, "1", ""}, 1);
    QCOMPARE(found, QList<QStringList>{{code}});
    std::unique_ptr<ServerObject> user =
        m_demo.factory.OpenId(QStringLiteral("KV.ParPersEdv"), QStringLiteral("1||") + code);
    // The record opened by code must carry the password that found it.
    QCOMPARE(user->property(QStringLiteral("Passwort")).toString(), password);
    QCOMPARE(user->property(QStringLiteral("AKTIV")).toString() + QLatin1Char(' ') +
                 user->property(QStringLiteral("FAJN")).toString(),
             activeAndLocationRule);

    // The department and base data ids are built from the user's own ABTNR and PNR, as the login
    // builds them.
    const QString departmentId = QStringLiteral("1||") + user->property(QStringLiteral("ABTNR")).toString();
    const QString baseId = QStringLiteral("1||") + user->property(QStringLiteral("PNR")).toString();
    user->sys_Close();
    // failureOf reports number 0 when the call throws nothing, so 0 here means the record opened
    // and closed.
    const ServerError d =
        failureOf([&] { m_demo.factory.OpenId(QStringLiteral("KV.ParPersAbt"), departmentId)->sys_Close(); });
    // The ABT row expects ObjectNotFound for its department, and the PBX row for its base data.
    QCOMPARE(d.number, department ? 0 : ErrorNumber::ObjectNotFound);
    const ServerError b =
        failureOf([&] { m_demo.factory.OpenId(QStringLiteral("KV.PersBasis"), baseId)->sys_Close(); });
    QCOMPARE(b.number, baseData ? 0 : ErrorNumber::ObjectNotFound);
}

void TestLoginClasses::displayForms_data()
{
    QTest::addColumn<QString>("password"); // of the person whose records these are
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("display");
    // The stored name holds } where the display holds ü, and the conversion method turns the one
    // into the other.
    QTest::addRow("user name") << "mueller"
                               << "KV.ParPersEdv"
                               << "1||MUE"
                               << "PNAME"
                               << "J}rgen M}ller"
                               << "PNAMELogicalToODBC"
                               << "J\u00fcrgen M\u00fcller";
    // The method names differ in case between the classes, and each is called exactly as written
    // here.
    QTest::addRow("department name") << "mueller"
                                     << "KV.ParPersAbt"
                                     << "1||30"
                                     << "abtbez"
                                     << "M{rkte und Filialen"
                                     << "ABTBEZlogicaltoodbc"
                                     << "M\u00e4rkte und Filialen";
    QTest::addRow("department without umlauts") << "mueller"
                                                << "KV.ParPersAbt"
                                                << "1||20"
                                                << "abtbez"
                                                << "Einkauf und Bestellwesen"
                                                << "ABTBEZlogicaltoodbc"
                                                << "Einkauf und Bestellwesen";
    QTest::addRow("mail address") << "muster"
                                  << "KV.PersBasis"
                                  << "1||1001"
                                  << "EMail"
                                  << "max.mustermann@korvel.example"
                                  << "EMailLogicalToODBC"
                                  << "max.mustermann@korvel.example";
}

void TestLoginClasses::displayForms()
{
    QFETCH(QString, password);
    QFETCH(QString, className);
    QFETCH(QString, id);
    QFETCH(QString, property);
    QFETCH(QString, stored);
    QFETCH(QString, method);
    QFETCH(QString, display);
    // Logging in as the record's owner comes first, because records of other people are refused,
    // as missingRecords shows.
    QVERIFY(!logInTo(m_demo.factory, password).isEmpty());
    std::unique_ptr<ServerObject> record = m_demo.factory.OpenId(className, id);
    const QString value = record->property(property).toString();
    QCOMPARE(value, stored);
    // The method is given the stored value and returns the display form.
    QCOMPARE(record->call(method, {value}).toString(), display);
    // Every character of the convention, also on values that are no property.
    QCOMPARE(record->call(method, {QStringLiteral("{|}~[\\]\u00f5")}).toString(),
             QStringLiteral("\u00e4\u00f6\u00fc\u00df\u00c4\u00d6\u00dc\u00a7"));
    record->sys_Close();
}

// Records of the proved person that are missing, and records of anyone else, whether
// they exist or not: a personnel record opens without data, others are refused.
void TestLoginClasses::missingRecords_data()
{
    QTest::addColumn<QString>("password"); // proved before
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("id");
    // 0 means the open succeeds and each of the eight personnel properties reads as an empty
    // string.
    QTest::addColumn<int>("error"); // 0: opens, every property ""
    const int missing = ErrorNumber::ObjectNotFound;
    // A personnel id of anyone but the proved person opens empty rather than failing, so the id
    // alone does not tell whether the person exists.
    const int foreign = 0;
    QTest::addRow("department") << "abteilung"
                                << "KV.ParPersAbt"
                                << "1||99" << missing;
    QTest::addRow("base data") << "basis"
                               << "KV.PersBasis"
                               << "1||1006" << missing;
    QTest::addRow("unknown code") << "muster"
                                  << "KV.ParPersEdv"
                                  << "1||NIX" << foreign;
    // Codes are matched exactly, so "mus" does not find MUS.
    QTest::addRow("code in lower case") << "muster"
                                        << "KV.ParPersEdv"
                                        << "1||mus" << foreign;
    QTest::addRow("other company") << "muster"
                                   << "KV.ParPersEdv"
                                   << "2||MUS" << foreign;
    // An id without the "1||" company part is handled like an unknown code.
    QTest::addRow("no company") << "muster"
                                << "KV.ParPersEdv"
                                << "MUS" << foreign;
    QTest::addRow("empty code, as after an unknown password") << "muster"
                                                              << "KV.ParPersEdv"
                                                              << "1||" << foreign;
    // A department or base record that is not the proved person's is refused with NoPermission,
    // whether or not it exists.
    QTest::addRow("department of another company") << "muster"
                                                   << "KV.ParPersAbt"
                                                   << "2||10" << int(ErrorNumber::NoPermission);
    QTest::addRow("base data of another person") << "muster"
                                                 << "KV.PersBasis"
                                                 << "1||1002" << int(ErrorNumber::NoPermission);
}

void TestLoginClasses::missingRecords()
{
    QFETCH(QString, password);
    QFETCH(QString, className);
    QFETCH(QString, id);
    QFETCH(int, error);
    QVERIFY(!logInTo(m_demo.factory, password).isEmpty());
    // Error 0 rows check that a personnel record opens with all eight properties empty and is
    // closed again.
    if (error == 0) {
        std::unique_ptr<ServerObject> record = m_demo.factory.OpenId(className, id);
        for (const char *property : {"Passwort", "AKTIV", "FAJN", "PNAME", "PNR", "ABTNR", "DW", "BERGRP"})
            QCOMPARE(record->property(QString::fromLatin1(property)).toString(), QString());
        record->sys_Close();
        return;
    }
    const ServerError e = failureOf([&] { m_demo.factory.OpenId(className, id); });
    QCOMPARE(e.number, error);
    // The refusal text matches its number: "gibt es nicht" for a missing record and "gehört nicht"
    // for a foreign one.
    QVERIFY2(e.text.contains(error == ErrorNumber::ObjectNotFound ? QStringLiteral("gibt es nicht")
                                                                  : QStringLiteral("gehört nicht")),
             qPrintable(e.text));
    // A refused open does not end the connection.
    QVERIFY(m_demo.factory.IsConnected());
}

void TestLoginClasses::userViaPasswort_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("code"); // empty: no row
    QTest::addRow("MUS") << "muster"
                         << "1"
                         << "MUS";
    QTest::addRow("wrong password") << "falsch"
                                    << "1"
                                    << "";
    // The password is compared case-sensitively, so "Muster" finds nothing.
    QTest::addRow("case matters") << "Muster"
                                  << "1"
                                  << "";
    // A trailing blank is not trimmed, so "muster " finds no user.
    QTest::addRow("blank after the password") << "muster "
                                              << "1"
                                              << "";
    QTest::addRow("other company") << "muster"
                                   << "2"
                                   << "";
    // An empty password matches nobody.
    QTest::addRow("empty password") << ""
                                    << "1"
                                    << "";
}

void TestLoginClasses::userViaPasswort()
{
    QFETCH(QString, password);
    QFETCH(QString, company);
    QFETCH(QString, code);
    const QList<QStringList> rows = m_demo.query(
        QStringLiteral("KV.ParPersEdv"), QStringLiteral("UserViaPasswort"), {password, company, ""}, 1);
    // An empty code column stands for no row at all, not a row holding an empty code.
    QCOMPARE(rows, code.isEmpty() ? QList<QStringList>{} : QList<QStringList>{{code}});
}

namespace {

// Returns the id followed by Firma, FIL, ip, PORT, NAMESPACE and Type, so index 4 is the port.
QStringList entry(CacheFactory &factory, const QString &id)
{
    std::unique_ptr<ServerObject> e = factory.OpenId(QStringLiteral("KV.KassaSW"), id);
    QStringList values{e->sys_ID()};
    for (const char *p : {"Firma", "FIL", "ip", "PORT", "NAMESPACE", "Type"})
        values.append(e->property(QString::fromLatin1(p)).toString());
    e->sys_Close();
    return values;
}

} // namespace

void TestLoginClasses::serverEntries()
{
    // With 0 the list holds both demo entries as id and name pairs. With 7 it is empty.
    QCOMPARE(m_demo.query(QStringLiteral("KV.KassaSW"), QStringLiteral("ConnStrg"), {0, ""}, 2),
             (QList<QStringList>{{"1", "KORVEL Demo (dieser Server)"}, {"2", "KORVEL Filiale Bremen"}}));
    QCOMPARE(m_demo.query(QStringLiteral("KV.KassaSW"), QStringLiteral("ConnStrg"), {7, ""}, 2),
             QList<QStringList>{});
    // The demo entry points at the server that answers, whatever port it got.
    QCOMPARE(entry(m_demo.factory, "1"),
             (QStringList{"1", "1", "0", "127.0.0.1", QString::number(m_demo.server.port()), "KORVEL", "0"}));
    QCOMPARE(entry(m_demo.factory, "2"), (QStringList{"2", "1", "2", "10.20.30.40", "1972", "KORVEL", "0"}));
    // Ids are matched as exact text: a leading zero, a leading blank, letters, an empty id and the
    // unknown ids 3 and 255 all give ObjectNotFound.
    for (const char *id : {"3", "01", " 1", "abc", "", "255"})
        QCOMPARE(failureOf([&] {
                     m_demo.factory.OpenId(QStringLiteral("KV.KassaSW"), QString::fromLatin1(id));
                 }).number,
                 ErrorNumber::ObjectNotFound);
}

void TestLoginClasses::serverEntrySave()
{
    // Its own server, because this test saves entries that serverEntries reads from m_demo.
    DemoServer demo; // changes entries
    QVERIFY2(demo.start(), qPrintable(demo.errorString()));
    // Entries are saved by the administration only.
    QCOMPARE(failureOf([&] {
                 std::unique_ptr<ServerObject> e = demo.factory.OpenId(QStringLiteral("KV.KassaSW"), "2");
                 e->setProperty(QStringLiteral("ip"), QStringLiteral("10.66.66.66"));
                 e->sys_save();
             }).number,
             ErrorNumber::NoPermission);
    // The password "verwaltung" logs in as ADM, the user that may save entries.
    QCOMPARE(logInTo(demo.factory, QStringLiteral("verwaltung")), QStringLiteral("ADM"));
    auto save = [&](const QString &id, const QStringList &values) {
        // An empty id creates a new entry. Otherwise the entry with that id is changed.
        std::unique_ptr<ServerObject> e = id.isEmpty()
                                              ? demo.factory.New(QStringLiteral("KV.KassaSW"))
                                              : demo.factory.OpenId(QStringLiteral("KV.KassaSW"), id);
        int i = 0;
        // The five values are set in this order, and Type is always set to 0.
        for (const char *p : {"Firma", "FIL", "ip", "PORT", "NAMESPACE"})
            e->setProperty(QString::fromLatin1(p), values.at(i++));
        e->setProperty(QStringLiteral("Type"), 0);
        e->sys_save();
        // The id is read after sys_save, so a new entry returns the id the server gave it.
        const QString saved = e->sys_ID();
        e->sys_Close();
        return saved;
    };

    QCOMPARE(save("2", {"1", "3", "10.20.30.41", "1973", "KORVEL"}), QStringLiteral("2"));
    QCOMPARE(entry(demo.factory, "2"), (QStringList{"2", "1", "3", "10.20.30.41", "1973", "KORVEL", "0"}));

    // The port "abc" is refused with BadArgument, the message names the port, and the stored port
    // stays 1973.
    const ServerError bad = failureOf([&] { save("2", {"1", "3", "10.20.30.41", "abc", "KORVEL"}); });
    QCOMPARE(bad.number, Korvel::Error::BadArgument);
    QVERIFY2(bad.text.contains(QStringLiteral("Port")), qPrintable(bad.text));
    QCOMPARE(entry(demo.factory, "2").at(4), QStringLiteral("1973"));

    // Saved as shown, the demo entry keeps following the server; saved with another
    // port it keeps that port.
    const QString live = QString::number(demo.server.port());
    // Saving the demo entry with the server's current port sets folgt_server to 1, so the entry
    // keeps following the server's port.
    save("1", {"1", "0", "127.0.0.1", live, "KORVEL"});
    QCOMPARE(demo.sql(QStringLiteral("SELECT folgt_server FROM kassasw WHERE id = 1")), QStringList{"1"});
    // Saving it with another port, 1999, keeps that port when read back.
    save("1", {"1", "0", "127.0.0.1", "1999", "KORVEL"});
    QCOMPARE(entry(demo.factory, "1").at(4), QStringLiteral("1999"));

    // The new entry gets id 3, after the two existing ones, and the list then holds three rows.
    QCOMPARE(save("", {"1", "4", "10.0.0.4", "1972", "KORVEL"}), QStringLiteral("3"));
    QCOMPARE(demo.query(QStringLiteral("KV.KassaSW"), QStringLiteral("ConnStrg"), {0, ""}, 2).size(), 3);
}

void TestLoginClasses::locations()
{
    // The locations of company 1 come as code and name pairs separated by backticks. Company 2 has
    // none and gets an empty string.
    QCOMPARE(m_demo.call(QStringLiteral("GUIKORVEL.Menue"), QStringLiteral("getStandorte"), {"1"}),
             QStringLiteral("01 Zentrale Hamburg`02 Filiale Bremen`03 Filiale Kiel`04 Lager Luebeck"));
    QCOMPARE(m_demo.call(QStringLiteral("GUIKORVEL.Menue"), QStringLiteral("getStandorte"), {"2"}),
             QString());
}

void TestLoginClasses::deviceLocation_data()
{
    QTest::addColumn<QString>("workstation");
    QTest::addColumn<QString>("location");
    QTest::addRow("demo workstation") << "demo-pc"
                                      << "02";
    // The workstation name is matched without regard to case.
    QTest::addRow("upper case") << "DEMO-PC"
                                << "02";
    // The test machine's own host name, in lower case, is expected at location 02.
    QTest::addRow("this machine") << QSysInfo::machineHostName().toLower() << "02";
    // An unknown or empty workstation name yields an empty location rather than an error.
    QTest::addRow("unknown workstation") << "kasse-99"
                                         << "";
    QTest::addRow("no name") << ""
                             << "";
}

void TestLoginClasses::deviceLocation()
{
    QFETCH(QString, workstation);
    QFETCH(QString, location);
    QCOMPARE(
        m_demo.call(QStringLiteral("GUIKORVEL.Menue"), QStringLiteral("getDeviceStandort"), {workstation}),
        location);
}

void TestLoginClasses::startupLists()
{
    // The login records above logged the job in as each of their users in turn; the
    // context names MUS.
    QCOMPARE(logInTo(m_demo.factory), QStringLiteral("MUS"));
    // setStandort replies with an empty string and stores the location in the STAND global under
    // the client's job number.
    QCOMPARE(m_demo.tarvok(QStringLiteral("setStandort"), {"03"}), QString());
    QCOMPARE(m_demo.server.global(QStringLiteral("STAND"), {QString::number(m_demo.factory.jobNumber())}),
             std::optional<QString>(QStringLiteral("03")));

    // The printers of company 1 come as a backtick-separated list of names.
    QCOMPARE(m_demo.tarvok(QStringLiteral("getDruckerOrt"), {"1"}),
             QStringLiteral("PR-KASSE-1`PR-LAGER`PR-BUERO"));
    // The label types come as number|name pairs, including 5, 7, 8 and 12, which the label
    // printing tests use.
    QCOMPARE(m_demo.tarvok(QStringLiteral("getEtiketten"), {"1"}),
             QStringLiteral("5|Preisetikett`7|Regaletikett`8|Regaletikett gross`12|Angebotsetikett`"
                            "15|Grundpreisetikett`20|Versandetikett"));
    // The login is for company 1.
    for (const char *method : {"getDruckerOrt", "getEtiketten"})
        QCOMPARE(failureOf([&] { m_demo.tarvok(QString::fromLatin1(method), {"2"}); }).number,
                 ErrorNumber::OtherCompany);
    // From setStandort on, the audit names the new location.
    QCOMPARE(m_demo.server.audit().back().location, QStringLiteral("03"));
}

QTEST_GUILESS_MAIN(TestLoginClasses)
#include "TestLoginClasses.moc"
