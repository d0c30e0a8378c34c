/*
 * Qt Test cases for the server list window FMServer, which lists the server's connection entries
 * next to the connection fields. From it the user stores an entry as the login's default, or
 * unlocks, edits and saves an entry on the server. Each case starts its own TestServer,
 * environment, scripted dialogs and session, and stores the server's connection as settings.
 * Cleanup requires every scripted answer to have been used and then drops the server. Most cases
 * begin with loadedList, which reads all stored settings, loads the window, shows it and activates
 * it. Lock state is judged by each field's enabled flag and base colour.
 */
#include "LoginFixture.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"
#include "WindowControls.h"

#include "login/FMPass.h"
#include "login/FMServer.h"
#include "login/LoginWindowsImpl.h"
#include "platform/ProcessExit.h"
#include "platform/SettingsStore.h"
#include "session/Connection.h"
#include "session/LoginSettings.h"
#include "session/ProgramLog.h"
#include "session/SessionValues.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace LoginFixture;

namespace {

// Same reading as in the login dialog's tests: rows from the last index back to 0, one source, the
// remaining columns joined with ';'.
QStringList logOf(const QString &source)
{
    QStringList rows;
    ProgramLog &log = ProgramLog::instance();
    for (int i = log.rowCount() - 1; i >= 0; --i) {
        const QStringList &row = log.row(i);
        if (row.value(0) == source)
            rows.append(row.mid(1).join(QLatin1Char(';')));
    }
    return rows;
}

QStringList fieldTexts(const FMServer *list)
{
    // Server, port, namespace, company, branch and WJ, in this order, as the expected lists in the
    // cases give them.
    return {serverListUi(*list).BSERVERIP->text(),  serverListUi(*list).BPORT->text(),
            serverListUi(*list).BNAMESPACE->text(), serverListUi(*list).BFIRMA->text(),
            serverListUi(*list).BFIL->text(),       serverListUi(*list).BWJ->text()};
}

void clickRow(FMServer *list, int row)
{
    // A missing row fails the check and leaves the helper before the click.
    QTreeWidgetItem *item = serverListUi(*list).ctList->topLevelItem(row);
    QVERIFY(item);
    // Clicks the row's centre inside the viewport, as a user's click would land.
    QTest::mouseClick(serverListUi(*list).ctList->viewport(), Qt::LeftButton, {},
                      serverListUi(*list).ctList->visualItemRect(item).center());
}

// Replaces a field's text the way a user does.
void retype(QLineEdit *field, const QString &text)
{
    // Focus and a full selection first, so one Backspace empties the field even when the new text
    // is empty.
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// Unlocked means every connection field is enabled and keeps the application's normal base colour.
bool unlocked(const FMServer *list)
{
    for (QLineEdit *field : list->connectionFields()) {
        if (!field->isEnabled() ||
            field->palette().color(QPalette::Base) != QApplication::palette(field).color(QPalette::Base))
            return false;
    }
    return true;
}

// Locked means every connection field is disabled and its base is painted in the button colour.
bool locked(const FMServer *list)
{
    for (QLineEdit *field : list->connectionFields()) {
        if (field->isEnabled() ||
            field->palette().color(QPalette::Base) != QApplication::palette(field).color(QPalette::Button))
            return false;
    }
    return true;
}

quint16 closedPort()
{
    // The probe takes a free local port and releases it when it is destroyed, so nothing listens
    // on the returned port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

class TestFMServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void listAndFieldsAtLoad();
    void listFailureKeepsTheWindowOpen();
    void choosingAnEntry_data();
    void choosingAnEntry();
    void entryAsDefault_data();
    void entryAsDefault();
    void defaultRefusesCompanyOrBranchThatIsNoNumber_data();
    void defaultRefusesCompanyOrBranchThatIsNoNumber();
    void otherMenuIndexIsLogged();
    void refusingToEditKeepsTheFieldsLocked();
    void editing_data();
    void editing();
    void badInputStaysInEditing_data();
    void badInputStaysInEditing();
    void timers();
    void correctionsAfterFailedConnects();

private:
    FMServer *loadedList();

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<LoginWindowsImpl> m_windows;
};

void TestFMServer::init()
{
    // Some cases change the server's entries: each gets fresh data.
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    resetSession();
    session().connectWait = [](int) {};
    m_windows = std::make_unique<LoginWindowsImpl>();
    storeConnection(*m_server);
    ProgramLog::instance().clear();
}

void TestFMServer::cleanup()
{
    Disconnect();
    m_windows.reset();
    resetSession();
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
    m_server.reset();
}

FMServer *TestFMServer::loadedList()
{
    // Reads the full settings, not only the connection, so the login dialog's fields are written
    // as well.
    ReadStoredSettings(false);
    FMServer *list = m_windows->serverList();
    list->ensureLoaded();
    list->show();
    QApplication::setActiveWindow(list);
    return list;
}

void TestFMServer::listAndFieldsAtLoad()
{
    const QString port = QString::number(m_server->port());
    FMServer *list = loadedList();
    QCOMPARE(list->windowTitle(), QStringLiteral("KORVEL Server"));
    QCOMPARE(serverListUi(*list).ctList->headerItem()->text(0), QStringLiteral("Nr"));
    QCOMPARE(serverListUi(*list).ctList->headerItem()->text(1), QStringLiteral("Name"));
    QCOMPARE(list->findChild<QGroupBox *>()->title(), QStringLiteral("Mögliche Server"));
    QCOMPARE(serverListUi(*list).BUEdit->text(), QStringLiteral("Ändern"));
    QVERIFY(serverListUi(*list).BUEdit->isCheckable());
    QCOMPARE(serverListUi(*list).BUZurueck->objectName(), QStringLiteral("BUZurück"));

    // The fresh server offers two entries.
    QCOMPARE(serverListUi(*list).ctList->topLevelItemCount(), 2);
    QCOMPARE(serverListUi(*list).ctList->topLevelItem(0)->text(0), QStringLiteral("1"));
    QCOMPARE(serverListUi(*list).ctList->topLevelItem(0)->text(1),
             QStringLiteral("KORVEL Demo (dieser Server)"));
    QCOMPARE(serverListUi(*list).ctList->topLevelItem(1)->text(1), QStringLiteral("KORVEL Filiale Bremen"));
    // The stored defaults and the WJ value the login read, locked.
    QCOMPARE(fieldTexts(list), (QStringList{"127.0.0.1", port, "KORVEL", "1", "0", "2026"}));
    // 255 means no entry is chosen; entryAsDefault stores it as such.
    QCOMPARE(list->CurrentId(), 255);
    QVERIFY(locked(list));
    // WJ stays read-only whatever the lock state.
    QVERIFY(serverListUi(*list).BWJ->isReadOnly());
    QCOMPARE(logOf(QStringLiteral("FMServer.Form_Load")), (QStringList{"Start;", "Ende;"}));
}

void TestFMServer::listFailureKeepsTheWindowOpen()
{
    ReadStoredSettings(false);
    // The list query fails with number 7002, while reading the settings before it succeeded.
    QVERIFY(m_server->setFault(FaultSpec::fail(QStringLiteral("KV.KassaSW"), QStringLiteral("ConnStrg"), 7002,
                                               QStringLiteral("Liste gesperrt"))));
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    FMServer *list = m_windows->serverList();
    list->ensureLoaded();
    // The box appears during ensureLoaded, not when the window is shown.
    QVERIFY(m_dialogs->messages.at(0).text.startsWith(QStringLiteral("Vorgang: FMServer.Form_Load.\r\n")));
    QCOMPARE(serverListUi(*list).ctList->topLevelItemCount(), 0);
    // The end entry records the failure.
    QCOMPARE(logOf(QStringLiteral("FMServer.Form_Load")), (QStringList{"Start;", "Ende mit Fehler;"}));
    // The fields keep what the login wrote into them.
    QCOMPARE(serverListUi(*list).BPORT->text(), QString::number(m_server->port()));
}

void TestFMServer::choosingAnEntry_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<int>("currentId");
    QTest::addColumn<bool>("refused");
    QTest::addRow("this server") << 0 << QStringList{"127.0.0.1", "%PORT%", "KORVEL", "1", "0", "2026"} << 1
                                 << false;
    QTest::addRow("branch Bremen") << 1 << QStringList{"10.20.30.40", "1972", "KORVEL", "1", "2", "2026"} << 2
                                   << false;
    // Beyond the one byte of CurrentId: nothing changes.
    QTest::addRow("id above 254") << 2 << QStringList{"127.0.0.1", "%PORT%", "KORVEL", "1", "0", "2026"}
                                  << 255 << true;
}

void TestFMServer::choosingAnEntry()
{
    QFETCH(int, row);
    QFETCH(QStringList, fields);
    QFETCH(int, currentId);
    QFETCH(bool, refused);
    // The test server's port is known only at run time, so %PORT% in the expected fields is
    // replaced by it.
    fields.replaceInStrings(QStringLiteral("%PORT%"), QString::number(m_server->port()));
    // Adds entry 300, which becomes row 2.
    m_server->sql(QStringLiteral("INSERT INTO kassasw VALUES (300, 'Zu gross', '9', '9', '10.9.9.9', '1973', "
                                 "'KORVEL', '0', 0)"));
    FMServer *list = loadedList();
    QCOMPARE(serverListUi(*list).ctList->topLevelItemCount(), 3);
    const qint64 seq = m_server->lastAuditSeq();
    // Only the refused row raises an error box.
    if (refused)
        m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    clickRow(list, row);
    // A refused row leaves the fields and the CurrentId of 255 from the load.
    QCOMPARE(fieldTexts(list), fields);
    QCOMPARE(list->CurrentId(), currentId);
    // The session's copy of the fields follows what the window shows.
    QCOMPARE(session().serverFields.BSERVERIP, fields.at(0));
    if (refused) {
        // The report names the step and carries number 6.
        QVERIFY2(m_dialogs->messages.at(0).text.startsWith(QStringLiteral(
                     "Vorgang: FMServer.ctList_Click Lade Verbindungsdaten.\r\n\r\nFehler: 6\r\n")),
                 qPrintable(m_dialogs->messages.at(0).text));
        QCOMPARE(logOf(QStringLiteral("FMServer.ctList_Click")), (QStringList{"Start;", "Ende mit Fehler;"}));
        // Refused before the entry was read.
        QVERIFY(!auditLines(m_server->audit(seq)).contains(QStringLiteral("open KV.KassaSW 300")));
    } else {
        QCOMPARE(logOf(QStringLiteral("FMServer.ctList_Click")), (QStringList{"Start;", "Ende;"}));
    }
}

void TestFMServer::entryAsDefault_data()
{
    QTest::addColumn<int>("leftRow");    // -1: no left click
    QTest::addColumn<int>("rightRow");   // -1: right click below the rows; row 2 has id 300
    QTest::addColumn<bool>("loadFails"); // the right-clicked row cannot be loaded
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("branch");
    // Row 1 holds entry 2, whose branch is 2.
    QTest::addRow("chosen entry") << 1 << -1 << false << "2"
                                  << "2";
    // With no row chosen, the stored entry is 255 and the branch is the stored 0.
    QTest::addRow("nothing chosen") << -1 << -1 << false << "255"
                                    << "0";
    // The row the right button selects is the one stored, not the one loaded before.
    QTest::addRow("right click on another row") << 0 << 1 << false << "2"
                                                << "2";
    // The right button alone chooses row 0, entry 1.
    QTest::addRow("right click on a row only") << -1 << 0 << false << "1"
                                               << "0";
    // A row that cannot be loaded: the menu still opens and stores what the fields
    // show, and the highlight goes back to that entry.
    QTest::addRow("right click on an id above 254") << 1 << 2 << false << "2"
                                                    << "2";
    // Entry 2 cannot be loaded, so entry 1, chosen before, is what gets stored.
    QTest::addRow("right click, load fails") << 0 << 1 << true << "1"
                                             << "0";
    QTest::addRow("right click, load fails, nothing chosen") << -1 << 1 << true << "255"
                                                             << "0";
}

void TestFMServer::entryAsDefault()
{
    QFETCH(int, leftRow);
    QFETCH(int, rightRow);
    QFETCH(bool, loadFails);
    QFETCH(QString, entry);
    QFETCH(QString, branch);
    m_server->sql(QStringLiteral("INSERT INTO kassasw VALUES (300, 'Zu gross', '9', '9', '10.9.9.9', '1973', "
                                 "'KORVEL', '0', 0)"));
    // No stored server entry, so the login dialog starts with KeinDefaultEintrag raised.
    storeConnection(*m_server, QString());
    FMServer *list = loadedList();
    QVERIFY(m_windows->loginDialog()->KeinDefaultEintrag);
    if (leftRow >= 0)
        clickRow(list, leftRow);
    // Refused when the server rejects opening the entry, or when the row is id 300.
    const bool refused = loadFails || rightRow == 2;
    if (loadFails) {
        // The server refuses to open any KV.KassaSW entry, with number 7004.
        FaultSpec refuseOpen;
        refuseOpen.className = QStringLiteral("KV.KassaSW");
        refuseOpen.op = QStringLiteral("open");
        refuseOpen.number = 7004;
        refuseOpen.text = QStringLiteral("Eintrag gesperrt");
        QVERIFY(m_server->setFault(refuseOpen));
    }
    if (refused)
        m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));

    // The right button opens the menu, with or without a chosen row; as on the
    // screen, its press selects the row under it first.
    QTreeWidget *tree = serverListUi(*list).ctList;
    const QRect last = tree->visualItemRect(tree->topLevelItem(tree->topLevelItemCount() - 1));
    // For rightRow -1 the click lands 10 pixels below the last row, at x 5.
    const QPoint at = rightRow >= 0 ? tree->visualItemRect(tree->topLevelItem(rightRow)).center()
                                    : QPoint(5, last.bottom() + 10);
    // The point below the rows must still lie inside the viewport, or the press would miss the
    // list.
    QVERIFY(tree->viewport()->rect().contains(at));
    // QTest's press selects the row under it but sends no context menu event, so one is sent by
    // hand at the same point.
    QTest::mousePress(tree->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree->viewport(), &click);
    QTRY_VERIFY(serverListUi(*list).HRechts->isVisible());
    QCOMPARE(serverListUi(*list).HRechts->actions().value(0)->text(), QStringLiteral("Eintrag als Standard"));
    // Triggers the menu's only action, then closes the menu that stays open in the test.
    serverListUi(*list).mRechts->trigger();
    serverListUi(*list).HRechts->hide();

    using namespace LoginSettingsKeys;
    auto stored = [](const QString &key) { return SettingsStore::read(App, Section, key); };
    QCOMPARE(stored(ServerObjekt), entry);
    // The branch stored is the branch field's text, and the other keys match what the fields show.
    QCOMPARE(stored(Filiale), branch);
    QCOMPARE(stored(Firma), serverListUi(*list).BFIRMA->text());
    QCOMPARE(stored(Server), serverListUi(*list).BSERVERIP->text());
    QCOMPARE(stored(Port), serverListUi(*list).BPORT->text());
    QCOMPARE(stored(Namespace), serverListUi(*list).BNAMESPACE->text());
    QVERIFY(!m_windows->loginDialog()->KeinDefaultEintrag);
    QCOMPARE(logOf(QStringLiteral("FMServer.Sichern")), (QStringList{"Start;", "Ende;"}));
    // Index 0 is the action Eintrag als Standard.
    QCOMPARE(logOf(QStringLiteral("FMServer.mRechts_Click")), (QStringList{"Start;0", "Ende;"}));
    QCOMPARE(logOf(QStringLiteral("FMServer.ctList_MouseDown")), (QStringList{"Start;", "Ende;"}));
    // CurrentId ends at the stored entry, also after a refused load.
    QCOMPARE(list->CurrentId(), entry.toInt());
    if (refused) {
        QVERIFY(m_dialogs->messages.at(0).text.startsWith(
            QStringLiteral("Vorgang: FMServer.ctList_Click Lade Verbindungsdaten.\r\n")));
    }
    // What looks chosen is what was stored.
    if (entry == QLatin1String("255")) {
        // With 255 stored, nothing may look selected.
        QVERIFY(tree->selectedItems().isEmpty());
    } else {
        QCOMPARE(tree->selectedItems().size(), 1);
        QCOMPARE(tree->selectedItems().first()->text(0), entry);
    }
}

