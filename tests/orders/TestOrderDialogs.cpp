/*
 * Drives the order dialogs FMBestell, FMAuftrag and FMAcods through keyboard and mouse against a
 * TestServer, then checks three things: the server's audit log of calls, the rows stored in its
 * tables, and the messages and modal windows caught by ScriptedDialogs. initTestCase starts one
 * server for the whole run. init clears its faults, restores the parameter defaults, builds a
 * fresh environment and dialog script, and records the last audit sequence number so each test
 * only counts calls made after it. Every dialog is created through open, which feeds it the fixed
 * capture text. cleanup disconnects and requires every queued dialog expectation to have been
 * used.
 */
#include "OrderTestSupport.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestServer.h"

#include "orders/FMAcods.h"
#include "orders/FMAuftrag.h"
#include "orders/FMBestell.h"
#include "orders/FMKnrsu.h"
#include "orders/FMLnrsu.h"
#include "orders/KorvelSu.h"
#include "session/Connection.h"
#include "session/SessionValues.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace OrderTest;

namespace {

// Capture text handed to every dialog: two CRLF-ended lines of article number and quantity
// separated by a semicolon. customerOrder checks that it becomes positions 10001 with 2 and 10002
// with -1, and the other tests expect it unchanged as a call argument.
const QString kCapture = QStringLiteral("10001;2\r\n10002;-1\r\n");

// Returns the shown text of every entry in list order; an empty combo gives an empty list.
QStringList texts(const QComboBox *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

// Returns each entry's item data as a string in the same order as texts, so texts and codes can be
// checked pairwise against what is sent to the server.
QStringList codes(const QComboBox *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemData(i).toString();
    return out;
}

// Waits for activation so that later key clicks reach this window; if activation fails it only
// warns, and the focus-dependent checks that follow then fail instead.
void showActive(QWidget *window)
{
    window->show();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window))
        qWarning("dialog did not become active");
}

// Chooses the entry by keyboard, as the user would on the closed list.
void chooseByKeyboard(QComboBox *list, const QString &text)
{
    // findText gives -1 when no entry matches, which QVERIFY turns into a failure; inside this
    // void helper QVERIFY returns only from the helper, not from the calling test.
    const int target = list->findText(text);
    QVERIFY(target >= 0);
    // With no current entry one Down key gives the list a current entry first. The loops then step
    // one entry per key until the index equals target; for example, from index 0 to target 2 takes
    // two Down keys.
    if (list->currentIndex() < 0)
        QTest::keyClick(list, Qt::Key_Down);
    while (list->currentIndex() < target)
        QTest::keyClick(list, Qt::Key_Down);
    while (list->currentIndex() > target)
        QTest::keyClick(list, Qt::Key_Up);
}

} // namespace

// Qt Test case run by QTEST_MAIN: each *_data slot fills rows that the test of the same name reads
// with QFETCH, and init and cleanup wrap every row.
class TestOrderDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void purchaseOrderOpening();
    void defaultWithoutMatchLeavesNoChoice_data();
    void defaultWithoutMatchLeavesNoChoice();
    void purchaseOrderSendsCodesInItsOrder();
    void searchClosedWithoutChoice_data();
    void searchClosedWithoutChoice();
    void customerOrder_data();
    void customerOrder();
    void articleCode();
    void leavingSendsNothing_data();
    void leavingSendsNothing();
    void failingCalls_data();
    void failingCalls();

private:
    // Builds the dialog for kind, where any kind other than Bestellung or Auftrag gives FMAcods,
    // and shows it active; the caller owns the result.
    std::unique_ptr<QDialog> open(const QString &kind);
    // Partner or code as the user would give it; answers the method that saving calls.
    QString fill(QDialog *dialog);
    // Writes the three MDE defaults into the server's parameter table, before a dialog reads them
    // while opening.
    void setDefaults(const QString &orderType, const QString &deliveryType, const QString &valuation);

    // Created once in initTestCase and shared by all rows.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    // Catches message boxes and modal windows; a test queues the expected one before the action
    // that shows it, and cleanup fails if any is still pending.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    // Audit sequence number taken in init; calls queries from it see only the current row's server
    // calls.
    qint64 m_seq = 0;
};

