// Server work as the user lives it, against a real korvel-server: the window stays
// alive and takes no other input while it waits, Abbrechen ends a wait, every failure
// ends its busy bracket once with one report, a job without its context is dropped,
// and Ende unloads every window.

#include "OrderTestSupport.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestServer.h"

#include "login/FMPass.h"
#include "login/FMServer.h"
#include "orders/FMAcods.h"
#include "orders/FMAuftrag.h"
#include "orders/FMBestell.h"
#include "orders/FMLnrsu.h"
#include "platform/ProcessExit.h"
#include "platform/QtWaitDisplay.h"
#include "platform/SettingsStore.h"
#include "session/Connection.h"
#include "session/MCommand.h"
#include "session/RecoveryFile.h"
#include "session/SessionValues.h"
#include "session/UserLogin.h"
#include "ui/VelmStandard.h"
#include "workspace/FMStart.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

using namespace OrderTest;

namespace {

// Capture text given to the windows under test: two CRLF-terminated lines, each a number and a
// count separated by a semicolon. endUnloadsEveryWindow compares the recovery file against it byte
// for byte.
const QString kCapture = QStringLiteral("10001;2\r\n10002;1\r\n");
const QString kErrorTitle = QStringLiteral("Caché Zugriffsfehler");

// A server that never answers a connect: a listening socket with backlog 0 that never
// accepts, filled by one connection, so every further connect hangs.
class SilentEndpoint
{
public:
    // Closes only what open() got as far as creating, since a descriptor that was never opened
    // stays -1.
    ~SilentEndpoint()
    {
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_listener >= 0)
            ::close(m_listener);
    }

    // Binding to port 0 on loopback lets the kernel choose a free port, which getsockname reads
    // back. m_port is set only when all four listener steps succeed. The filler's connect then
    // takes the single backlog slot.
    bool open()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // Short-circuit evaluation keeps the order: no bind on a failed socket, and getsockname
        // fills address with the chosen port only after listen succeeded.
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        // The filler connect completes against the backlog without any accept. It stays open for
        // the object's lifetime so that the queue stays full.
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        return m_filler >= 0 &&
               ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }

    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

// Exact title match. An empty list gives 0, so a report that never appeared fails the caller's
// comparison with 1.
int countTitled(const QList<ScriptedDialogs::Shown> &shown, const QString &title)
{
    int n = 0;
    for (const ScriptedDialogs::Shown &box : shown)
        n += box.title == title ? 1 : 0;
    return n;
}

// A window with a button, a ticking timer and clicks counted: what the user would try
// while the program waits.
struct BusyUser
{
    // Declared before button, because button's initializer takes &window and members are built in
    // declaration order. The button is parented to the window and is deleted with it.
    QWidget window;
    QPushButton *button = new QPushButton(QStringLiteral("Los"), &window);
    QTimer timer;
    // ticks counts 50 ms timer firings, so it measures how long the event loop kept running during
    // a wait. clicks counts every button activation, which must stay 0 while input is held back.
    int ticks = 0;
    int clicks = 0;

    BusyUser()
    {
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(50);
        window.show();
        // Makes the window active so key clicks reach it as they would for a user working in it.
        QApplication::setActiveWindow(&window);
    }

    // Tries four routes in turn: a click on the widget, a click through the window handle at the
    // button's centre, Space, and Return with focus on the button. Any route that gets through
    // raises clicks.
    void tryInput()
    {
        QTest::mouseClick(button, Qt::LeftButton);
        // As the window system delivers a click: to the window first, then the widget.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                          button->mapTo(&window, button->rect().center()));
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyClick(button, Qt::Key_Return);
    }
};

} // namespace

class TestServerWork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void silentServerKeepsTheWindowAlive();
    void slowCallCanBeCancelled_data();
    void slowCallCanBeCancelled();
    void dialogOpenedDuringAWaitTakesInput();
    void connectCanBeCancelled_data();
    void connectCanBeCancelled();
    void cancelledStartUpEndsTheProgram();
    void secondSaveDuringRetryPauseSendsOneOrder();
    void everyFailureEndsItsBracketOnce_data();
    void everyFailureEndsItsBracketOnce();
    void failedContextConnectsAnew();
    void endUnloadsEveryWindow();