void TestFMServer::defaultRefusesCompanyOrBranchThatIsNoNumber_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addRow("company") << "BFIRMA"
                             << "1a"
                             << "Die Firma „1a“ ist keine Nummer.";
    QTest::addRow("branch") << "BFIL"
                            << " 2"
                            << "Die Filiale „ 2“ ist keine Nummer.";
}

void TestFMServer::defaultRefusesCompanyOrBranchThatIsNoNumber()
{
    // While the field is being edited, what it shows is what would be stored: refused,
    // naming the field, and nothing is stored.
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    // Starts without a stored server entry, so a refusal shows as nothing stored at all.
    storeConnection(*m_server, QString());
    FMServer *list = loadedList();
    // Row 1 loads entry 2 with branch 2.
    clickRow(list, 1);
    m_dialogs->expectMessage(MessageResult::Yes, QStringLiteral("Anmeldung an Caché"));
    QTest::mouseClick(serverListUi(*list).BUEdit, Qt::LeftButton);
    auto *edit = list->findChild<QLineEdit *>(field);
    retype(edit, text);

    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL Server"));
    serverListUi(*list).mRechts->trigger();
    // The second box is the refusal. The first answered the question to allow changes.
    QVERIFY2(m_dialogs->messages.at(1).text.startsWith(message), qPrintable(m_dialogs->messages.at(1).text));
    using namespace LoginSettingsKeys;
    // Every settings key keeps what storeConnection wrote, and the no-default flag stays raised.
    QCOMPARE(SettingsStore::read(App, Section, ServerObjekt), QString());
    QCOMPARE(SettingsStore::read(App, Section, Firma), QStringLiteral("1"));
    QCOMPARE(SettingsStore::read(App, Section, Filiale), QStringLiteral("0"));
    QVERIFY(m_windows->loginDialog()->KeinDefaultEintrag);
    // The refusal text is logged after the failure entry.
    QCOMPARE(logOf(QStringLiteral("FMServer.Sichern")).last(), QStringLiteral("Ende mit Fehler;") + message);
    // Still editing, the field to correct has the focus.
    QVERIFY(unlocked(list));
    QVERIFY(edit->hasFocus());
}

