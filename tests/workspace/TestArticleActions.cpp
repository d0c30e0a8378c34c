/*
 * Drives the start window's article buttons against a real test server and checks, through the
 * server's audit log, which Tarvok.Main method each button calls, with which arguments and under
 * which user. init builds a fresh window for each test, fills its printer and label-type lists as
 * start-up would and records the last audit sequence, so each test counts only its own calls.
 * Scripted dialogs stand in for message boxes and the question dialog; each test announces the
 * boxes it expects before clicking, and cleanup fails when an announced box never appeared.
 * Further checks cover the reply going either into a box or into the capture text, the busy
 * counter returning to zero, and a failing call leaving the capture text untouched.
 */
#include "OrderTestSupport.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"
#include "TestSession.h"
#include "WindowControls.h"

#include "platform/ProcessExit.h"
#include "session/Connection.h"
#include "session/LoginWindows.h"
#include "session/SessionValues.h"
#include "workspace/FMStart.h"
#include "workspace/frmFrage.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

class TestArticleActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void roadOfOneScan();
    void shiftEnterReachesTheServerAsALineBreak();
    void actions_data();
    void actions();
    void labelChoicesReachTheServer_data();
    void labelChoicesReachTheServer();
    void replyReplacesTheCaptureText();
    void emptyReplyDisablesTheButtons();
    void activeFlagAskedThenShownLater();
    void cancelledActiveFlagSendsNothing();
    void failingMethodKeepsTheCaptureText_data();
    void failingMethodKeepsTheCaptureText();

private:
    // Returns the 13-digit EAN of firm 1's article at the given position in article-number order,
    // or an empty string when no article sits at that position.
    QString ean(int row);

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<FMStart> m_window;
    // Audit sequence reached at the end of init; passed to OrderTest::calls as the starting point
    // so calls made by earlier tests are not counted.
    qint64 m_seq = 0;
};

void TestArticleActions::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QVERIFY(logInOnce(m_server->connectionString()));
}

void TestArticleActions::init()
{
    // Without this, a fault set by failingMethodKeepsTheCaptureText would still be active in the
    // next test.
    m_server->clearFaults();
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    resetSession();
    SessionValues &s = session();
    pointSessionAtPort(m_server->port());
    s.SessionUser = QStringLiteral("MUS");
    s.SessionUserDisplay = QStringLiteral("MUS|Max Mustermann");
    s.SessionLocation = QStringLiteral("02");
    m_window = std::make_unique<FMStart>();
    // The lists as the start-up fills them.
    ui(*m_window).li_drucker->addItems({QStringLiteral("PR-KASSE-1"), QStringLiteral("PR-LAGER")});
    // The label-type entries decide the fourth argument: row 0 " Keine Vorgabe" sends an empty
    // code, row 1 "5 Preisetikett" sends "5", as labelChoicesReachTheServer checks.
    ui(*m_window).li_art->addItems({QStringLiteral(" Keine Vorgabe"), QStringLiteral("5 Preisetikett")});
    m_window->show();
    // The window is made active so that the simulated key clicks reach Text1.
    QApplication::setActiveWindow(m_window.get());
    m_seq = m_server->lastAuditSeq();
}

void TestArticleActions::cleanup()
{
    // The window is destroyed first, while the connection and session it was built with still
    // exist.
    m_window.reset();
    Disconnect();
    resetSession();
    // Every announced box or dialog must have been used up; a leftover means the window never
    // showed something the test expected.
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
}

QString TestArticleActions::ean(int row)
{
    const QList<QStringList> rows = m_server->sql(
        QStringLiteral(
            "SELECT ean FROM artikel WHERE firma = '1' AND length(ean) = 13 ORDER BY nummer LIMIT 1 "
            "OFFSET ?"),
        {row});
    return rows.isEmpty() ? QString() : rows.first().value(0);
}