void TestOrderDialogs::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    // Every test needs the server, so a failed start stops the run here with the server's error
    // text.
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestOrderDialogs::init()
{
    // Faults set by failingCalls would otherwise carry over into the next row.
    m_server->clearFaults();
    // These defaults all match entries, so the lists open on Normalbestellung, Spedition and
    // letzter Einstand, as purchaseOrderOpening checks.
    setDefaults("NB", "SP", "L");
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    pointSessionAt(*m_server);
    ProgramLog::instance().clear();
    // Taken after all setup steps, so anything those steps sent to the server is not counted by
    // the test's calls queries.
    m_seq = m_server->lastAuditSeq();
}

void TestOrderDialogs::cleanup()
{
    // Session teardown comes before the pending check, because a failing QCOMPARE returns from
    // cleanup at once and would otherwise leave the session connected.
    Disconnect();
    resetSession();
    // A pending expectation means a message or window the test announced was never shown.
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
}

void TestOrderDialogs::setDefaults(const QString &orderType, const QString &deliveryType,
                                   const QString &valuation)
{
    // Names and values are paired by index; each pair updates the row for firma 1 and bereich MDE.
    const QStringList names{"DefBestart", "DefLiefart", "DefBew"};
    const QStringList values{orderType, deliveryType, valuation};
    for (int i = 0; i < 3; ++i)
        m_server->sql("UPDATE parameter SET wert = ? WHERE firma = '1' AND bereich = 'MDE' AND name = ?",
                      {values[i], names[i]});
}

std::unique_ptr<QDialog> TestOrderDialogs::open(const QString &kind)
{
    // Each dialog takes a callable for its capture text; this one always yields kCapture, so every
    // sent call carries the same two lines.
    auto capture = [] { return kCapture; };
    std::unique_ptr<QDialog> dialog;
    if (kind == QLatin1String("Bestellung"))
        dialog = std::make_unique<FMBestell>(nullptr, capture);
    else if (kind == QLatin1String("Auftrag"))
        dialog = std::make_unique<FMAuftrag>(nullptr, capture);
    else
        dialog = std::make_unique<FMAcods>(nullptr, capture);
    // Activation is awaited here so that the first key clicks of every test land in the dialog.
    showActive(dialog.get());
    return dialog;
}

QString TestOrderDialogs::fill(QDialog *dialog)
{
    // Each branch enters just enough to enable BUSpeich and returns the Tarvok.Main member that
    // saving calls, which leavingSendsNothing checks is never sent.
    if (auto *order = qobject_cast<FMBestell *>(dialog)) {
        typeText(purchaseOrderUi(*order).txtlnr, "70001");
        return "Bestellung";
    }
    if (auto *order = qobject_cast<FMAuftrag *>(dialog)) {
        typeText(customerOrderUi(*order).txtknr, "20001");
        typeText(customerOrderUi(*order).infotext, "bitte anrufen");
        return "Auftrag";
    }
    // Any other dialog is taken to be FMAcods; for a different type the cast would give null.
    auto *codes = qobject_cast<FMAcods *>(dialog);
    chooseByKeyboard(articleCodeUi(*codes).liacod, "5 Auslauf");
    return "Artikelcode";
}

