/*
 * Tests the supplier search window (FMLnrsu) and the customer search window (FMKnrsu) with Qt Test
 * against a TestServer that records every request it receives. The server is started once for the
 * whole suite. Before each test, init clears injected faults, creates a new environment and
 * scripted dialogs, points the session at the server and stores the server's last audit sequence.
 * Each test opens a window through openSearch and drives it with keys and clicks. It then checks
 * three things: the requests recorded after that sequence, the window's table model, and the order
 * of entries in the program log. Faults set with setFault drive the error paths, and cleanup
 * requires every scripted message to have been shown.
 */
#include "OrderTestSupport.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestServer.h"
#include "WindowControls.h"

#include "orders/FMKnrsu.h"
#include "orders/FMLnrsu.h"
#include "orders/KorvelSu.h"
#include "platform/SettingsStore.h"
#include "session/Connection.h"
#include "session/SessionValues.h"
#include "ui/VelmStandard.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace OrderTest;

namespace {

// Creates FMKnrsu when customer is true and FMLnrsu otherwise. It shows and activates the window,
// then polls until it is active and its Form_Paint entry is in the log. A timeout only prints a
// warning, so the failure surfaces in the test's own checks, not here.
std::unique_ptr<PartnerSearchWindow> openSearch(bool customer)
{
    std::unique_ptr<PartnerSearchWindow> window;
    if (customer)
        window = std::make_unique<FMKnrsu>();
    else
        window = std::make_unique<FMLnrsu>();
    window->show();
    QApplication::setActiveWindow(window.get());
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("search window did not become active");
    // The first paint of the window has put the focus into the short name.
    const QString painted = window->objectName() + QStringLiteral(".Form_Paint;Start/Ende;");
    // The exact log text "<objectName>.Form_Paint;Start/Ende;" is matched, so a test that clears
    // the log before opening a window still sees this paint.
    if (!QTest::qWaitFor([&] { return logOldestFirst().contains(painted); }))
        qWarning("search window was not painted");
    return window;
}

// Takes a 1-based row and column, as the program log and the tests count them, and reads the
// 0-based model index. For example, cell(w, 3, 1) reads index(2, 0). An index past the last row is
// invalid and gives an empty string, which the empty-list case in choosing relies on.
QString cell(const PartnerSearchWindow &window, int row, int column)
{
    return window.list()->model()->index(row - 1, column - 1).data().toString();
}

// Types the short name and presses Enter, which runs "Suchen".
void searchFor(PartnerSearchWindow &window, const QString &shortName)
{
    // Clearing first makes the new key replace the one from an earlier search instead of being
    // appended to it.
    searchUi(window).SKBEZ->clear();
    typeText(searchUi(window).SKBEZ, shortName);
    QTest::keyClick(searchUi(window).SKBEZ, Qt::Key_Return);
}

// Returns the item texts of a combo box in display order, including a leading empty entry, so
// tests can compare the whole list at once.
QStringList entries(const QComboBox *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

} // namespace

class TestPartnerSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void windowAtOpening_data();
    void windowAtOpening();
    void columnWidthRounding_data();
    void columnWidthRounding();
    void shortNameNormalised_data();
    void shortNameNormalised();
    void supplierSearchSendsTheAccountWithItsBlank();
    void customerSearchSendsGroupAndPostcode();
    void sixHundredMatchesShowFiveHundred();
    void rowColours();
    void shortNameCheck_data();
    void shortNameCheck();
    void choosing_data();
    void choosing();
    void failingSearchKeepsTheRows_data();
    void failingSearchKeepsTheRows();
    void failingCriteriaList_data();
    void failingCriteriaList();

private:
    // Shared by all tests and started once in initTestCase; per-test state on it is reset in init.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    // The server's audit sequence at the start of the current test; it is passed to calls so only
    // this test's requests are counted.
    qint64 m_seq = 0;
};

void TestPartnerSearch::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    // A server that fails to start aborts the whole suite, and its errorString is reported.
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestPartnerSearch::init()
{
    // Faults are cleared first, so one left by a test that stopped early cannot break the next
    // test's window loading.
    m_server->clearFaults();
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    pointSessionAt(*m_server);
    ProgramLog::instance().clear();
    // Taken after the session is pointed at the server and before any window opens, so every
    // request the test causes lies after this sequence.
    m_seq = m_server->lastAuditSeq();
}