void TestFMServer::otherMenuIndexIsLogged()
{
    // The window is not loaded; the handler is called directly with an index that has no menu
    // entry.
    FMServer *list = m_windows->serverList();
    list->mRechts_Click(3);
    QCOMPARE(logOf(QStringLiteral("FMServer.mRechts_Click")),
             (QStringList{"Start;3", "Programmierter Fehler Case;3", "Ende;"}));
    // Nothing stored.
    QCOMPARE(SettingsStore::read(LoginSettingsKeys::App, LoginSettingsKeys::Section,
                                 LoginSettingsKeys::ServerObjekt),
             QStringLiteral("1"));
}

void TestFMServer::refusingToEditKeepsTheFieldsLocked()
{
    FMServer *list = loadedList();
    m_dialogs->expectMessage(MessageResult::No, QStringLiteral("Anmeldung an Caché"));
    QTest::mouseClick(serverListUi(*list).BUEdit, Qt::LeftButton);
    // Pressing the checkable button asks first, with Yes and No.
    QCOMPARE(m_dialogs->messages.at(0).text, QStringLiteral("Änderungen erlauben?"));
    QCOMPARE(m_dialogs->messages.at(0).buttons, MessageButtons::YesNo);
    QVERIFY(locked(list));
    // Declining also unchecks the button again.
    QVERIFY(!serverListUi(*list).BUEdit->isChecked());

    // The next press asks again.
    m_dialogs->expectMessage(MessageResult::Yes, QStringLiteral("Anmeldung an Caché"));
    QTest::mouseClick(serverListUi(*list).BUEdit, Qt::LeftButton);
    QCOMPARE(m_dialogs->messages.at(1).text, QStringLiteral("Änderungen erlauben?"));
    // Allowing unlocks the connection fields but not WJ.
    QVERIFY(unlocked(list));
    QVERIFY(serverListUi(*list).BWJ->isReadOnly());
    QCOMPARE(logOf(QStringLiteral("FMServer.BUEdit_Click")),
             (QStringList{"Start;", "Ende;", "Start;", "Ende;"}));
}