void TestArticleActions::roadOfOneScan()
{
    const QString code = ean(0);
    QVERIFY(!code.isEmpty());
    ui(*m_window).li_drucker->setCurrentIndex(0);
    ui(*m_window).li_art->setCurrentIndex(0);

    QTest::keyClicks(ui(*m_window).Text1, code);
    QTest::keyClick(ui(*m_window).Text1, Qt::Key_Return);
    // Typing an EAN and Return into Text1 is enough to enable BUArtikel.
    QVERIFY(ui(*m_window).BUArtikel->isEnabled());

    // Announced before the click, because the box appears while the click is still being handled;
    // the title is what identifies it.
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    QTest::mouseClick(ui(*m_window).BUArtikel, Qt::LeftButton);

    const QList<AuditEntry> calls = OrderTest::calls(*m_server, m_seq, QStringLiteral("Tarvok.Main"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).member, QStringLiteral("ArtikelEtikett"));
    // Firm "1", the typed line completed with ";1" and CRLF, the first printer, and an empty label
    // code because row 0 is chosen.
    QCOMPARE(calls.at(0).arguments, (QStringList{QStringLiteral("1"), code + QStringLiteral(";1\r\n"),
                                                 QStringLiteral("PR-KASSE-1"), QString()}));
    QCOMPARE(calls.at(0).user, QStringLiteral("MUS"));
    // The box shows the server's reply text unchanged.
    QCOMPARE(m_dialogs->messages.at(0).text, calls.at(0).answer);
    QCOMPARE(m_dialogs->messages.at(0).icon, MessageIcon::Information);
    QVERIFY2(m_dialogs->messages.at(0).text.startsWith(QStringLiteral("Druckauftrag")),
             qPrintable(m_dialogs->messages.at(0).text));
    // The label job is on the server with its line.
    const QList<QStringList> lines = m_server->sql(
        QStringLiteral("SELECT d.drucker, z.anzahl FROM druckauftrag d JOIN druckzeile z ON z.auftrag = d.nr "
                       "ORDER BY d.nr DESC LIMIT 1"));
    QCOMPARE(lines, (QList<QStringList>{{QStringLiteral("PR-KASSE-1"), QStringLiteral("1")}}));
    // BusyCount back at 0 shows the busy bracket around the call was closed again.
    QCOMPARE(session().BusyCount, 0);
}

void TestArticleActions::shiftEnterReachesTheServerAsALineBreak()
{
    const QString first = ean(0);
    const QString second = ean(1);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    ui(*m_window).li_drucker->setCurrentIndex(0);
    QTest::keyClicks(ui(*m_window).Text1, first);
    // Shift+Return is sent between the two EANs; the argument checked below shows it reaches the
    // server as the same ";1\r\n" line end a plain Return gives.
    QTest::keyClick(ui(*m_window).Text1, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(ui(*m_window).Text1, second);
    QTest::keyClick(ui(*m_window).Text1, Qt::Key_Return);

    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    QTest::mouseClick(ui(*m_window).BUArtikel, Qt::LeftButton);
    const QList<AuditEntry> calls = OrderTest::calls(*m_server, m_seq, QStringLiteral("Tarvok.Main"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).arguments.value(1),
             first + QStringLiteral(";1\r\n") + second + QStringLiteral(";1\r\n"));
    // The server printed two labels, one per line the user saw.
    const QList<QStringList> lines = m_server->sql(
        QStringLiteral("SELECT count(*) FROM druckzeile WHERE auftrag = (SELECT max(nr) FROM druckauftrag)"));
    QCOMPARE(lines, (QList<QStringList>{{QStringLiteral("2")}}));
}

void TestArticleActions::actions_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("method");
    // 4 means printer and label code follow firm and capture; 2 means only firm and capture are
    // sent.
    QTest::addColumn<int>("argumentCount");
    QTest::addColumn<QString>("title"); // empty: the reply replaces the capture text
    QTest::addRow("Artikeletiketten") << "BUArtikel"
                                      << "ArtikelEtikett" << 4 << "KORVEL MDE-Gerät";
    QTest::addRow("Regaletiketten") << "BURegal"
                                    << "RegalEtikett" << 4 << "KORVEL MDE-Gerät";
    QTest::addRow("Artikel aktivieren") << "BUAkt"
                                        << "ArtikelAktivieren" << 2 << "KORVEL MDE-Gerät";
    QTest::addRow("Artikel deaktivieren") << "BUDeakt"
                                          << "ArtikelDeaktivieren" << 2 << "KORVEL MDE-Gerät";
    QTest::addRow("VozoDuzoz") << "BUVozoDuzoz"
                               << "VozoDuzoz" << 2 << "KORVL MDE-Gerät";
    // Rows with an empty title expect no box: the reply replaces the capture text instead.
    QTest::addRow("Regalplatz") << "BU_REGPL"
                                << "ArtikelRegal" << 2 << "";
    QTest::addRow("Testen") << "BUTest"
                            << "EANTest" << 2 << "";
}