private:
    QPushButton *cancelButton() const;

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<QtWaitDisplay> m_display;
    std::vector<std::unique_ptr<QWidget>> m_windows;
};

// One server serves all test functions. init brings it back if a test left it stopped.
void TestServerWork::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestServerWork::init()
{
    // secondSaveDuringRetryPauseSendsOneOrder stops and restarts the server. If that restart
    // failed, the next test would otherwise start against a dead server.
    if (!m_server->isRunning())
        QVERIFY(m_server->restart());
    m_server->clearFaults();
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    // A fresh wait display is installed for each test, so cancelButton() and text() see only this
    // test's waits.
    m_display = std::make_unique<QtWaitDisplay>();
    WaitDisplay::install(m_display.get());
    pointSessionAt(*m_server);
}

void TestServerWork::cleanup()
{
    // Windows are destroyed first, so they unload while the session and the display still exist.
    // pending() must be 0: every scripted dialog expectation was used.
    m_windows.clear();
    Disconnect();
    resetSession();
    m_display.reset();
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
    // Clears terminated(), so one test that ends the program does not decide the next test's
    // ProcessExit checks.
    ProcessExit::reset();
}

// Finds the cancel button by object name in the current wait panel. Returns nullptr when no panel
// is shown, so a timer that fires after the wait ended clicks nothing.
QPushButton *TestServerWork::cancelButton() const
{
    QWidget *panel = m_display->panel();
    return panel ? panel->findChild<QPushButton *>(QStringLiteral("BUWartenAbbrechen")) : nullptr;
}

void TestServerWork::silentServerKeepsTheWindowAlive()
{
    m_display->setShowDelayMs(0); // the line with "Abbrechen" at once
    SilentEndpoint silent;
    QVERIFY(silent.open());
    SettingsStore::write(QStringLiteral("Cache Login"), QStringLiteral("Login"),
                         QStringLiteral("Verbindungszeitlimit"), QStringLiteral("1"));
    SessionValues &s = session();
    // The session connects to the endpoint that never accepts, so each connect attempt runs into
    // the one-second limit written above.
    s.SessionPort = QString::number(silent.port());
    // Short real pauses: the window must stay alive through them as well.
    s.connectWait = [](int) { WaitHundredths(50, QStringLiteral("Pause")); };

    BusyUser user;
    QStringList shownTexts;
    QTimer prod;
    QObject::connect(&prod, &QTimer::timeout, [&] {
        if (!m_display->text().isEmpty() &&
            !shownTexts.contains(m_display->text().section(QLatin1Char(' '), 0, 5)))
            shownTexts << m_display->text().section(QLatin1Char(' '), 0, 5);
        user.tryInput();
    });
    prod.start(200);

    // Two reports are expected in this order, as the checks on messages.at(0) and at(1) require.
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché"))
        .expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché"));
    QElapsedTimer clock;
    clock.start();
    Connect(false);
    const qint64 elapsed = clock.elapsed();
    prod.stop();

    // Six attempts of the connect limit (1 s) and four half-second pauses, not six
    // times the 120 s call limit; the program gave up as it should.
    QVERIFY2(elapsed >= 7000 && elapsed < 20000, qPrintable(QString::number(elapsed)));
    QVERIFY(ProcessExit::terminated());
    QVERIFY(m_dialogs->messages.at(0).text.startsWith(
        QStringLiteral("Server nach 3 Versuchen nicht erreichbar!")));
    QVERIFY(m_dialogs->messages.at(1).text.startsWith(QStringLiteral("Der Server ist nicht erreichbar!")));
    // The window kept working, took none of the input, and said what it waited for.
    QVERIFY2(user.ticks >= 100, qPrintable(QString::number(user.ticks)));
    QCOMPARE(user.clicks, 0);
    const QString target = QStringLiteral("127.0.0.1:") + s.SessionPort;
    QVERIFY2(shownTexts.contains(QStringLiteral("Verbinde mit ") + target + QStringLiteral(" … Versuch 2")),
             qPrintable(shownTexts.join(QLatin1Char('|'))));
    // Every wait cursor that was pushed during the retries was popped again.
    QCOMPARE(m_dialogs->waitCursorDepth, 0);
}