void TestOrderDialogs::purchaseOrderOpening()
{
    std::unique_ptr<QDialog> opened = open("Bestellung");
    auto *dialog = qobject_cast<FMBestell *>(opened.get());
    QCOMPARE(dialog->objectName(), QStringLiteral("FMBestell"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("KORVEL - MDE-Gerät Bestellung"));

    // Opening reads the three defaults with GetPara in this order, each with firma, area and name,
    // and exactly three such calls are expected.
    const QList<AuditEntry> defaults = calls(*m_server, m_seq, "Tarvok.Main", "GetPara");
    QCOMPARE(defaults.size(), 3);
    QCOMPARE(defaults.at(0).arguments, (QStringList{"1", "MDE", "DefBestart"}));
    QCOMPARE(defaults.at(1).arguments, (QStringList{"1", "MDE", "DefLiefart"}));
    QCOMPARE(defaults.at(2).arguments, (QStringList{"1", "MDE", "DefBew"}));
    // value(0) yields an empty entry when the list call is missing, so a missing call fails the
    // comparison instead of crashing.
    QCOMPARE(calls(*m_server, m_seq, "Tarvok.Main", "ListeBart").value(0).arguments, QStringList{"1"});
    QCOMPARE(calls(*m_server, m_seq, "Tarvok.Main", "ListeLart").value(0).arguments, QStringList{"1"});

    // Descriptions shown with their umlauts, codes behind them; the defaults chosen.
    QCOMPARE(texts(purchaseOrderUi(*dialog).libart),
             (QStringList{"Normalbestellung", "Eilbestellung", "Streckengeschäft", "Aktionsbestellung"}));
    // Codes sit in the item data behind each text; the current entries come from the defaults NB,
    // SP and L set in init.
    QCOMPARE(codes(purchaseOrderUi(*dialog).libart), (QStringList{"NB", "EB", "SG", "AB"}));
    QCOMPARE(purchaseOrderUi(*dialog).libart->currentText(), QStringLiteral("Normalbestellung"));
    QCOMPARE(texts(purchaseOrderUi(*dialog).lilart),
             (QStringList{"Spedition", "Paketdienst", "Selbstabholung", "Frei Haus (Kühlfahrzeug)"}));
    QCOMPARE(codes(purchaseOrderUi(*dialog).lilart), (QStringList{"SP", "PD", "SA", "FH"}));
    QCOMPARE(purchaseOrderUi(*dialog).lilart->currentText(), QStringLiteral("Spedition"));
    QCOMPARE(texts(purchaseOrderUi(*dialog).libew),
             (QStringList{"durchschnittlicher Einstand", "letzter Einstand", "aktueller Einstand"}));
    QCOMPARE(codes(purchaseOrderUi(*dialog).libew), (QStringList{"D", "L", "A"}));
    QCOMPARE(purchaseOrderUi(*dialog).libew->currentText(), QStringLiteral("letzter Einstand"));
    QCOMPARE(session().BusyCount, 0);

    // "Speichern" follows the supplier field.
    QTRY_VERIFY(purchaseOrderUi(*dialog).txtlnr->hasFocus());
    // BUSpeich follows txtlnr: typing one digit enables it and Backspace back to empty disables it
    // again, while it stays the default button throughout.
    QVERIFY(!purchaseOrderUi(*dialog).BUSpeich->isEnabled());
    QVERIFY(purchaseOrderUi(*dialog).BUSpeich->isDefault());
    typeText(purchaseOrderUi(*dialog).txtlnr, "7");
    QVERIFY(purchaseOrderUi(*dialog).BUSpeich->isEnabled());
    QTest::keyClick(purchaseOrderUi(*dialog).txtlnr, Qt::Key_Backspace);
    QVERIFY(!purchaseOrderUi(*dialog).BUSpeich->isEnabled());
    // Enter with the button disabled sends nothing.
    QTest::keyClick(purchaseOrderUi(*dialog).txtlnr, Qt::Key_Return);
    // No Bestellung call is sent after m_seq, and the dialog stays open.
    QVERIFY(calls(*m_server, m_seq, "Tarvok.Main", "Bestellung").isEmpty());
    QVERIFY(dialog->isVisible());
}

void TestOrderDialogs::defaultWithoutMatchLeavesNoChoice_data()
{
    // Each row swaps one default for a code that no entry carries (ZZ, an empty value, X) and
    // names the list that should then stay unchosen, with the warning that saving must give.
    QTest::addColumn<QStringList>("defaults");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("message");
    QTest::addRow("order type") << QStringList{"ZZ", "SP", "L"} << "libart"
                                << "Bitte wählen Sie eine Bestellart aus.";
    QTest::addRow("delivery type") << QStringList{"NB", "", "L"} << "lilart"
                                   << "Bitte wählen Sie eine Lieferart aus.";
    QTest::addRow("valuation") << QStringList{"NB", "SP", "X"} << "libew"
                               << "Bitte wählen Sie eine Bewertung für negative Positionen aus.";
}

void TestOrderDialogs::defaultWithoutMatchLeavesNoChoice()
{
    QFETCH(QStringList, defaults);
    QFETCH(QString, list);
    QFETCH(QString, message);
    setDefaults(defaults[0], defaults[1], defaults[2]);
    std::unique_ptr<QDialog> opened = open("Bestellung");
    auto *dialog = qobject_cast<FMBestell *>(opened.get());
    // Only the list named in the row has index -1; the other two still open on their defaults.
    for (QComboBox *combo :
         {purchaseOrderUi(*dialog).libart, purchaseOrderUi(*dialog).lilart, purchaseOrderUi(*dialog).libew})
        QCOMPARE(combo->currentIndex() < 0, combo->objectName() == list);

    typeText(purchaseOrderUi(*dialog).txtlnr, "70001");
    // Queued before the click because the message box appears while the click is being handled.
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    QTest::mouseClick(purchaseOrderUi(*dialog).BUSpeich, Qt::LeftButton);
    // Saving is refused with the row's text: nothing is sent, the dialog stays open, and focus
    // moves to the list that lacks a choice.
    QCOMPARE(m_dialogs->messages.at(0).text, message);
    QVERIFY(calls(*m_server, m_seq, "Tarvok.Main", "Bestellung").isEmpty());
    QVERIFY(dialog->isVisible());
    QCOMPARE(QApplication::focusWidget(), dialog->findChild<QWidget *>(list));

    // Once the user has chosen, the order goes out.
    chooseByKeyboard(dialog->findChild<QComboBox *>(list), dialog->findChild<QComboBox *>(list)->itemText(1));
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVL MDE-Gerät"));
    QTest::mouseClick(purchaseOrderUi(*dialog).BUSpeich, Qt::LeftButton);
    // The refused attempt added no call after m_seq, so a count of one means this second save went
    // out.
    QCOMPARE(calls(*m_server, m_seq, "Tarvok.Main", "Bestellung").size(), 1);
}

void TestOrderDialogs::purchaseOrderSendsCodesInItsOrder()
{
    std::unique_ptr<QDialog> opened = open("Bestellung");
    auto *dialog = qobject_cast<FMBestell *>(opened.get());
    // Every list gets a choice other than its default, so each code can be traced to its own
    // argument position.
    chooseByKeyboard(purchaseOrderUi(*dialog).libart, "Eilbestellung");
    chooseByKeyboard(purchaseOrderUi(*dialog).lilart, "Paketdienst");
    chooseByKeyboard(purchaseOrderUi(*dialog).libew, "durchschnittlicher Einstand");
    typeText(purchaseOrderUi(*dialog).txtlnr, "70002");
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVL MDE-Gerät"));
    // Return in the supplier field triggers the default button BUSpeich.
    QTest::keyClick(purchaseOrderUi(*dialog).txtlnr, Qt::Key_Return);

    const QList<AuditEntry> orders = calls(*m_server, m_seq, "Tarvok.Main", "Bestellung");
    QCOMPARE(orders.size(), 1);
    // Supplier, personnel code, capture text, then valuation, delivery type, order type.
    QCOMPARE(orders.at(0).arguments, (QStringList{"1", "70002", "MUS", kCapture, "D", "PD", "EB"}));
    // The server's answer is shown unchanged as an information message, and the dialog closes
    // after a successful save.
    QCOMPARE(m_dialogs->messages.at(0).text, orders.at(0).answer);
    QCOMPARE(m_dialogs->messages.at(0).icon, MessageIcon::Information);
    QVERIFY(!dialog->isVisible());
    // The newest bestellung row must hold the same supplier, personnel code and codes, so the
    // server stored what was sent.
    const QList<QStringList> stored = m_server->sql("SELECT lieferant, personal, bestellart, lieferart, "
                                                    "bewertung FROM bestellung ORDER BY nr DESC LIMIT 1");
    QCOMPARE(stored, (QList<QStringList>{{"70002", "MUS", "EB", "PD", "D"}}));
    QCOMPARE(session().BusyCount, 0);
    // "Speichern" only makes sure of the connection: the pointer stays as it is.
    QCOMPARE(m_dialogs->maxWaitCursorDepth, 0);
}

void TestOrderDialogs::searchClosedWithoutChoice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("supplier") << "Bestellung";
    QTest::addRow("customer") << "Auftrag";
}