void TestPartnerSearch::cleanup()
{
    Disconnect();
    resetSession();
    // Fails the test if a message scripted with expectMessage never appeared.
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
}

void TestPartnerSearch::windowAtOpening_data()
{
    QTest::addColumn<bool>("customer");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("firstTitle");
    QTest::addColumn<QStringList>("criteria");
    QTest::addColumn<QString>("criteriaQuery");
    QTest::addColumn<QStringList>("criteriaArguments");
    // The supplier criteria request carries "1", "L" and two blanks. The customer request carries
    // "1", a blank and "J".
    QTest::addRow("supplier") << false << "Suche nach Lieferant"
                              << QStringList{"Kurzbezeichnung:", "SAKonto:"} << "Lieferant.Nr."
                              << QStringList{"", "1600 | Verbindlichkeiten Inland",
                                             "1610 | Verbindlichkeiten EU-Ausland",
                                             "1620 | Verbindlichkeiten Großhändler"}
                              << "SaKontoBez" << QStringList{"1", "L", "", ""};
    QTest::addRow("customer") << true << "Suche nach Kunden" << QStringList{"Kurzbez.:", "K Gruppe:", "PLZ:"}
                              << "KundenNr." << QStringList{"",
                                                            "A | Stammkunden",
                                                            "GA | Gastronomie",
                                                            "GH | Großhändler",
                                                            "HK | Handelsketten",
                                                            "PR | Privatkunden"}
                              << "Gruppen" << QStringList{"1", "", "J"};
}

void TestPartnerSearch::windowAtOpening()
{
    QFETCH(bool, customer);
    QFETCH(QString, caption);
    QFETCH(QStringList, labels);
    QFETCH(QString, firstTitle);
    QFETCH(QStringList, criteria);
    QFETCH(QString, criteriaQuery);
    QFETCH(QStringList, criteriaArguments);
    const QString name = customer ? QStringLiteral("FMKnrsu") : QStringLiteral("FMLnrsu");
    // Where the user left the window last time, in twips.
    const double tpp = ScreenMetrics::primary().twipsPerPixel;
    // Positions are stored in twips. At 15 twips per pixel, the 120 px left edge is written as
    // 1800 and read back as 120 px.
    SettingsStore::write(windowPositionsApp(), name, "Left", QString::number(qRound(120 * tpp)));
    SettingsStore::write(windowPositionsApp(), name, "Top", QString::number(qRound(40 * tpp)));

    std::unique_ptr<PartnerSearchWindow> window = openSearch(customer);
    QCOMPARE(window->frameGeometry().topLeft(), QPoint(120, 40));
    QCOMPARE(window->objectName(), name);
    QCOMPARE(window->windowTitle(), caption);
    QStringList shownLabels;
    // All four label names are tried and only the ones present are collected, so the supplier
    // window gives two texts and the customer window gives three.
    for (const char *label : {"laSKBEZ", "laSSKTOK", "laSKGRP", "laPLZ"}) {
        if (auto *l = window->findChild<QLabel *>(QString::fromLatin1(label)))
            shownLabels << l->text();
    }
    QCOMPARE(shownLabels, labels);
    QCOMPARE(searchUi(*window).BUSuch->text(), QStringLiteral("Suchen"));
    QVERIFY(searchUi(*window).BUSuch->isDefault());

    auto *list =
        window->findChild<QComboBox *>(customer ? QStringLiteral("SKGRP") : QStringLiteral("SSKTOK"));
    QVERIFY(list);
    QCOMPARE(entries(list), criteria);
    // The server class is chosen from the query name, so one data column selects both the class
    // and the query to look up.
    const QList<AuditEntry> asked =
        calls(*m_server, m_seq,
              criteriaQuery == QLatin1String("Gruppen") ? QStringLiteral("KV.ParKundenGruppen")
                                                        : QStringLiteral("KV.KontoSammelKontoKreis"),
              criteriaQuery);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).arguments, criteriaArguments);
    // BusyCount must return to 0 once loading has finished.
    QCOMPARE(session().BusyCount, 0);

    // Six columns; five titled, at 8, 20, 30, 8 and 44 percent of the list's width.
    QTableView *table = window->list();
    QCOMPARE(table->objectName(), customer ? QStringLiteral("KNRSULI") : QStringLiteral("LNRSULI"));
    QCOMPARE(table->model()->columnCount(), 6);
    QStringList titles;
    for (int c = 0; c < 6; ++c)
        titles << table->model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{firstTitle, "K Bezeichnung", "Name", "PLZ", "Straße", ""}));
    const int percent[] = {8, 20, 30, 8, 44};
    int total = 0;
    // Each expected width is computed by the same rounding function, fed with the table width
    // converted to twips.
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(table->columnWidth(c),
                 PartnerSearchWindow::columnWidthPixels(table->width() * tpp, percent[c], tpp));
        total += table->columnWidth(c);
    }
    // The five percentages add up to 110, so the titled columns together are about 1.1 times the
    // table width. For a 500 px table that is 550 px, with up to 3 px of slack for per-column
    // rounding.
    QVERIFY2(qAbs(total - table->width() * 1.1) <= 3, qPrintable(QString::number(total)));
    QCOMPARE(table->model()->rowCount(), 0);

    // The window's paint puts the focus into the short name.
    QVERIFY(searchUi(*window).SKBEZ->hasFocus());
    // Form_Load must finish before the first paint.
    VERIFY_LOG(name + ".Form_Load;Start;", name + ".Form_Load;Ende;", name + ".Form_Paint;Start/Ende;");
}