void TestServerWork::slowCallCanBeCancelled_data()
{
    // "button" clicks the widget, "window" clicks through the panel's window at the button's
    // centre, and both escape rows press Esc. "own escape" also enables a window shortcut on Esc.
    QTest::addColumn<QString>("how");
    QTest::addRow("Abbrechen") << "button";
    QTest::addRow("Abbrechen clicked on the screen") << "window";
    QTest::addRow("Esc") << "escape";
    QTest::addRow("Esc in a window whose Esc has a meaning of its own") << "own escape";
}

void TestServerWork::slowCallCanBeCancelled()
{
    m_display->setShowDelayMs(0); // the line with "Abbrechen" at once
    QFETCH(QString, how);
    bool failed = false;
    // A first normal round trip opens the connection before the delay is armed. The delay applies
    // only to the "S P0=42" command.
    QCOMPARE(dbCall(QStringLiteral("S P0=1"), failed), QStringLiteral("1"));
    // The 10 s delay is twice the 5 s bound below, so passing that bound proves the wait was
    // cancelled rather than waited out.
    QVERIFY(m_server->setFault(FaultSpec::delayCommand(QStringLiteral("S P0=42"), 10000)));

    BusyUser user;
    // As the main window's Esc is its "Ausstieg".
    QShortcut ownEscape(QKeySequence(Qt::Key_Escape), &user.window);
    ownEscape.setEnabled(how == QLatin1String("own escape"));
    // The shortcut counts as a click, so clicks == 0 also proves that Esc went to the wait and not
    // to the window's own meaning.
    QObject::connect(&ownEscape, &QShortcut::activated, [&user] { ++user.clicks; });
    QString waitText;
    // At 600 ms, during the wait: records the wait line, tries input that must be swallowed, then
    // cancels. If no panel exists, the button rows click nothing and the 5 s bound fails.
    QTimer::singleShot(600, [&] {
        waitText = m_display->text();
        user.tryInput();
        QPushButton *cancel = cancelButton();
        if (how.endsWith(QLatin1String("escape")))
            QTest::keyClick(user.button, Qt::Key_Escape);
        else if (cancel && how == QLatin1String("window"))
            QTest::mouseClick(cancel->window()->windowHandle(), Qt::LeftButton, {},
                              cancel->mapTo(cancel->window(), cancel->rect().center()));
        else if (cancel)
            QTest::mouseClick(cancel, Qt::LeftButton);
    });
    m_dialogs->expectMessage(MessageResult::Ok, kErrorTitle);
    QElapsedTimer clock;
    clock.start();
    // A cancelled call answers a single space and sets failed.
    QCOMPARE(dbCall(QStringLiteral("S P0=42"), failed), QStringLiteral(" "));
    QVERIFY(clock.elapsed() < 5000);

    QVERIFY(failed);
    QVERIFY(waitText.startsWith(QStringLiteral("Warte auf Antwort des Servers")));
    QCOMPARE(user.clicks, 0);
    // Five 50 ms ticks means the event loop ran for at least 250 ms of the 600 ms before the
    // cancel.
    QVERIFY(user.ticks >= 5);
    // The server may have done it: the user is told, and the connection is gone.
    const QString report = m_dialogs->messages.at(0).text;
    QVERIFY2(report.contains(QStringLiteral("Fehler: 10004")), qPrintable(report));
    QVERIFY(report.contains(QStringLiteral("möglicherweise ausgeführt")));
    // Cancelling drops the connection, unwinds BusyCount, and removes the panel, and the program
    // does not end.
    QVERIFY(!session().MainConnection->IsConnected());
    QCOMPARE(session().BusyCount, 0);
    QVERIFY(!m_display->panel());
    QVERIFY(!ProcessExit::terminated());
}