void TestArticleActions::actions()
{
    QFETCH(QString, button);
    QFETCH(QString, method);
    QFETCH(int, argumentCount);
    QFETCH(QString, title);
    // Two lines with quantities 2 and 1, so several lines travel in one call.
    const QString capture = ean(1) + QStringLiteral(";2\r\n") + ean(2) + QStringLiteral(";1\r\n");
    m_window->setCaptureText(capture);
    // Row 1 of each list picks "PR-LAGER" and "5 Preisetikett", which is why four-argument methods
    // expect "PR-LAGER" and "5".
    ui(*m_window).li_drucker->setCurrentIndex(1);
    ui(*m_window).li_art->setCurrentIndex(1);
    if (!title.isEmpty())
        m_dialogs->expectMessage(MessageResult::Ok, title);
    QTest::mouseClick(m_window->findChild<QPushButton *>(button), Qt::LeftButton);

    const QList<AuditEntry> calls = OrderTest::calls(*m_server, m_seq, QStringLiteral("Tarvok.Main"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).member, method);
    QStringList expected{QStringLiteral("1"), capture};
    if (argumentCount == 4)
        expected << QStringLiteral("PR-LAGER") << QStringLiteral("5");
    QCOMPARE(calls.at(0).arguments, expected);
    // For rows without a title, the reply is compared with the capture text; otherwise with the
    // last box shown.
    if (title.isEmpty())
        QCOMPARE(m_window->captureText(), calls.at(0).answer);
    else
        QCOMPARE(m_dialogs->messages.last().text, calls.at(0).answer);
    QCOMPARE(session().BusyCount, 0);
    // The busy bracket leaves the mouse pointer as it is.
    QCOMPARE(m_dialogs->maxWaitCursorDepth, 0);
}

void TestArticleActions::labelChoicesReachTheServer_data()
{
    QTest::addColumn<QStringList>("printers");
    QTest::addColumn<int>("labelRow");
    QTest::addColumn<QString>("printer");
    QTest::addColumn<QString>("code");
    QTest::addRow("no label type chosen") << QStringList{"PR-KASSE-1"} << 0 << "PR-KASSE-1"
                                          << "";
    QTest::addRow("5 Preisetikett") << QStringList{"PR-KASSE-1"} << 1 << "PR-KASSE-1"
                                    << "5";
    // An empty printer list still makes the call, with an empty printer argument.
    QTest::addRow("empty printer list") << QStringList{} << 1 << ""
                                        << "5";
}