void TestPartnerSearch::columnWidthRounding_data()
{
    QTest::addColumn<double>("listTwips");
    QTest::addColumn<int>("percent");
    QTest::addColumn<double>("twipsPerPixel");
    QTest::addColumn<int>("pixels");
    // Traced: 15000 twips × 8% = 1200 twips, and 1200 / 15 = 80 px.
    QTest::addRow("8 percent of 1000 px") << 15000.0 << 8 << 15.0 << 80;
    // 375 × 10% = 37.5 twips, and 37.5 / 15 = 2.5 px. Together with the next row, a half rounds to
    // the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    QTest::addRow("2.5 goes down to 2") << 375.0 << 10 << 15.0 << 2;
    QTest::addRow("3.5 goes up to 4") << 525.0 << 10 << 15.0 << 4;
    // 12000 × 44% = 5280 twips, and 5280 / 12 = 440 px.
    QTest::addRow("120 dpi") << 12000.0 << 44 << 12.0 << 440;
    // 15e6 × 44% / 15 = 440000 px, which is clamped to 32767, the largest signed 16-bit value.
    QTest::addRow("kept to 16 bits") << 15.0e6 << 44 << 15.0 << 32767;
}

void TestPartnerSearch::columnWidthRounding()
{
    QFETCH(double, listTwips);
    QFETCH(int, percent);
    QFETCH(double, twipsPerPixel);
    QFETCH(int, pixels);
    QCOMPARE(PartnerSearchWindow::columnWidthPixels(listTwips, percent, twipsPerPixel), pixels);
}

void TestPartnerSearch::shortNameNormalised_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byEnter"); // else by leaving the field
    QTest::addColumn<QString>("whileTyping");
    QTest::addColumn<QString>("normalised");
    // While typing, the field only upper-cases and keeps the umlauts; spelling them out (Ü to UE,
    // ß to SS) happens on Enter or on leaving the field.
    QTest::addRow("umlauts, leaving") << "müller" << false << "MÜLLER"
                                      << "MUELLER";
    QTest::addRow("sharp s, Enter") << "straße" << true << "STRAßE"
                                    << "STRASSE";
    QTest::addRow("capital umlauts") << "Öl Äpfel" << false << "ÖL ÄPFEL"
                                     << "OEL AEPFEL";
    // Twenty characters are typed, but the field holds only the first 18 umlauts and the "xx" is
    // lost. Spelling out doubles them to 36 letters, which are cut back to 18: AEOEUE three times.
    QTest::addRow("cut to 18 after spelling out") << "äöüäöüäöüäöüäöüäöüxx" << true << "ÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜ"
                                                  << "AEOEUEAEOEUEAEOEUE";
}