void TestServerWork::dialogOpenedDuringAWaitTakesInput()
{
    // A timer that opens a dialog while a call waits: the dialog is answerable (Esc
    // included), the call goes on and answers.
    bool failed = false;
    QCOMPARE(dbCall(QStringLiteral("S P0=1"), failed), QStringLiteral("1"));
    // A 3 s delay leaves time for both nested dialogs, which each close by input at 100 ms.
    QVERIFY(m_server->setFault(FaultSpec::delayCommand(QStringLiteral("S P0=43"), 3000)));
    int accepted = 0;
    int rejected = 0;
    QString nested;
    bool nestedFailed = false;
    QTimer::singleShot(200, [&] {
        // A call from there does not go out on the connection that waits for its answer.
        nested = dbCall(QStringLiteral("S P0=2"), nestedFailed, true);
        // Two rounds: an OK click gives Accepted, and Esc gives Rejected.
        for (const bool byEscape : {false, true}) {
            QDialog dialog;
            auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
            QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
            QTimer::singleShot(100, &dialog, [&] {
                if (byEscape)
                    QTest::keyClick(ok, Qt::Key_Escape);
                else
                    QTest::mouseClick(ok, Qt::LeftButton);
            });
            // Closed by the program if the input never arrives.
            QTimer::singleShot(1000, &dialog, [&] { dialog.done(2); });
            const int result = dialog.exec();
            accepted += result == QDialog::Accepted ? 1 : 0;
            rejected += result == QDialog::Rejected ? 1 : 0;
        }
    });
    // The outer call still gets its own answer after the nested dialogs.
    QCOMPARE(dbCall(QStringLiteral("S P0=43"), failed), QStringLiteral("43"));
    QVERIFY(!failed);
    QCOMPARE(accepted, 1);
    QCOMPARE(rejected, 1);
    QCOMPARE(nested, QStringLiteral(" "));
    QVERIFY(nestedFailed);
    QCOMPARE(session().BusyCount, 0);
}

void TestServerWork::connectCanBeCancelled_data()
{
    // With the one-second connect limit written in the test, 400 ms falls inside the first attempt
    // and 1600 ms falls after it, in the pause before the next attempt.
    QTest::addColumn<int>("afterMs");
    QTest::addRow("during the attempt") << 400;
    QTest::addRow("during the pause") << 1600;
}

void TestServerWork::connectCanBeCancelled()
{
    m_display->setShowDelayMs(0); // the line with "Abbrechen" at once
    QFETCH(int, afterMs);
    SilentEndpoint silent;
    QVERIFY(silent.open());
    SettingsStore::write(QStringLiteral("Cache Login"), QStringLiteral("Login"),
                         QStringLiteral("Verbindungszeitlimit"), QStringLiteral("1"));
    session().SessionPort = QString::number(silent.port());

    // Owned by m_windows and destroyed in cleanup.
    auto *window = new FMStart;
    m_windows.emplace_back(window);
    window->setCaptureText(kCapture);
    window->show();
    QTimer::singleShot(afterMs, [&] {
        if (QPushButton *cancel = cancelButton())
            QTest::mouseClick(cancel, Qt::LeftButton);
    });
    m_dialogs->expectMessage(MessageResult::Ok, kErrorTitle);
    QElapsedTimer clock;
    clock.start();
    // The click has to connect first, since the session points at the silent port.
    window->BUArtikel_Click();

    // Stopped at once (the pause would last 10 s), reported once, the program goes on.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // One report, not one per attempt or one per step.
    QCOMPARE(m_dialogs->messages.size(), 1);
    QVERIFY(m_dialogs->messages.at(0).text.contains(QStringLiteral("abgebrochen")));
    QCOMPARE(session().BusyCount, 0);
    QVERIFY(!ProcessExit::terminated());
}