void TestOrderDialogs::searchClosedWithoutChoice()
{
    QFETCH(QString, kind);
    std::unique_ptr<QDialog> dialog = open(kind);
    const bool supplier = kind == QLatin1String("Bestellung");
    // Widgets are found by object name so that one body serves both dialogs.
    auto *partner = dialog->findChild<QLineEdit *>(supplier ? "txtlnr" : "txtknr");
    auto *save = dialog->findChild<QPushButton *>("BUSpeich");
    typeText(partner, "70001");
    QVERIFY(save->isEnabled());
    // A number left over from an earlier search must not come back.
    chosenSupplier = chosenCustomer = QStringLiteral("99999");

    // The search window is expected under its class name and must be parented to the order dialog;
    // the scripted handler closes it without choosing.
    const QString search = supplier ? QStringLiteral("FMLnrsu") : QStringLiteral("FMKnrsu");
    m_dialogs->expectModal(
        [&](QWidget *window) {
            QCOMPARE(window->parentWidget(), dialog.get());
            window->close();
        },
        search);
    // BUSuch opens the search modally, and the scripted handler runs while it is shown.
    QTest::mouseClick(dialog->findChild<QPushButton *>("BUSuch"), Qt::LeftButton);

    QCOMPARE(m_dialogs->modalWindows, QStringList{search});
    // A search closed without a choice empties the partner field instead of restoring the 99999
    // left over, so BUSpeich is disabled again.
    QCOMPARE(partner->text(), QString());
    QVERIFY(!save->isEnabled());
    QVERIFY(dialog->isVisible());
}