void TestPartnerSearch::shortNameNormalised()
{
    QFETCH(QString, typed);
    QFETCH(bool, byEnter);
    QFETCH(QString, whileTyping);
    QFETCH(QString, normalised);
    std::unique_ptr<PartnerSearchWindow> window = openSearch(false);
    QTRY_VERIFY(searchUi(*window).SKBEZ->hasFocus());
    typeText(searchUi(*window).SKBEZ, typed);
    QCOMPARE(searchUi(*window).SKBEZ->text(), whileTyping);
    if (byEnter) {
        QTest::keyClick(searchUi(*window).SKBEZ, Qt::Key_Return);
        QCOMPARE(searchUi(*window).SKBEZ->text(), normalised);
        // Enter also searched, with the normalised key.
        const QList<AuditEntry> searches = calls(*m_server, m_seq, "KV.Windows", "KkrSuche");
        QCOMPARE(searches.size(), 1);
        // Argument 2 of KkrSuche is the short name; argument 0 is "1" and argument 1 is the kind
        // of partner.
        QCOMPARE(searches.at(0).arguments.value(2), normalised);
    } else {
        QTest::keyClick(searchUi(*window).SKBEZ, Qt::Key_Tab);
        QCOMPARE(searchUi(*window).SKBEZ->text(), normalised);
        VERIFY_LOG("FMLnrsu.SKBEZ_LostFocus;Start/Ende;");
    }
}

void TestPartnerSearch::supplierSearchSendsTheAccountWithItsBlank()
{
    std::unique_ptr<PartnerSearchWindow> window = openSearch(false);
    auto *account = window->findChild<QComboBox *>("SSKTOK");
    // Picks the account by its full display text; only the part before the bar is sent.
    account->setCurrentIndex(account->findText("1600 | Verbindlichkeiten Inland"));
    QTRY_VERIFY(searchUi(*window).SKBEZ->hasFocus());
    typeText(searchUi(*window).SKBEZ, "müller 01");
    // With the mouse: leaving the field normalises before the click.
    QTest::mouseClick(searchUi(*window).BUSuch, Qt::LeftButton);

    const QList<AuditEntry> searches = calls(*m_server, m_seq, "KV.Windows", "KkrSuche");
    QCOMPARE(searches.size(), 1);
    // The account is sent as "1600 ", the code with its trailing blank. The short name arrives
    // already normalised because the click first took the focus from the field.
    QCOMPARE(searches.at(0).arguments, (QStringList{"1", "L", "MUELLER 01", "1600 "}));
    const int rows = window->rowCount();
    // The server answers with the number of rows it found, for example "37 Zeilen", and the window
    // must hold exactly that many.
    QCOMPARE(searches.at(0).answer, QStringLiteral("%1 Zeilen").arg(rows));
    QVERIFY(rows > 0);
    QCOMPARE(window->list()->model()->rowCount(), rows);
    // Exactly one wait-cursor level was taken during the search, and it was released afterwards.
    QCOMPARE(m_dialogs->maxWaitCursorDepth, 1);
    QCOMPARE(m_dialogs->waitCursorDepth, 0);
    QCOMPARE(session().BusyCount, 0);

    // Every row is a supplier of account 1600, shown with its umlauts.
    QStringList numbers;
    for (int r = 1; r <= rows; ++r) {
        numbers << cell(*window, r, 1);
        // The key was sent spelled out, but the rows show the short name with umlauts.
        QVERIFY2(cell(*window, r, 2).startsWith(QStringLiteral("MÜLLER 01")),
                 qPrintable(cell(*window, r, 2)));
        QVERIFY2(cell(*window, r, 3).startsWith(QStringLiteral("Müller ")), qPrintable(cell(*window, r, 3)));
        // None of the characters {|}~[\] may appear in a shown street.
        for (const QChar c : QStringLiteral("{|}~[\\]"))
            QVERIFY2(!cell(*window, r, 5).contains(c), qPrintable(cell(*window, r, 5)));
    }
    // Cross-checks the listed numbers in the database. If the count equals the row count, no row
    // came from another account.
    const QList<QStringList> inAccount = m_server->sql(
        QStringLiteral("SELECT count(*) FROM lieferant WHERE sammelkonto = '1600' AND nummer IN ('%1')")
            .arg(numbers.join("','")));
    QCOMPARE(inAccount.value(0).value(0), QString::number(rows));
    VERIFY_LOG("FMLnrsu.BUSuch_Click;Start;", "KorvelSU.getlnrsu;Start;", "KorvelSU.getlnrsu;Ende;",
               "FMLnrsu.BUSuch_Click;Ende;");
}