void TestFMServer::editing_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("fault");
    QTest::addColumn<QString>("report");       // title of the box after "Änderungen sichern?"
    QTest::addColumn<QString>("serverBranch"); // entry 1's branch on the server afterwards
    QTest::addColumn<QString>("sessionBranch");
    QTest::addColumn<QString>("lastLog");
    QTest::addColumn<bool>("loggedIn"); // ADM, of the administration, has logged in before
    // Not saved: the branch stays 0 on the server and in the session.
    QTest::addRow("not saved") << 0 << false << false << ""
                               << "0"
                               << "0"
                               << "Ende;" << false;
    // Saved after a login: the server's entry 1 and the session both get branch 7.
    QTest::addRow("saved") << 0 << true << false << ""
                           << "7"
                           << "7"
                           << "Ende;" << true;
    // The server refuses the save with number 7003.
    QTest::addRow("save fails") << 0 << true << true << "Caché Zugriffsfehler"
                                << "0"
                                << "0"
                                << "Ende mit Fehler;" << true;
    // With no entry chosen, saving brings a box titled like the login, and nothing reaches the
    // server.
    QTest::addRow("no entry chosen") << -1 << true << false << "Anmeldung an Caché"
                                     << "0"
                                     << "0"
                                     << "Ende;" << true;
    // Saving an entry tells every workstation where to connect: only after a login.
    QTest::addRow("saved before login") << 0 << true << false << "Caché Zugriffsfehler"
                                        << "0"
                                        << "0"
                                        << "Ende mit Fehler;" << false;
}