void TestArticleActions::labelChoicesReachTheServer()
{
    QFETCH(QStringList, printers);
    QFETCH(int, labelRow);
    QFETCH(QString, printer);
    QFETCH(QString, code);
    // The list is cleared and refilled so the chosen printer comes only from the row's data.
    ui(*m_window).li_drucker->clear();
    ui(*m_window).li_drucker->addItems(printers);
    ui(*m_window).li_art->setCurrentIndex(labelRow);
    // A capture without a trailing line end; only the printer and label code arguments are checked
    // here.
    m_window->setCaptureText(ean(3) + QStringLiteral(";1"));
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    QTest::mouseClick(ui(*m_window).BURegal, Qt::LeftButton);
    const QList<AuditEntry> calls = OrderTest::calls(*m_server, m_seq, QStringLiteral("Tarvok.Main"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).arguments.value(2), printer);
    QCOMPARE(calls.at(0).arguments.value(3), code);
}

void TestArticleActions::replyReplacesTheCaptureText()
{
    m_window->setCaptureText(ean(4) + QStringLiteral(";1\r\nunbekannt;2\r\n"));
    QTest::mouseClick(ui(*m_window).BU_REGPL, Qt::LeftButton);
    const QStringList lines = m_window->captureText().split(QStringLiteral("\r\n"));
    // Each reply line begins with the line sent plus a ';', for the unknown article "unbekannt;2"
    // as well, so the server appends its fields to every line.
    QVERIFY2(lines.value(0).startsWith(ean(4) + QStringLiteral(";1;")), qPrintable(lines.value(0)));
    QVERIFY2(lines.value(1).startsWith(QStringLiteral("unbekannt;2;")), qPrintable(lines.value(1)));
    // A reply that is not empty leaves the action buttons enabled.
    QVERIFY(ui(*m_window).BUArtikel->isEnabled());
}

void TestArticleActions::emptyReplyDisablesTheButtons()
{
    // Only line ends: not empty for the enabling rule, but nothing for the server to answer.
    m_window->setCaptureText(QStringLiteral("\r\n\r\n"));
    QVERIFY(ui(*m_window).BUTest->isEnabled());
    QTest::mouseClick(ui(*m_window).BUTest, Qt::LeftButton);
    // The server answers nothing for line ends alone, so the capture text ends up empty.
    QCOMPARE(m_window->captureText(), QString());
    // The failure message names whichever action button is still enabled.
    for (QPushButton *b : m_window->actionButtons())
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
}

void TestArticleActions::activeFlagAskedThenShownLater()
{
    const QString capture = ean(5) + QStringLiteral(";1\r\n");
    m_window->setCaptureText(capture);
    bool questionShown = false;
    m_dialogs->expectModal(
        [&](QWidget *w) {
            auto *question = qobject_cast<frmFrage *>(w);
            QVERIFY(question);
            questionShown = true;
            QCOMPARE(question->windowTitle(), QStringLiteral("Aktiv Kennzeichen?"));
            QCOMPARE(questionUi(*question).cmbAntwort->currentText(), QStringLiteral("J"));
            // The question offers three answers with "J" preselected.
            QCOMPARE(questionUi(*question).cmbAntwort->count(), 3);
            // Backspace clears the preselected answer, "Z" is typed in its place and Return
            // confirms it.
            QTest::keyClick(questionUi(*question).cmbAntwort, Qt::Key_Backspace);
            QTest::keyClicks(questionUi(*question).cmbAntwort, QStringLiteral("Z"));
            QTest::keyClick(questionUi(*question).cmbAntwort, Qt::Key_Return);
        },
        QStringLiteral("frmFrage"));
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    QTest::mouseClick(ui(*m_window).BUAktivKennzeichen, Qt::LeftButton);

    QVERIFY(questionShown);
    QVERIFY(m_dialogs->messages.isEmpty()); // not while the question is on screen
    const QList<AuditEntry> calls = OrderTest::calls(*m_server, m_seq, QStringLiteral("Tarvok.Main"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).member, QStringLiteral("ArtikelAktivkennzeichen"));
    // The typed answer "Z" goes to the server as the third argument, after firm and capture.
    QCOMPARE(calls.at(0).arguments, (QStringList{QStringLiteral("1"), capture, QStringLiteral("Z")}));
    // The box arrives after the click has returned, so it is awaited with QTRY rather than checked
    // at once.
    QTRY_COMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages.at(0).text, calls.at(0).answer);
    // The window still holds the reply as its pending message after the box was shown.
    QCOMPARE(m_window->pendingMessage(), calls.at(0).answer);
    const QList<QStringList> flag =
        m_server->sql(QStringLiteral("SELECT aktiv FROM artikel WHERE firma = '1' AND ean = ?"), {ean(5)});
    // The server stored "Z" as the article's active flag.
    QCOMPARE(flag, (QList<QStringList>{{QStringLiteral("Z")}}));
    QCOMPARE(session().BusyCount, 0);
    QCOMPARE(m_dialogs->maxWaitCursorDepth, 0);
}