void TestPartnerSearch::customerSearchSendsGroupAndPostcode()
{
    std::unique_ptr<PartnerSearchWindow> window = openSearch(true);
    auto *group = window->findChild<QComboBox *>("SKGRP");
    auto *postcode = window->findChild<QLineEdit *>("PLZ");
    group->setCurrentIndex(group->findText("A | Stammkunden"));
    typeText(postcode, "2");
    QTRY_VERIFY(searchUi(*window).SKBEZ->hasFocus());
    // Clears the typing of the postcode from the log, so the log check below only sees the
    // short-name key and the search.
    ProgramLog::instance().clear();
    searchFor(*window, "s");

    const QList<AuditEntry> searches = calls(*m_server, m_seq, "KV.Windows", "KkrSuche");
    QCOMPARE(searches.size(), 1);
    // A one-character group keeps its blank; the postcode is the fifth parameter.
    QCOMPARE(searches.at(0).arguments, (QStringList{"1", "K", "S", "A ", "2"}));
    const int rows = window->rowCount();
    QVERIFY(rows > 0);
    QCOMPARE(searches.at(0).answer, QStringLiteral("%1 Zeilen").arg(rows));
    QStringList numbers;
    for (int r = 1; r <= rows; ++r)
        numbers << cell(*window, r, 1);
    // The postcode acts as a prefix, matching plz LIKE '2%', and the group must match exactly.
    const QList<QStringList> matching =
        m_server->sql(QStringLiteral("SELECT count(*) FROM kunde WHERE gruppe = 'A' AND plz LIKE '2%' "
                                     "AND nummer IN ('%1')")
                          .arg(numbers.join("','")));
    QCOMPARE(matching.value(0).value(0), QString::number(rows));
    // The key handler logs the first digit of the key code as a character code:
    // S is 83, so "8", 56; Enter is 13, so "1", 49.
    VERIFY_LOG("FMKnrsu.SKBEZ_KeyUp;Start/Ende;56", "FMKnrsu.BUSuch_Click;Start;", "KorvelSU.getknrsu;Start;",
               "KorvelSU.getknrsu;Ende;", "FMKnrsu.BUSuch_Click;Ende;", "FMKnrsu.SKBEZ_KeyUp;Start/Ende;49");

    // Leaving the field after the search still runs the lost-focus handler, logged as separate
    // Start and Ende entries.
    QTest::keyClick(searchUi(*window).SKBEZ, Qt::Key_Tab);
    VERIFY_LOG("FMKnrsu.SKBEZ_LostFocus;Start;", "FMKnrsu.SKBEZ_LostFocus;Ende;");
}

void TestPartnerSearch::sixHundredMatchesShowFiveHundred()
{
    // 520 demo suppliers are MÜLLER 001..520; 80 more make 600 matches.
    for (int i = 521; i <= 600; ++i) {
        m_server->sql(
            QStringLiteral("INSERT INTO lieferant VALUES ('1', ?, ?, ?, 'M}ller Nachtrag', '20095', "
                           "'Hamburg', 'Am Markt 1', '1600')"),
            {QString::number(79000 + i), QStringLiteral("M]LLER %1").arg(i),
             QStringLiteral("MUELLER %1").arg(i)});
    }
    std::unique_ptr<PartnerSearchWindow> window = openSearch(false);
    searchFor(*window, "Müller");

    const QList<AuditEntry> searches = calls(*m_server, m_seq, "KV.Windows", "KkrSuche");
    QCOMPARE(searches.size(), 1);
    // The server reports all 600 matches, but the window keeps only the first 500.
    QCOMPARE(searches.at(0).answer, QStringLiteral("600 Zeilen"));
    QCOMPARE(window->rowCount(), 500);
    QCOMPARE(window->list()->model()->rowCount(), 500);
    // The kept rows are the demo suppliers in order, 70001 to 70500, with none of the added ones.
    QCOMPARE(cell(*window, 1, 1), QStringLiteral("70001"));
    QCOMPARE(cell(*window, 500, 1), QStringLiteral("70500"));
    // supplierHits is indexed from 1 here, so entry 500 is the last row kept.
    QCOMPARE(supplierHits[500].number, QStringLiteral("70500"));

    // A second search replaces the rows; the list shows exactly the new count.
    searchFor(*window, "Müller 00");
    // "Müller 00" matches MÜLLER 001 to 009, so the list shrinks to exactly 9 rows, ending at
    // 70009.
    QCOMPARE(window->rowCount(), 9);
    QCOMPARE(window->list()->model()->rowCount(), 9);
    QCOMPARE(cell(*window, 9, 1), QStringLiteral("70009"));
    QCOMPARE(session().BusyCount, 0);
}