void TestFMServer::editing()
{
    QFETCH(int, row);
    QFETCH(bool, save);
    QFETCH(bool, fault);
    QFETCH(QString, report);
    QFETCH(QString, serverBranch);
    QFETCH(QString, sessionBranch);
    QFETCH(QString, lastLog);
    QFETCH(bool, loggedIn);
    using namespace LoginSettingsKeys;
    // Read first, to show that editing never changes the stored default branch.
    const QString storedBefore = SettingsStore::read(App, Section, Filiale);
    FMServer *list = loadedList();
    // Clears earlier login tickets before the case decides whether to log in.
    CacheFactory::forgetLoginTickets();
    if (loggedIn) {
        // Logs in with the administration's password, then names the session user ADM.
        QVERIFY(logInOnce(m_server->connectionString(), QStringLiteral("verwaltung")));
        session().SessionUser = QStringLiteral("ADM");
    }
    if (row >= 0)
        clickRow(list, row);
    if (fault) {
        FaultSpec refuseSave;
        refuseSave.className = QStringLiteral("KV.KassaSW");
        refuseSave.op = QStringLiteral("save");
        refuseSave.number = 7003;
        refuseSave.text = QStringLiteral("Eintrag gesperrt");
        QVERIFY(m_server->setFault(refuseSave));
    }

    m_dialogs->expectMessage(MessageResult::Yes, QStringLiteral("Anmeldung an Caché"));
    QTest::mouseClick(serverListUi(*list).BUEdit, Qt::LeftButton);
    retype(serverListUi(*list).BFIL, QStringLiteral("7"));
    // Typing updates the session's copy of the field at once, before anything is saved.
    QCOMPARE(session().serverFields.BFIL, QStringLiteral("7"));

    // Audit entries after this number come from the second press only.
    const qint64 seq = m_server->lastAuditSeq();
    // The answer to the question whether to save, then the report box if this row expects one.
    m_dialogs->expectMessage(save ? MessageResult::Yes : MessageResult::No,
                             QStringLiteral("Anmeldung an Caché"));
    if (!report.isEmpty())
        m_dialogs->expectMessage(MessageResult::Ok, report);
    QTest::mouseClick(serverListUi(*list).BUEdit, Qt::LeftButton);
    QCOMPARE(m_dialogs->messages.at(1).text,
             QStringLiteral("Änderungen sichern?\r\nDer Eintrag wird am Standardserver gespeichert"));
    // A refused save or a save without login brings an error report. It mentions missing login
    // exactly when nobody has logged in.
    if (fault || (save && !loggedIn)) {
        QVERIFY(m_dialogs->messages.at(2).text.startsWith(
            QStringLiteral("Vorgang: FMServer.BUEdit_Click Sichern Verbindungsdaten.\r\n")));
        QCOMPARE(m_dialogs->messages.at(2).text.contains(QStringLiteral("Nicht angemeldet")), !loggedIn);
    }

    // Locked in every case; what was typed stays in the field.
    QVERIFY(locked(list));
    QVERIFY(!serverListUi(*list).BUEdit->isChecked());
    QCOMPARE(serverListUi(*list).BFIL->text(), QStringLiteral("7"));
    // The server's entry 1 keeps branch 0 unless the save went through.
    QCOMPARE(m_server->sql(QStringLiteral("SELECT fil FROM kassasw WHERE id = 1")).value(0).value(0),
             serverBranch);
    QCOMPARE(session().SessionBranch, sessionBranch);
    QCOMPARE(logOf(QStringLiteral("FMServer.BUEdit_Click")).last(), lastLog);
    // The stored default is the login's business, never the editor's.
    QCOMPARE(SettingsStore::read(App, Section, Filiale), storedBefore);
    const QStringList calls = auditLines(m_server->audit(seq));
    // Before a login no save may be sent. After a login, a chosen entry is opened, its FIL set and
    // saved, in that order. In the remaining fault-free cases no save appears at all.
    if (save && row >= 0 && !fault && !loggedIn)
        QVERIFY2(!calls.contains(QStringLiteral("save KV.KassaSW")), qPrintable(calls.join(", ")));
    else if (save && row >= 0 && !fault)
        QVERIFY2(
            missingInOrder(calls, {"open KV.KassaSW 1", "set KV.KassaSW.FIL", "save KV.KassaSW"}).isEmpty(),
            qPrintable(
                missingInOrder(calls, {"open KV.KassaSW 1", "set KV.KassaSW.FIL", "save KV.KassaSW"})));
    else if (!fault && (loggedIn || !save))
        QVERIFY2(!calls.join(QLatin1Char('\n')).contains(QStringLiteral("save")),
                 qPrintable(calls.join(", ")));
}