void TestServerWork::cancelledStartUpEndsTheProgram()
{
    // Before anybody is logged in, "Abbrechen" has nothing to go back to: another
    // login attempt would only wait again, so the program ends.
    m_display->setShowDelayMs(0);
    SilentEndpoint silent;
    QVERIFY(silent.open());
    SettingsStore::write(QStringLiteral("Cache Login"), QStringLiteral("Login"),
                         QStringLiteral("Verbindungszeitlimit"), QStringLiteral("1"));
    // The command line gives the start form the silent endpoint's port. It is cleared right after
    // Form_Load so later tests use the default again.
    setProgramCommandLine(QStringLiteral("1 0 MUS muster 127.0.0.1 %1 KORVEL").arg(silent.port()));
    auto *window = new FMStart;
    m_windows.emplace_back(window);
    QTimer::singleShot(400, [&] {
        if (QPushButton *cancel = cancelButton())
            QTest::mouseClick(cancel, Qt::LeftButton);
    });
    m_dialogs->expectMessage(MessageResult::Ok, kErrorTitle);
    QElapsedTimer clock;
    clock.start();
    window->Form_Load();
    setProgramCommandLine(QString());

    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_dialogs->messages.size(), 1);
    QVERIFY(m_dialogs->messages.at(0).text.contains(QStringLiteral("abgebrochen")));
    // Unlike connectCanBeCancelled, a cancel at start-up ends the program.
    QVERIFY(ProcessExit::terminated());
}

void TestServerWork::secondSaveDuringRetryPauseSendsOneOrder()
{
    auto *dialog = new FMBestell(nullptr, [] { return kCapture; });
    m_windows.emplace_back(dialog);
    dialog->show();
    QApplication::setActiveWindow(dialog);
    typeText(purchaseOrderUi(*dialog).txtlnr, QStringLiteral("70001"));
    // calls() after this sequence sees only the audit entries of this test.
    const qint64 seq = m_server->lastAuditSeq();

    // The server is away at the first attempt and back during the pause, when the
    // user presses "Speichern" again.
    Disconnect();
    m_server->stop();
    // A 1.5 s pause keeps the retry waiting while the timer restarts the server and presses
    // Speichern a second time.
    session().connectWait = [](int) { WaitHundredths(150, QStringLiteral("Pause")); };
    bool pressedAgain = false;
    QTimer::singleShot(300, [&] {
        QVERIFY(m_server->restart());
        QTest::mouseClick(purchaseOrderUi(*dialog).BUSpeich, Qt::LeftButton);
        pressedAgain = true;
    });
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVL MDE-Gerät"));
    QTest::mouseClick(purchaseOrderUi(*dialog).BUSpeich, Qt::LeftButton);

    QVERIFY(pressedAgain);
    // Two presses, but exactly one "Bestellung" reached the server.
    QCOMPARE(calls(*m_server, seq, QStringLiteral("Tarvok.Main"), QStringLiteral("Bestellung")).size(), 1);
    QCOMPARE(m_dialogs->messages.size(), 1);
    // The dialog closes once the order is saved.
    QVERIFY(!dialog->isVisible());
}

void TestServerWork::everyFailureEndsItsBracketOnce_data()
{
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("fault");
    const char *accesses[] = {"dbCall",
                              "dbCalld",
                              "FMPass Standorte",
                              "FMServer Liste",
                              "FMAcods Liste",
                              "FMAcods Artikelcode",
                              "FMBestell Bestellung",
                              "FMAuftrag Auftrag",
                              "FMLnrsu Suche",
                              "FMStart Artikeletiketten",
                              "FMStart deaktivieren"};
    // 11 accesses × 3 faults, less the 2 dbCall rows without a context fault, gives 31 rows.
    for (const char *access : accesses) {
        for (const char *fault : {"call fails", "connection dropped", "context fails"}) {
            // dbCall hands a failed connect to its caller, as BeginServerWork does.
            if (QByteArray(access).startsWith("dbCall") && QByteArray(fault) == "context fails")
                continue;
            QTest::addRow("%s, %s", access, fault) << access << fault;
        }
    }
}