void TestPartnerSearch::rowColours()
{
    std::unique_ptr<PartnerSearchWindow> window = openSearch(false);
    searchFor(*window, "MUELLER 00");
    QVERIFY(window->rowCount() >= 3);
    // The log is cleared after the search, so the GetData entries checked below come from the
    // colour reads in the loop.
    ProgramLog::instance().clear();
    const QColor yellow(255, 255, 180);
    const QColor white(255, 255, 255);
    QAbstractItemModel *model = window->list()->model();
    for (int row = 1; row <= 3; ++row) {
        for (int column = 0; column < 6; ++column) {
            const QColor colour =
                model->index(row - 1, column).data(Qt::BackgroundRole).value<QBrush>().color();
            // Odd rows (1 and 3) are light yellow and row 2 is white, in every one of the six
            // columns.
            QCOMPARE(colour, row % 2 ? yellow : white);
        }
    }
    // Each row was asked of the window once, by its number.
    VERIFY_LOG("FMLnrsu.LNRSULI_GetData;Start;1", "FMLnrsu.LNRSULI_GetData;Ende;",
               "FMLnrsu.LNRSULI_GetData;Start;2", "FMLnrsu.LNRSULI_GetData;Ende;",
               "FMLnrsu.LNRSULI_GetData;Start;3", "FMLnrsu.LNRSULI_GetData;Ende;");
}

void TestPartnerSearch::shortNameCheck_data()
{
    QTest::addColumn<bool>("customer");
    QTest::addColumn<QString>("shortName");
    QTest::addColumn<QString>("abortLog"); // empty: the search runs
    // The two windows log different abort texts, "zu kurz" and "zu Kurz", and each is matched
    // exactly.
    QTest::addRow("supplier, empty") << false << ""
                                     << "FMLnrsu.BUSuch_Click;Ende Abbruch Suchbegriff zu kurz;";
    QTest::addRow("customer, empty") << true << ""
                                     << "FMKnrsu.BUSuch_Click;Ende Abbruch Suchbegriff zu Kurz;";
    // A single blank is not rejected: it is sent as the key.
    QTest::addRow("one blank is searched") << false << " "
                                           << "";
}

void TestPartnerSearch::shortNameCheck()
{
    QFETCH(bool, customer);
    QFETCH(QString, shortName);
    QFETCH(QString, abortLog);
    std::unique_ptr<PartnerSearchWindow> window = openSearch(customer);
    // Fills the list first, so the test can show that a rejected search leaves these rows in
    // place.
    searchFor(*window, customer ? "SCHR" : "MUELLER 00");
    const int before = window->rowCount();
    const QString firstBefore = cell(*window, 1, 1);
    QVERIFY(before > 0);
    // Taken after the first search, so only the second click is looked for.
    const qint64 seq = m_server->lastAuditSeq();

    // setText puts the value in without typing, so no key handler touches it.
    searchUi(*window).SKBEZ->setText(shortName);
    if (!abortLog.isEmpty())
        m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Fehler: Suchbegriffseingabe"));
    QTest::mouseClick(searchUi(*window).BUSuch, Qt::LeftButton);

    const QList<AuditEntry> searches = calls(*m_server, seq, "KV.Windows", "KkrSuche");
    if (abortLog.isEmpty()) {
        QCOMPARE(searches.size(), 1);
        QCOMPARE(searches.at(0).arguments.value(2), QStringLiteral(" "));
        QVERIFY(window->rowCount() > 0);
        return;
    }
    QCOMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages.at(0).text,
             QStringLiteral("Der Suchbegriff muss mindestens 1 Zeichen Lang sein"));
    QCOMPARE(m_dialogs->messages.at(0).icon, MessageIcon::None);
    QCOMPARE(m_dialogs->messages.at(0).buttons, MessageButtons::Ok);
    QVERIFY(searches.isEmpty());
    QCOMPARE(window->rowCount(), before);
    QCOMPARE(cell(*window, 1, 1), firstBefore);
    QCOMPARE(m_dialogs->maxWaitCursorDepth, 1); // the earlier search only
    VERIFY_LOG(abortLog);
}

