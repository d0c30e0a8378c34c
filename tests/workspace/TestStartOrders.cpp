/*
 * Drives FMStart's order buttons against a running TestServer and checks what reaches the server.
 * Each test function gets a fresh environment, scripted dialogs and a shown FMStart, and m_seq
 * marks the audit position so calls() returns only that test's requests. expectModal handlers run
 * inside each modal dialog as it opens and play the user, and a handler may open the next dialog.
 * Afterwards the test compares the audit arguments, the stored rows and the reports shown.
 */
#include "OrderTestSupport.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestServer.h"
#include "WindowControls.h"

#include "orders/FMAcods.h"
#include "orders/FMAuftrag.h"
#include "orders/FMBestell.h"
#include "orders/FMLnrsu.h"
#include "session/Connection.h"
#include "session/SessionValues.h"
#include "workspace/FMStart.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace OrderTest;

class TestStartOrders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void purchaseOrderWithSupplierFromSearch();
    void dialogsReadTheCaptureText_data();
    void dialogsReadTheCaptureText();

private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<FMStart> m_window;
    qint64 m_seq = 0;
};

void TestStartOrders::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestStartOrders::init()
{
    m_server->clearFaults();
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    pointSessionAt(*m_server);
    m_window = std::make_unique<FMStart>();
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    m_seq = m_server->lastAuditSeq();
}

void TestStartOrders::cleanup()
{
    // The window unloads before the connection is closed and the session reset.
    m_window.reset();
    Disconnect();
    resetSession();
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
}

void TestStartOrders::purchaseOrderWithSupplierFromSearch()
{
    // Looks up the EAN of article 10005 on the server so the capture can name that article by its
    // EAN.
    const QString ean = m_server->sql("SELECT ean FROM artikel WHERE nummer = '10005'").value(0).value(0);
    QVERIFY(!ean.isEmpty());
    // Four lines: 10001 × 3, the EAN × 1, 10002 × -2, and 99999 × 1. The checks below expect the
    // EAN stored as 10005 and 99999 named in the answer but not stored.
    m_window->setCaptureText("10001;3\r\n" + ean + ";1\r\n10002;-2\r\n99999;1\r\n");
    const QString capture = m_window->captureText();

    QPointer<QWidget> order;
    QString chosen;
    m_dialogs->expectModal(
        [&](QWidget *window) {
            order = window;
            auto *dialog = qobject_cast<FMBestell *>(window);
            QVERIFY(dialog);
            QCOMPARE(dialog->parentWidget(), m_window.get());
            // The server's defaults are chosen.
            QCOMPARE(purchaseOrderUi(*dialog).libart->currentData().toString(), QStringLiteral("NB"));
            QCOMPARE(purchaseOrderUi(*dialog).lilart->currentData().toString(), QStringLiteral("SP"));
            QCOMPARE(purchaseOrderUi(*dialog).libew->currentText(), QStringLiteral("letzter Einstand"));
            // The click opens the search modally, so the FMLnrsu handler runs before it returns
            // and has set chosen.
            QTest::mouseClick(purchaseOrderUi(*dialog).BUSuch, Qt::LeftButton); // the search below
            QVERIFY(!chosen.isEmpty());
            QCOMPARE(purchaseOrderUi(*dialog).txtlnr->text(), chosen);
            QVERIFY(purchaseOrderUi(*dialog).BUSpeich->isEnabled());
            QTest::mouseClick(purchaseOrderUi(*dialog).BUSpeich, Qt::LeftButton);
        },
        "FMBestell");
    m_dialogs->expectModal(
        [&](QWidget *window) {
            auto *search = qobject_cast<FMLnrsu *>(window);
            QVERIFY(search);
            QCOMPARE(search->parentWidget(), order.data());
            searchUi(*search).SKBEZ->setFocus();
            typeText(searchUi(*search).SKBEZ, "Müller 01");
            QTest::mouseClick(searchUi(*search).BUSuch, Qt::LeftButton);
            // The typed "Müller 01" is read back as "MUELLER 01".
            QCOMPARE(searchUi(*search).SKBEZ->text(), QStringLiteral("MUELLER 01"));
            QVERIFY(search->rowCount() >= 3);
            QTableView *list = search->list();
            // Takes column 0 of row 2, the third row, which is why rowCount must be at least 3.
            // The double click on column 2 of that row picks it.
            chosen = list->model()->index(2, 0).data().toString();
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                               list->visualRect(list->model()->index(2, 2)).center());
        },
        "FMLnrsu");
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVL MDE-Gerät"));
    QTest::mouseClick(ui(*m_window).BUBestell, Qt::LeftButton);

    // Modal windows opened in this order.
    QCOMPARE(m_dialogs->modalWindows, (QStringList{"FMBestell", "FMLnrsu"}));
    QVERIFY(!order); // unloaded once it had closed
    const QList<AuditEntry> orders = calls(*m_server, m_seq, "Tarvok.Main", "Bestellung");
    QCOMPARE(orders.size(), 1);
    QCOMPARE(orders.at(0).arguments, (QStringList{"1", chosen, "MUS", capture, "L", "SP", "NB"}));
    QCOMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages.at(0).text, orders.at(0).answer);
    QCOMPARE(m_dialogs->messages.at(0).icon, MessageIcon::Information);
    QVERIFY2(orders.at(0).answer.contains("99999"), qPrintable(orders.at(0).answer));

    // The order and its positions are on the server; the negative line carries the valuation.
    const QList<QStringList> stored = m_server->sql("SELECT nr, lieferant, personal, bestellart, lieferart, "
                                                    "bewertung FROM bestellung ORDER BY nr DESC LIMIT 1");
    QCOMPARE(stored.size(), 1);
    // mid(1) skips nr. The column order differs from the call arguments: bestellart NB, lieferart
    // SP, bewertung L.
    QCOMPARE(stored.at(0).mid(1), (QStringList{chosen, "MUS", "NB", "SP", "L"}));
    const QList<QStringList> positions =
        m_server->sql("SELECT artikel, menge, bewertung FROM bestellpos WHERE bestellung = ? ORDER BY pos",
                      {stored.at(0).at(0)});
    // Only the line with -2 carries the valuation "L".
    QCOMPARE(positions, (QList<QStringList>{{"10001", "3", ""}, {"10005", "1", ""}, {"10002", "-2", "L"}}));
    QCOMPARE(m_window->captureText(), capture);
    QCOMPARE(session().BusyCount, 0);
}