void TestFMServer::badInputStaysInEditing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    // Each row breaks one field in a way the save check refuses.
    QTest::addRow("company not a number") << "BFIRMA"
                                          << "1x";
    QTest::addRow("branch empty") << "BFIL"
                                  << "";
    // 70000 lies above the largest TCP port, 65535.
    QTest::addRow("port out of range") << "BPORT"
                                       << "70000";
    QTest::addRow("no server") << "BSERVERIP"
                               << "";
}

void TestFMServer::badInputStaysInEditing()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    FMServer *list = loadedList();
    m_dialogs->expectMessage(MessageResult::Yes, QStringLiteral("Anmeldung an Caché"));
    QTest::mouseClick(serverListUi(*list).BUEdit, Qt::LeftButton);
    auto *edit = list->findChild<QLineEdit *>(field);
    QVERIFY(edit);
    retype(edit, text);
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL Server"));
    QTest::mouseClick(serverListUi(*list).BUEdit, Qt::LeftButton);
    // The box ends by asking for a correction.
    QVERIFY(m_dialogs->messages.at(1).text.endsWith(QStringLiteral("Bitte korrigieren Sie die Eingabe.")));
    QVERIFY(unlocked(list));
    // The window stays in editing mode with the field unlocked, the typed text kept and the focus
    // on that field.
    QVERIFY(serverListUi(*list).BUEdit->isChecked());
    QCOMPARE(edit->text(), text);
    QVERIFY(edit->hasFocus());
}