void TestOrderDialogs::customerOrder_data()
{
    QTest::addColumn<QString>("info");
    // One row has an info text with an umlaut, and one is empty; the empty text must still be sent
    // and stored as an empty string.
    QTest::addRow("with info text") << "Lieferung über Rampe 2";
    QTest::addRow("empty info text") << "";
}

void TestOrderDialogs::customerOrder()
{
    QFETCH(QString, info);
    std::unique_ptr<QDialog> opened = open("Auftrag");
    auto *dialog = qobject_cast<FMAuftrag *>(opened.get());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("KORVEL - MDE-Gerät Auftrag"));
    QVERIFY(!customerOrderUi(*dialog).BUSpeich->isEnabled());

    // The customer comes from the search: "Schröder", then a double click on row 2.
    QString chosen;
    m_dialogs->expectModal(
        [&](QWidget *window) {
            auto *search = qobject_cast<FMKnrsu *>(window);
            QVERIFY(search);
            typeText(searchUi(*search).SKBEZ, "schröder");
            QTest::keyClick(searchUi(*search).SKBEZ, Qt::Key_Return);
            // At least two matches are needed for row index 1. The number in column 0 of that row
            // is remembered, then a double click on column 2 of the same row makes the choice.
            QVERIFY(search->rowCount() >= 2);
            QTableView *list = search->list();
            chosen = list->model()->index(1, 0).data().toString();
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                               list->visualRect(list->model()->index(1, 2)).center());
        },
        "FMKnrsu");
    QTest::mouseClick(customerOrderUi(*dialog).BUSuch, Qt::LeftButton);
    QVERIFY(!chosen.isEmpty());
    // The chosen number fills txtknr, which enables BUSpeich.
    QCOMPARE(customerOrderUi(*dialog).txtknr->text(), chosen);
    QVERIFY(customerOrderUi(*dialog).BUSpeich->isEnabled());

    typeText(customerOrderUi(*dialog).infotext, info);
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    m_dialogs->maxWaitCursorDepth = 0; // the search shows the hourglass; "Speichern" does not
    QTest::keyClick(customerOrderUi(*dialog).infotext, Qt::Key_Return);
    QCOMPARE(m_dialogs->maxWaitCursorDepth, 0);

    const QList<AuditEntry> orders = calls(*m_server, m_seq, "Tarvok.Main", "Auftrag");
    QCOMPARE(orders.size(), 1);
    // The personnel code comes before the customer here.
    QCOMPARE(orders.at(0).arguments, (QStringList{"1", "MUS", chosen, info, kCapture}));
    QCOMPARE(m_dialogs->messages.at(0).text, orders.at(0).answer);
    QCOMPARE(m_dialogs->messages.at(0).icon, MessageIcon::Information);
    QVERIFY(!dialog->isVisible());
    const QList<QStringList> stored =
        m_server->sql("SELECT kunde, personal, info FROM auftrag ORDER BY nr DESC LIMIT 1");
    QCOMPARE(stored, (QList<QStringList>{{chosen, "MUS", info}}));
    // The newest order's positions follow kCapture line by line, 10001 with 2 and 10002 with -1,
    // so a negative quantity is stored as given.
    const QList<QStringList> positions = m_server->sql(
        "SELECT artikel, menge FROM auftragpos WHERE auftrag = (SELECT max(nr) FROM auftrag) ORDER BY pos");
    QCOMPARE(positions, (QList<QStringList>{{"10001", "2"}, {"10002", "-1"}}));
    QCOMPARE(session().BusyCount, 0);
}

