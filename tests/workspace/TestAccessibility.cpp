/*
 * Checks that the program's windows can be used with a screen reader: a helper walks a window's
 * child widgets and lists each named input control that has no accessible name and each label
 * ending in a colon that has no buddy field. The fixture starts a test server, logs in once and
 * fills the session values before any window is built, because the windows load their lists as a
 * logged-in user does. everyWindow gathers the gaps of each window, of the shared progress window
 * and of the question dialog, which is inspected while it is open through the scripted dialogs.
 * fieldsAreNamedByTheirLabels then checks the exact names of a few fields.
 */
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"
#include "TestSession.h"
#include "WindowControls.h"

#include "login/FMPass.h"
#include "login/FMServer.h"
#include "orders/FMAcods.h"
#include "orders/FMAuftrag.h"
#include "orders/FMBestell.h"
#include "orders/FMKnrsu.h"
#include "orders/FMLnrsu.h"
#include "session/Connection.h"
#include "session/SessionValues.h"
#include "workspace/FMParam.h"
#include "workspace/FMStart.h"
#include "workspace/frmFrage.h"
#include "workspace/frmProgrammverlauf.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

namespace {

// Every named input control has a name for screen readers, and every field label
// ("…:") points at its field.
QStringList accessibilityGaps(QWidget *window)
{
    QStringList gaps;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Widgets without a name and Qt's own internal children (names starting with "qt_") are
        // skipped, so only controls the window names itself are judged.
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        // Line edits, combo boxes, plain text editors and item views count as inputs; buttons and
        // labels are not checked for a name.
        const bool input = qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                           qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QAbstractItemView *>(w);
        if (input && w->accessibleName().isEmpty())
            gaps << QStringLiteral("unnamed %1").arg(w->objectName());
    }
    for (QLabel *label : window->findChildren<QLabel *>()) {
        // The text is trimmed first, so "Menge: " also counts as a field label; a label without a
        // trailing colon is never reported.
        if (label->text().trimmed().endsWith(QLatin1Char(':')) && !label->buddy())
            gaps << QStringLiteral("label without field: %1").arg(label->text());
    }
    return gaps;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void everyWindow();
    void fieldsAreNamedByTheirLabels();

private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
};

void TestAccessibility::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_env = std::make_unique<TestEnvironment>();
    // The windows read their lists as a logged-in user does.
    QVERIFY(logInOnce(m_server->connectionString()));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    // The session is cleared after the login, then pointed at the server's port and given a user,
    // so windows built by the tests see that user.
    resetSession();
    pointSessionAtPort(m_server->port());
    session().SessionUser = QStringLiteral("MUS");
    session().SessionUserDisplay = QStringLiteral("MUS|Max Mustermann");
}

void TestAccessibility::cleanupTestCase()
{
    // Teardown runs in reverse order: connection first, then session values, then the scripted
    // dialogs and the test environment.
    Disconnect();
    resetSession();
    m_dialogs.reset();
    m_env.reset();
}

void TestAccessibility::everyWindow()
{
    // A fixed capture of one EAN with quantity 1 and a CRLF, handed to the order windows that take
    // a capture source.
    const auto capture = [] { return QStringLiteral("4006381000017;1\r\n"); };
    std::vector<std::unique_ptr<QWidget>> windows;
    windows.emplace_back(std::make_unique<FMStart>());
    windows.emplace_back(std::make_unique<FMParam>(nullptr));
    windows.emplace_back(std::make_unique<FMPass>());
    windows.emplace_back(std::make_unique<FMServer>());
    windows.emplace_back(std::make_unique<FMBestell>(nullptr, capture));
    windows.emplace_back(std::make_unique<FMAuftrag>(nullptr, capture));
    windows.emplace_back(std::make_unique<FMAcods>(nullptr, capture));
    windows.emplace_back(std::make_unique<FMLnrsu>(nullptr));
    windows.emplace_back(std::make_unique<FMKnrsu>(nullptr));
    QStringList gaps;
    for (const auto &w : windows) {
        for (const QString &gap : accessibilityGaps(w.get()))
            gaps << w->objectName() + QStringLiteral(": ") + gap;
    }
    // frmProgrammverlauf is a single shared instance, not owned by the list above, so it is
    // checked on its own.
    for (const QString &gap : accessibilityGaps(&frmProgrammverlauf::instance()))
        gaps << QStringLiteral("frmProgrammverlauf: ") + gap;

    // The question dialog names its answer after the question.
    m_dialogs->expectModal([&](QWidget *w) {
        for (const QString &gap : accessibilityGaps(w))
            gaps << QStringLiteral("frmFrage: ") + gap;
        // Cancelling closes the dialog so that Setzen returns and the test goes on.
        static_cast<frmFrage *>(w)->CancelButton_Click();
    });
    frmFrage question;
    // The handler registered above runs while this dialog is open, so its gaps are in the list
    // before the check below.
    question.Setzen(QStringLiteral("Titel"), QStringLiteral("Wie viele?"), false, QString(), QString());
    // Gaps of all windows are reported together in one failure message, one per line, each
    // prefixed with its window.
    QVERIFY2(gaps.isEmpty(), qPrintable(gaps.join(QLatin1Char('\n'))));
    // Even after a cancel, the answer field keeps the question text as its accessible name.
    QCOMPARE(questionUi(question).txtAntwort->accessibleName(), QStringLiteral("Wie viele?"));
}

void TestAccessibility::fieldsAreNamedByTheirLabels()
{
    FMStart start;
    QCOMPARE(ui(start).Text1->accessibleName(), QStringLiteral("Erfassung"));
    QCOMPARE(ui(start).li_drucker->accessibleName(), QStringLiteral("Drucker"));
    QCOMPARE(ui(start).li_art->accessibleName(), QStringLiteral("Etikettenart"));
    FMPass pass;
    QCOMPARE(loginUi(pass).BPASSWORT->accessibleName(), QStringLiteral("Korvel Passwort"));
    FMServer server;
    QCOMPARE(serverListUi(server).BSERVERIP->accessibleName(), QStringLiteral("ServerIP"));
}

QTEST_MAIN(TestAccessibility)
#include "TestAccessibility.moc"