void TestPartnerSearch::choosing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("searchFirst");
    QTest::addColumn<bool>("chooses"); // row 3
    QTest::addRow("double click on row 3") << "double click" << true << true;
    QTest::addRow("Enter on row 3") << "enter" << true << true;
    QTest::addRow("close box") << "close" << true << false;
    QTest::addRow("Esc") << "esc" << true << false;
    QTest::addRow("double click on an empty list") << "double click" << false << false;
}

void TestPartnerSearch::choosing()
{
    QFETCH(QString, how);
    QFETCH(bool, searchFirst);
    QFETCH(bool, chooses);
    // Cleared so a choice left by an earlier row cannot pass for this one.
    chosenSupplier.clear();
    std::unique_ptr<PartnerSearchWindow> window = openSearch(false);
    QTableView *list = window->list();
    if (searchFirst)
        searchFor(*window, "MUELLER 00");
    // With an empty list this is an empty string, which is also what chosenSupplier must be when
    // nothing is chosen.
    const QString third = cell(*window, 3, 1);
    ProgramLog::instance().clear();

    if (how == QLatin1String("double click")) {
        // index(2, 1) is row 3 in the second column. With no rows, the click lands in the middle
        // of the empty viewport.
        const QPoint at = searchFirst ? list->visualRect(list->model()->index(2, 1)).center()
                                      : list->viewport()->rect().center();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    } else if (how == QLatin1String("enter")) {
        // Keyboard only: into the list, down to row 3. Moving in the list repaints it,
        // which must not pull the focus back into the short name.
        searchUi(*window).BUSuch->setFocus();
        // Tab from Suchen enters the list with row 1 current; two presses of Down make row 3
        // current.
        QTest::keyClick(searchUi(*window).BUSuch, Qt::Key_Tab);
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(window->currentRow(), 1);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        // Gives any repaint caused by the moves time to run before focus is checked again.
        QTest::qWait(50);
        QVERIFY(list->hasFocus());
        QTest::keyClick(list, Qt::Key_Return);
    } else if (how == QLatin1String("close")) {
        window->close();
    } else {
        // Escape in the short-name field closes the window without choosing anything.
        QTest::keyClick(searchUi(*window).SKBEZ, Qt::Key_Escape);
    }

    QVERIFY(!window->isVisible());
    QCOMPARE(chosenSupplier, chooses ? third : QString());
    if (chooses)
        VERIFY_LOG("FMLnrsu.LNRSULI_DblClick;Start;", "FMLnrsu.LNRSULI_DblClick;Ende;" + third);
    // The position is stored however the window closed.
    for (const char *key : {"Left", "Top", "Width", "Height"})
        QVERIFY2(SettingsStore::contains(windowPositionsApp(), "FMLnrsu", QString::fromLatin1(key)), key);
    // The width is stored in twips, as the client width times the twips per pixel; for example,
    // 600 px at 15 is stored as 9000.
    QCOMPARE(SettingsStore::read(windowPositionsApp(), "FMLnrsu", "Width").toInt(),
             qRound(window->width() * ScreenMetrics::primary().twipsPerPixel)); // the client area
}

void TestPartnerSearch::failingSearchKeepsTheRows_data()
{
    QTest::addColumn<bool>("customer");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("source");
    // The operation text in the error message differs in wording between the two windows, and each
    // is matched as given.
    QTest::addRow("supplier") << false << "KorvelSu.getlnrsu Suche Lieferantennummer"
                              << "KorvelSU.getlnrsu";
    QTest::addRow("customer") << true << "KorvelSu getknrsu Kundennummer Suche"
                              << "KorvelSU.getknrsu";
}