void TestArticleActions::cancelledActiveFlagSendsNothing()
{
    m_window->setCaptureText(ean(5) + QStringLiteral(";1\r\n"));
    m_dialogs->expectModal([](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); },
                           QStringLiteral("frmFrage"));
    QTest::mouseClick(ui(*m_window).BUAktivKennzeichen, Qt::LeftButton);
    // Waits 250 ms so a box shown late would have appeared before the checks that none did and
    // that no call was made.
    QTest::qWait(250);
    QVERIFY(m_dialogs->messages.isEmpty());
    QVERIFY(OrderTest::calls(*m_server, m_seq, QStringLiteral("Tarvok.Main")).isEmpty());
}

void TestArticleActions::failingMethodKeepsTheCaptureText_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("method");
    // Each row names a way the buttons reach the server; the row's method is the one made to fail.
    QTest::addRow("in a busy bracket") << "BUArtikel"
                                       << "ArtikelEtikett";
    QTest::addRow("shown inside the bracket") << "BURegal"
                                              << "RegalEtikett";
    QTest::addRow("connection only") << "BUDeakt"
                                     << "ArtikelDeaktivieren";
    QTest::addRow("reply would replace the text") << "BUTest"
                                                  << "EANTest";
}

void TestArticleActions::failingMethodKeepsTheCaptureText()
{
    QFETCH(QString, button);
    QFETCH(QString, method);
    // Only the chosen method fails, with error 7001 and text "Drucker gestört".
    QVERIFY(m_server->setFault(
        FaultSpec::fail(QStringLiteral("Tarvok.Main"), method, 7001, QStringLiteral("Drucker gestört"))));
    // The capture includes a line with a non-ASCII character, and the test requires it to come
    // back exactly as it was.
    const QString capture = ean(6) + QStringLiteral(";3\r\nKäse;1\r\n");
    m_window->setCaptureText(capture);
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    QTest::mouseClick(m_window->findChild<QPushButton *>(button), Qt::LeftButton);
    const QString box = m_dialogs->messages.last().text;
    // For BUArtikel the box starts "Vorgang: FMStart.BUArtikel_Click ArtikelEtikett." followed by
    // a blank line, "Fehler: 7001" and the server's text.
    QVERIFY2(
        box.startsWith(QStringLiteral("Vorgang: FMStart.%1_Click %2.\r\n\r\nFehler: 7001\r\nDrucker gestört")
                           .arg(button.chopped(0), method)),
        qPrintable(box));
    QCOMPARE(m_window->captureText(), capture);
    QCOMPARE(session().BusyCount, 0);
    // No wait cursor is left set after the error.
    QCOMPARE(m_dialogs->waitCursorDepth, 0);

    // The next action works again.
    m_server->clearFaults();
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    // With the fault cleared, another button's call runs and leaves the busy counter at zero.
    QTest::mouseClick(ui(*m_window).BUAkt, Qt::LeftButton);
    QCOMPARE(session().BusyCount, 0);
}

QTEST_MAIN(TestArticleActions)
#include "TestArticleActions.moc"