void TestStartOrders::dialogsReadTheCaptureText_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("dialogName");
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("captureArgument");
    // captureArgument is the index of the capture text among the call's arguments: 4 for Auftrag
    // and 1 for Artikelcode.
    QTest::addRow("Auftrag") << "BUAuftrag"
                             << "FMAuftrag"
                             << "Auftrag" << 4;
    QTest::addRow("Artikelcode") << "BU_ACOD"
                                 << "FMAcods"
                                 << "Artikelcode" << 1;
}

void TestStartOrders::dialogsReadTheCaptureText()
{
    QFETCH(QString, button);
    QFETCH(QString, dialogName);
    QFETCH(QString, method);
    QFETCH(int, captureArgument);
    m_window->setCaptureText("10003;1\r\n10004;2\r\n");

    QPointer<QWidget> opened;
    m_dialogs->expectModal(
        [&](QWidget *window) {
            opened = window;
            QCOMPARE(window->parentWidget(), m_window.get());
            if (auto *order = qobject_cast<FMAuftrag *>(window)) {
                typeText(customerOrderUi(*order).txtknr, "20001");
                QTest::mouseClick(customerOrderUi(*order).BUSpeich, Qt::LeftButton);
            } else if (auto *codes = qobject_cast<FMAcods *>(window)) {
                // Down moves the code list to its next entry before saving.
                QTest::keyClick(articleCodeUi(*codes).liacod, Qt::Key_Down);
                QTest::mouseClick(articleCodeUi(*codes).BUSpeich, Qt::LeftButton);
            }
        },
        dialogName);
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    QTest::mouseClick(m_window->findChild<QPushButton *>(button), Qt::LeftButton);

    // The QPointer is null because the dialog was deleted once it closed.
    QVERIFY(!opened);
    const QList<AuditEntry> sent = calls(*m_server, m_seq, "Tarvok.Main", method);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).arguments.value(captureArgument), m_window->captureText());
    QCOMPARE(session().BusyCount, 0);
}

QTEST_MAIN(TestStartOrders)
#include "TestStartOrders.moc"
