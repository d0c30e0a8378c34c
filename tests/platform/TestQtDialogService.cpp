/*
 * Drives QtDialogService's real modal dialogs from a timer. whenShown polls for the active modal
 * widget of a given type and runs a script on it from inside the exec() loop of the call under
 * test. One test checks that message texts containing markup are shown literally, as plain text.
 * The other checks that choosing an existing file in the save dialog asks one question, that
 * answering No keeps the dialog open, and that the call then returns nothing. QTEST_MAIN is used
 * because real widgets need a QApplication.
 */
#include "TestEnvironment.h"

#include "platform/QtDialogService.h"
#include "platform/TextFile.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs `script` on the first modal window of type T once it is shown; polls because
// the window appears inside exec() of the code under test.
template <class T> void whenShown(const std::function<void(T *)> &script)
{
    // The timer has no parent and fires every 10 ms until a matching window is active, so a window
    // that never appears leaves it polling.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, script] {
        if (auto *window = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer->stop();
            // deleteLater is used instead of delete because the timer is still emitting its own
            // timeout signal; script is captured by value, so it outlives the caller's frame.
            timer->deleteLater();
            script(window);
        }
    });
    timer->start();
}

} // namespace

class TestQtDialogService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messagesAreShownAsPlainText_data();
    void messagesAreShownAsPlainText();
    void savingAsksBeforeReplacingAFile();
};

// Each row is a text that rich-text detection could take as markup: a leading tag, tags inside a
// file name, and an HTML comment that would hide part of the text.
void TestQtDialogService::messagesAreShownAsPlainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("reply that starts with markup") << "<b>Zeile 3</b> Artikel 4711 unbekannt";
    QTest::addRow("file name with angle brackets") << "Die Datei „<i>scan</i>.csv“ fehlt.";
    QTest::addRow("hidden by a comment") << "<!-- -->Bestellung 17 angelegt";
}

void TestQtDialogService::messagesAreShownAsPlainText()
{
    QFETCH(QString, text);
    QtDialogService service;
    QString shown;
    // The format starts as AutoText, so the final check fails if the label was never found.
    Qt::TextFormat format = Qt::AutoText;
    whenShown<QMessageBox>([&](QMessageBox *box) {
        // Reads the text and format from the box's label found by that object name, which is what
        // the user would actually see.
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        shown = label ? label->text() : QString();
        format = label ? label->textFormat() : Qt::AutoText;
        // Clicking Ok ends the box's exec(), so message() can return.
        box->button(QMessageBox::Ok)->click();
    });
    // The call gets no parent and must report Ok because the script clicked Ok.
    QCOMPARE(service.message(nullptr, MessageRequest{QStringLiteral("KORVEL MDE-Gerät"), text,
                                                     MessageIcon::Information, MessageButtons::Ok}),
             MessageResult::Ok);
    QCOMPARE(shown, text);
    // The text must arrive unchanged and in PlainText format, so no tag or comment in it is
    // rendered.
    QCOMPARE(format, Qt::PlainText);
}

void TestQtDialogService::savingAsksBeforeReplacingAFile()
{
    TestEnvironment env;
    const QString existing = env.path(QStringLiteral("erfassung.csv"));
    QVERIFY(TextFile::writeAll(existing, "4711;1\r\n"));
    QtDialogService service;
    int questions = 0;
    bool stillOpenAfterNo = false;
    // The question box appears only after accept, inside the file dialog's own loop, so its
    // watcher is registered from within the file dialog's script.
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        // Choosing the existing file asks first; "No" keeps the dialog open.
        whenShown<QMessageBox>([&, dialog](QMessageBox *box) {
            ++questions;
            box->button(QMessageBox::No)->click();
            // After 50 ms the script records whether the dialog is still visible, then rejects it
            // so that saveFile returns.
            QTimer::singleShot(50, dialog, [&, dialog] {
                stillOpenAfterNo = dialog->isVisible();
                dialog->reject();
            });
        });
        dialog->selectFile(existing);
        QMetaObject::invokeMethod(dialog, "accept"); // what "Speichern" does
    });
    const std::optional<QString> chosen =
        service.saveFile(nullptr, FileRequest{QStringLiteral("Speichern unter"), QString(),
                                              QStringLiteral("*.csv (*.csv)"), QStringLiteral("CSV")});
    // Exactly one question was asked, the dialog survived the No, and the rejected dialog yields
    // no path.
    QCOMPARE(questions, 1);
    QVERIFY(stillOpenAfterNo);
    QVERIFY(!chosen.has_value());
}

QTEST_MAIN(TestQtDialogService)
#include "TestQtDialogService.moc"