void TestOrderDialogs::articleCode()
{
    // Clears acod on both captured articles so the later check sees only the value written by this
    // save.
    m_server->sql("UPDATE artikel SET acod = '' WHERE firma = '1' AND nummer IN ('10001', '10002')");
    std::unique_ptr<QDialog> opened = open("Artikelcode");
    auto *dialog = qobject_cast<FMAcods *>(opened.get());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("KORVEL - MDE-Gerät Artikelcode setzen"));
    QCOMPARE(calls(*m_server, m_seq, "KV.ParACOD", "Liste").value(0).arguments, QStringList{"1"});
    // Index 4 shows 5 Auslauf with code 5 behind it; no entry is chosen at opening, so BUSpeich
    // starts disabled.
    QCOMPARE(articleCodeUi(*dialog).liacod->itemText(4), QStringLiteral("5 Auslauf"));
    QCOMPARE(articleCodeUi(*dialog).liacod->itemData(4).toString(), QStringLiteral("5"));
    QCOMPARE(articleCodeUi(*dialog).liacod->currentIndex(), -1);
    QVERIFY(!articleCodeUi(*dialog).BUSpeich->isEnabled());
    QCOMPARE(session().BusyCount, 0);

    chooseByKeyboard(articleCodeUi(*dialog).liacod, "5 Auslauf");
    QVERIFY(articleCodeUi(*dialog).BUSpeich->isEnabled());
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    QTest::mouseClick(articleCodeUi(*dialog).BUSpeich, Qt::LeftButton);

    const QList<AuditEntry> sent = calls(*m_server, m_seq, "Tarvok.Main", "Artikelcode");
    QCOMPARE(sent.size(), 1);
    // Only firma, the capture text and the code are sent, and afterwards every article in the
    // capture, here both of them, holds acod 5.
    QCOMPARE(sent.at(0).arguments, (QStringList{"1", kCapture, "5"}));
    QCOMPARE(m_dialogs->messages.at(0).text, sent.at(0).answer);
    QCOMPARE(m_dialogs->messages.at(0).icon, MessageIcon::Information);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(m_server->sql("SELECT acod FROM artikel WHERE firma = '1' AND nummer IN ('10001', '10002')"),
             (QList<QStringList>{{"5"}, {"5"}}));
    QCOMPARE(session().BusyCount, 0);
    QCOMPARE(m_dialogs->maxWaitCursorDepth, 0);
}