void TestServerWork::everyFailureEndsItsBracketOnce()
{
    QFETCH(QString, access);
    QFETCH(QString, fault);

    // className and member name the server call that the fault targets. prepare runs before the
    // fault is armed, so its own server calls are not hit. run is the access under test.
    struct Access
    {
        QString className;
        QString member;
        std::function<void()> prepare; // what comes before the access (a dialog opened)
        std::function<void()> run;
    };
    // Hands ownership to m_windows, so cleanup unloads the window.
    const auto keep = [this](QWidget *w) {
        m_windows.emplace_back(w);
        return w;
    };
    bool failed = false;
    QStringList list;
    FMAcods *codes = nullptr;
    FMBestell *order = nullptr;
    FMAuftrag *customerOrder = nullptr;
    FMLnrsu *search = nullptr;
    FMStart *start = nullptr;
    const auto capture = [] { return kCapture; };
    const QMap<QString, Access> accesses{
        {"dbCall", {"KV.Windows", "S P0=7", {}, [&] { dbCall(QStringLiteral("S P0=7"), failed); }}},
        {"dbCalld",
         {"KV.Windows", "S P0=7", {}, [&] { dbCalld(QStringLiteral("S P0=7"), "`", list, failed); }}},
        {"FMPass Standorte",
         {"GUIKORVEL.Menue",
          "getStandorte",
          {},
          [&] { static_cast<FMPass *>(keep(new FMPass(nullptr)))->ensureLoaded(); }}},
        {"FMServer Liste",
         {"KV.KassaSW",
          "ConnStrg",
          {},
          [&] { static_cast<FMServer *>(keep(new FMServer(nullptr)))->ensureLoaded(); }}},
        {"FMAcods Liste", {"KV.ParACOD", "Liste", {}, [&] { keep(new FMAcods(nullptr, capture)); }}},
        {"FMAcods Artikelcode",
         {"Tarvok.Main", "Artikelcode",
          [&] {
              codes = static_cast<FMAcods *>(keep(new FMAcods(nullptr, capture)));
              articleCodeUi(*codes).liacod->setCurrentIndex(0);
          },
          [&] { codes->BUSpeich_Click(); }}},
        {"FMBestell Bestellung",
         {"Tarvok.Main", "Bestellung",
          [&] {
              order = static_cast<FMBestell *>(keep(new FMBestell(nullptr, capture)));
              purchaseOrderUi(*order).txtlnr->setText(QStringLiteral("70001"));
          },
          [&] { order->BUSpeich_Click(); }}},
        {"FMAuftrag Auftrag",
         {"Tarvok.Main", "Auftrag",
          [&] {
              customerOrder = static_cast<FMAuftrag *>(keep(new FMAuftrag(nullptr, capture)));
              customerOrderUi(*customerOrder).txtknr->setText(QStringLiteral("20001"));
          },
          [&] { customerOrder->BUSpeich_Click(); }}},
        {"FMLnrsu Suche",
         {"KV.Windows", "KkrSuche",
          [&] {
              search = static_cast<FMLnrsu *>(keep(new FMLnrsu(nullptr)));
              searchUi(*search).SKBEZ->setText(QStringLiteral("M"));
          },
          [&] { search->BUSuch_Click(); }}},
        {"FMStart Artikeletiketten",
         {"Tarvok.Main", "ArtikelEtikett",
          [&] {
              start = static_cast<FMStart *>(keep(new FMStart));
              start->setCaptureText(kCapture);
          },
          [&] { start->BUArtikel_Click(); }}},
        {"FMStart deaktivieren",
         {"Tarvok.Main", "ArtikelDeaktivieren",
          [&] {
              start = static_cast<FMStart *>(keep(new FMStart));
              start->setCaptureText(kCapture);
          },
          [&] { start->BUDeakt_Click(); }}},
    };
    const Access &a = accesses.value(access);
    if (a.prepare)
        a.prepare();
    // Setup alone must show no report.
    QCOMPARE(m_dialogs->messages.size(), 0);

    // The dbCall rows target the raw command "S P0=7" in KV.Windows, so they need command faults.
    // Every other row targets a class and member.
    const bool onCommand =
        a.className == QLatin1String("KV.Windows") && a.member.startsWith(QLatin1String("S "));
    FaultSpec injected;
    if (fault == QLatin1String("call fails")) {
        injected = onCommand ? FaultSpec::failCommand(a.member, 5004, QStringLiteral("Server gestört"))
                             : FaultSpec::fail(a.className, a.member, 5004, QStringLiteral("Server gestört"));
    } else if (fault == QLatin1String("connection dropped")) {
        injected = onCommand ? FaultSpec::dropCommand(a.member) : FaultSpec::drop(a.className, a.member);
    } else {
        // The next connect's context fails.
        Disconnect();
        injected = FaultSpec::failCommand(QStringLiteral("D ^%XTT"), 5004, QStringLiteral("Kein Kontext"));
    }
    QVERIFY(m_server->setFault(injected));

    // Each access must end its busy bracket exactly once, so BusyCount returns to the value it had
    // before the access.
    const int before = session().BusyCount;
    m_dialogs->expectMessage(MessageResult::Ok, kErrorTitle);
    a.run();

    QCOMPARE(session().BusyCount, before);
    QCOMPARE(countTitled(m_dialogs->messages, kErrorTitle), 1);
    QCOMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->waitCursorDepth, 0);
    QVERIFY(!ProcessExit::terminated());
}