void TestPartnerSearch::failingSearchKeepsTheRows()
{
    QFETCH(bool, customer);
    QFETCH(QString, operation);
    QFETCH(QString, source);
    std::unique_ptr<PartnerSearchWindow> window = openSearch(customer);
    // The first search succeeds and sets the rows that the failing search must leave alone.
    searchFor(*window, customer ? "SCHR" : "MUELLER 00");
    const int rows = window->rowCount();
    const QString first = cell(*window, 1, 1);
    QVERIFY(rows > 1);

    // Makes every KkrSuche call fail with code 5002 until the faults are cleared.
    QVERIFY(m_server->setFault(FaultSpec::fail("KV.Windows", "KkrSuche", 5002, "Suche gestört")));
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    searchFor(*window, customer ? "K" : "M");

    // The message starts with the operation, then a blank line, then the error code, with lines
    // separated by \r\n.
    QVERIFY2(m_dialogs->messages.at(0).text.startsWith("Vorgang: " + operation + ".\r\n\r\nFehler: 5002\r\n"),
             qPrintable(m_dialogs->messages.at(0).text));
    VERIFY_LOG(source + ";Start;", source + ";Ende mit Fehler;");
    // After the failure, the busy count and the wait cursor must both be back to 0.
    QCOMPARE(session().BusyCount, 0);
    QCOMPARE(m_dialogs->waitCursorDepth, 0);
    QCOMPARE(window->rowCount(), rows);
    QCOMPARE(cell(*window, 1, 1), first);

    // The window goes on working once the server does.
    m_server->clearFaults();
    // With the fault cleared, the same search now succeeds and replaces the rows.
    searchFor(*window, customer ? "K" : "M");
    QVERIFY(window->rowCount() > 0);
    QVERIFY(cell(*window, 1, 1) != first);
    QCOMPARE(session().BusyCount, 0);
}

void TestPartnerSearch::failingCriteriaList_data()
{
    QTest::addColumn<bool>("customer");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("logsFailure");
    QTest::addRow("supplier") << false << "KV.KontoSammelKontoKreis"
                              << "SaKontoBez"
                              << "FMLnrsu.Form_Load Lieferantensuche: Lieferantenarten" << true;
    QTest::addRow("customer") << true << "KV.ParKundenGruppen"
                              << "Gruppen"
                              << "FMKnrsu.Form_Load Kundengruppen für Kundensuche" << false;
}

void TestPartnerSearch::failingCriteriaList()
{
    QFETCH(bool, customer);
    QFETCH(QString, className);
    QFETCH(QString, query);
    QFETCH(QString, operation);
    QFETCH(bool, logsFailure);
    // The fault is set before the window opens because the criteria list is requested while the
    // window loads.
    QVERIFY(m_server->setFault(FaultSpec::fail(className, query, 5003, "Liste gestört")));
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    std::unique_ptr<PartnerSearchWindow> window = openSearch(customer);

    QVERIFY(m_dialogs->messages.at(0).text.startsWith("Vorgang: " + operation + "."));
    QCOMPARE(session().BusyCount, 0);
    // The window opens with what it had: the empty entry.
    auto *list = window->findChild<QComboBox *>(customer ? "SKGRP" : "SSKTOK");
    // The failed load leaves only the single empty entry in the list.
    QCOMPARE(entries(list), QStringList{QString()});
    const QString load = window->objectName() + ".Form_Load;";
    QCOMPARE(logOldestFirst().contains(load + "Ende mit Fehler;"), logsFailure);
    // Form_Load must not log a normal end in either window.
    QVERIFY(!logOldestFirst().contains(load + "Ende;"));

    // Only the short name is needed: searching still works.
    m_server->clearFaults();
    // The search uses only the short name, so an empty criteria list does not stop it.
    searchFor(*window, customer ? "SCHR" : "MUELLER 00");
    QVERIFY(window->rowCount() > 0);
}

// Creates the QApplication and runs every private slot as a test. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestPartnerSearch)
#include "TestPartnerSearch.moc"