void TestFMServer::timers()
{
    FMServer *list = loadedList();
    // Loading configures both timers but starts neither.
    QVERIFY(!serverListUi(*list).Lock->isActive());
    QVERIFY(!serverListUi(*list).ArchivLock->isActive());
    QCOMPARE(serverListUi(*list).Lock->interval(), 60 * 1000);
    QCOMPARE(serverListUi(*list).ArchivLock->interval(), 30 * 1000);
    QVERIFY(session().MainConnection->IsConnected());
    // Called directly instead of waiting 60 seconds; it drops the main connection.
    list->Lock_Timer();
    QVERIFY(!session().MainConnection->IsConnected());
    // Called directly as well; here it only logs.
    list->ArchivLock_Timer();
    QCOMPARE(logOf(QStringLiteral("FMServer.Lock_Timer")), QStringList{"Start/Ende;"});
    QCOMPARE(logOf(QStringLiteral("FMServer.ArchivLock_Timer")), QStringList{"Start/Ende;"});
}

void TestFMServer::correctionsAfterFailedConnects()
{
    // The stored port is wrong; after three attempts the list shows it and the user
    // corrects it, and the next attempt goes to the corrected server.
    using namespace LoginSettingsKeys;
    // The closed probe port makes every connection attempt fail.
    SettingsStore::write(App, Section, Port, QString::number(closedPort()));
    const QString wrongPort = SettingsStore::read(App, Section, Port);
    const QString rightPort = QString::number(m_server->port());
    // First the report after the failed attempts, then the server list showing the wrong port.
    // Inside the list, Yes allows editing, the port is retyped, No declines saving the entry on
    // the server, and the list is left.
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché"))
        .expectModal(
            [&](QWidget *w) {
                auto *list = static_cast<FMServer *>(w);
                QCOMPARE(serverListUi(*list).BPORT->text(), wrongPort);
                // Queued while the list is open: the answer to allowing changes, then the answer
                // to saving.
                m_dialogs->expectMessage(MessageResult::Yes).expectMessage(MessageResult::No);
                QTest::mouseClick(serverListUi(*list).BUEdit, Qt::LeftButton);
                retype(serverListUi(*list).BPORT, rightPort);
                QTest::mouseClick(serverListUi(*list).BUEdit, Qt::LeftButton);
                QTest::mouseClick(serverListUi(*list).BUZurueck, Qt::LeftButton);
            },
            QStringLiteral("FMServer"));
    // Only the connection is read, and it ends only after the corrected attempt has connected.
    ReadStoredSettings(true);
    QVERIFY(!ProcessExit::terminated());
    QVERIFY(session().MainConnection->IsConnected());
    QCOMPARE(session().SessionPort, rightPort);
    // WJ is known once the corrected attempt has connected.
    QCOMPARE(session().SessionWJ, QStringLiteral("2026"));
}

QTEST_MAIN(TestFMServer)
#include "TestFMServer.moc"