void TestOrderDialogs::leavingSendsNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("how");
    // Both order dialogs get all five ways of leaving, and the article-code dialog only Esc and
    // the close box, which makes 2 × 5 + 2 = 12 rows.
    for (const char *kind : {"Bestellung", "Auftrag"}) {
        for (const char *how :
             {"Ausstieg", "Enter on Ausstieg", "Enter on the search button", "Esc", "close box"})
            QTest::addRow("%s, %s", kind, how) << kind << how;
    }
    QTest::addRow("Artikelcode, Esc") << "Artikelcode"
                                      << "Esc";
    QTest::addRow("Artikelcode, close box") << "Artikelcode"
                                            << "close box";
}

void TestOrderDialogs::leavingSendsNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, how);
    std::unique_ptr<QDialog> dialog = open(kind);
    // fill enables BUSpeich, so if nothing is sent it is because of how the dialog was left, not
    // because saving was impossible.
    const QString method = fill(dialog.get());
    QVERIFY(dialog->findChild<QPushButton *>("BUSpeich")->isEnabled());
    // A fresh sequence number here leaves out the calls made while opening and filling.
    const qint64 seq = m_server->lastAuditSeq();

    if (how == QLatin1String("Ausstieg")) {
        QTest::mouseClick(dialog->findChild<QPushButton *>("BUAuststieg"), Qt::LeftButton);
    } else if (how.startsWith(QLatin1String("Enter on"))) {
        // Enter presses the focused button, never the dialog's default "Speichern".
        const bool exit = how == QLatin1String("Enter on Ausstieg");
        QPushButton *button = dialog->findChild<QPushButton *>(exit ? "BUAuststieg" : "BUSuch");
        // Focus is set on this button explicitly so that Return acts on it rather than on the
        // default button.
        button->setFocus();
        QVERIFY(button->hasFocus());
        if (!exit) {
            // The search window opens; it is left without a choice.
            m_dialogs->expectModal([](QWidget *search) { search->close(); });
        }
        QTest::keyClick(button, Qt::Key_Return);
        // Search path: the dialog must still be open, one modal window seen, and no save call or
        // message sent. The row ends early because the dialog was never left.
        if (!exit) {
            QVERIFY(dialog->isVisible());
            QCOMPARE(m_dialogs->modalWindows.size(), 1);
            QVERIFY(calls(*m_server, seq, "Tarvok.Main", method).isEmpty());
            QVERIFY(m_dialogs->messages.isEmpty());
            return;
        }
    } else if (how == QLatin1String("Esc"))
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog.get(), Qt::Key_Escape);
    else
        dialog->close();

    // Every other way of leaving must close the dialog without a save call after seq and without
    // any message.
    QVERIFY(!dialog->isVisible());
    QVERIFY(calls(*m_server, seq, "Tarvok.Main", method).isEmpty());
    QVERIFY(m_dialogs->messages.isEmpty());
}

void TestOrderDialogs::failingCalls_data()
{
    // Each row names the dialog, the server class and member to fail, and the operation the error
    // text must name; rows whose operation contains Form_Load fail during opening, the rest on
    // saving.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("operation");
    QTest::addRow("Bestellung") << "Bestellung"
                                << "Tarvok.Main"
                                << "Bestellung"
                                << "FMBestell.BUSpeich_Click Bestellung";
    QTest::addRow("Auftrag") << "Auftrag"
                             << "Tarvok.Main"
                             << "Auftrag"
                             << "FMAuftrag.BUSpeich_Click Auftrag";
    QTest::addRow("Artikelcode") << "Artikelcode"
                                 << "Tarvok.Main"
                                 << "Artikelcode"
                                 << "FMAcods.BUSpeich_Click Artikelcode";
    QTest::addRow("GetPara at opening") << "Bestellung"
                                        << "Tarvok.Main"
                                        << "GetPara"
                                        << "FMBestell.Form_Load GetPara";
    QTest::addRow("ListeLart at opening") << "Bestellung"
                                          << "Tarvok.Main"
                                          << "ListeLart"
                                          << "FMBestell.Form_Load ListeLart";
    QTest::addRow("Liste at opening") << "Artikelcode"
                                      << "KV.ParACOD"
                                      << "Liste"
                                      << "FMAcods.Form_Load Liste";
}