void TestServerWork::failedContextConnectsAnew()
{
    auto *window = new FMStart;
    m_windows.emplace_back(window);
    window->setCaptureText(kCapture);
    FaultSpec once = FaultSpec::failCommand(QStringLiteral("D ^%XTT"), 5004, QStringLiteral("Kein Kontext"));
    // times = 1 makes only the first context command fail.
    once.times = 1;
    QVERIFY(m_server->setFault(once));
    const qint64 seq = m_server->lastAuditSeq();

    m_dialogs->expectMessage(MessageResult::Ok, kErrorTitle);
    window->BUArtikel_Click();
    // After the failed context, the connection is closed and the job call was never sent.
    QVERIFY(!session().MainConnection->IsConnected());
    QVERIFY(calls(*m_server, seq, QStringLiteral("Tarvok.Main"), QStringLiteral("ArtikelEtikett")).isEmpty());

    // The next action connects anew and tells the new job its context again.
    const qint64 again = m_server->lastAuditSeq();
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    window->BUArtikel_Click();
    QStringList commands;
    qint64 job = 0;
    // Collects the Xecute commands of the new connection and the job entry in one pass over the
    // audit entries since again.
    for (const AuditEntry &e : m_server->audit(again)) {
        if (e.member == QLatin1String("Xecute"))
            commands << e.arguments.value(0);
        if (e.member == QLatin1String("ArtikelEtikett")) {
            job = e.job;
            QCOMPARE(e.company, QStringLiteral("1"));
            QCOMPARE(e.location, QStringLiteral("02"));
        }
    }
    QVERIFY(job != 0);
    // The context is sent again in this order, before the job runs.
    QCOMPARE(commands, (QStringList{QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUS\""),
                                    QStringLiteral("S ^STAND($J)=\"02\""), QStringLiteral("D ^%XTT")}));
    QCOMPARE(session().BusyCount, 0);
}

void TestServerWork::endUnloadsEveryWindow()
{
    auto *window = new FMStart;
    m_windows.emplace_back(window);
    window->show();
    window->setCaptureText(kCapture);
    // Name of the settings store where windows keep their positions, read back after Ende.
    const QString positions = windowPositionsApp();

    bool searchSeen = false;
    // Handlers nest: the FMBestell handler arms the FMLnrsu expectation, then opens the search,
    // whose handler calls Ende while both modal windows are open.
    m_dialogs->expectModal(
        [&](QWidget *dialog) {
            m_dialogs->expectModal(
                [&](QWidget *search) {
                    searchSeen = search->isVisible();
                    // Moves the search window, so that Ende has a position to store.
                    search->move(120, 80);
                    // Runs inside the search's modal loop. The hide() calls afterwards only let
                    // each modal loop return.
                    Ende();
                    search->hide();
                },
                QStringLiteral("FMLnrsu"));
            static_cast<FMBestell *>(dialog)->BUSuch_Click();
            dialog->hide();
        },
        QStringLiteral("FMBestell"));
    window->BUBestell_Click();

    QVERIFY(searchSeen);
    QVERIFY(ProcessExit::terminated());
    // The search window stored where it was; the capture text is kept for the next start.
    QVERIFY(!SettingsStore::read(positions, QStringLiteral("FMLnrsu"), QStringLiteral("Left")).isEmpty());
    QFile copy(RecoveryFile::currentPath());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(copy.readAll()), kCapture);
    // Last loaded first: the search window before the main window let go of the connection.
    QVERIFY(!session().MainConnection || !session().MainConnection->IsConnected());
}

QTEST_MAIN(TestServerWork)
#include "TestServerWork.moc"