void TestOrderDialogs::failingCalls()
{
    QFETCH(QString, kind);
    QFETCH(QString, className);
    QFETCH(QString, member);
    QFETCH(QString, operation);
    // Opening failures are told apart from save failures by the Form_Load part of the operation
    // text.
    const bool atOpening = operation.contains(QLatin1String("Form_Load"));
    // Makes the named member fail with code 5004; setFault returning false means the server did
    // not accept the fault.
    QVERIFY(m_server->setFault(FaultSpec::fail(className, member, 5004, "Server gestört")));
    // For opening failures the error box appears inside open, so it has to be queued before the
    // dialog is created.
    if (atOpening)
        m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    std::unique_ptr<QDialog> dialog = open(kind);

    if (atOpening) {
        // The text starts with the operation, a blank line and the code, for example "Vorgang:
        // FMBestell.Form_Load GetPara." followed by "Fehler: 5004".
        QVERIFY2(m_dialogs->messages.at(0).text.startsWith("Vorgang: " + operation + ".\r\n\r\nFehler: 5004"),
                 qPrintable(m_dialogs->messages.at(0).text));
        QCOMPARE(session().BusyCount, 0);
        if (auto *order = qobject_cast<FMBestell *>(dialog.get())) {
            // What came before the failure is there; nothing is chosen without its default.
            QCOMPARE(purchaseOrderUi(*order).libew->count(), 3);
            if (member == QLatin1String("ListeLart")) {
                QCOMPARE(purchaseOrderUi(*order).libart->currentText(), QStringLiteral("Normalbestellung"));
                QCOMPARE(purchaseOrderUi(*order).lilart->currentIndex(), -1);
            } else {
                QCOMPARE(purchaseOrderUi(*order).libart->count(), 0);
                QCOMPARE(purchaseOrderUi(*order).libew->currentIndex(), -1);
            }
        }
        // Opening-failure rows stop here, since nothing is filled in or saved.
        return;
    }

    fill(dialog.get());
    // Snapshot of name=value strings for the line edits placed directly on the dialog and for
    // every combo's current text, compared before and after the failed save.
    const auto state = [&] {
        QStringList values;
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
            // Only direct children are counted, which leaves out line edits held inside other
            // widgets, such as an editable combo's own editor.
            if (edit->parentWidget() == dialog.get())
                values << edit->objectName() + "=" + edit->text();
        }
        for (QComboBox *combo : dialog->findChildren<QComboBox *>())
            values << combo->objectName() + "=" + combo->currentText();
        return values;
    };
    const QStringList before = state();
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    QTest::mouseClick(dialog->findChild<QPushButton *>("BUSpeich"), Qt::LeftButton);

    QVERIFY2(m_dialogs->messages.at(0).text.startsWith("Vorgang: " + operation + ".\r\n\r\nFehler: 5004"),
             qPrintable(m_dialogs->messages.at(0).text));
    QCOMPARE(session().BusyCount, 0);
    QCOMPARE(m_dialogs->waitCursorDepth, 0);
    // The dialog stays with everything the user had chosen.
    QVERIFY(dialog->isVisible());
    QCOMPARE(state(), before);

    // Saving again once the server works sends the same choices.
    m_server->clearFaults();
    m_dialogs->expectMessage(MessageResult::Ok);
    QTest::mouseClick(dialog->findChild<QPushButton *>("BUSpeich"), Qt::LeftButton);
    // Counted from m_seq, both attempts appear: the failed one first, then the successful one with
    // identical arguments, after which the dialog is closed.
    const QList<AuditEntry> sent = calls(*m_server, m_seq, className, member);
    QCOMPARE(sent.size(), 2);
    QVERIFY(sent.at(0).failed());
    QVERIFY(!sent.at(1).failed());
    QCOMPARE(sent.at(1).arguments, sent.at(0).arguments);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(session().BusyCount, 0);
}

// QTEST_MAIN supplies main, which creates the application object and runs every slot; the moc
// include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestOrderDialogs)
#include "TestOrderDialogs.moc"
