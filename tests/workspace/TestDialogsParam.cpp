/*
 * Tests the FMParam dialog, which edits the device transfer command and data file. open builds the
 * dialog, registers a script with ScriptedDialogs and shows it through DialogService::execModal.
 * Each script must end by leaving the dialog. The tests check three things: the fields show what
 * DeviceTransfer has stored, Speichern writes the typed texts unchanged so both readSettings and a
 * reopened dialog return them, and leaving any other way writes nothing.
 */
#include "platform/SettingsStore.h"
#include "session/DeviceTransfer.h"
#include "workspace/FMParam.h"

#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "WindowControls.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

namespace {

// SettingsStore keeps the keys Aufruf and Datendatei under this application and section.
const QString kApp = QStringLiteral("MDEGeraet");
const QString kSection = QStringLiteral("Parameter");

// The three ways of leaving the dialog without pressing Speichern.
enum class Leave { Ausstieg, Escape, CloseBox };

// Known old values let tests check that they are shown, replaced by Speichern, or kept when the
// user leaves without saving.
void storeOld()
{
    DeviceTransfer::writeSettings(
        {QStringLiteral("/opt/alt/transfer --alt"), QStringLiteral("/tmp/alt/DATEN.TXT")});
}

// Opens the dialog as the main window does and runs the script while it is shown.
void open(ScriptedDialogs &dialogs, const std::function<void(FMParam *)> &script)
{
    // expectModal is registered before execModal because execModal shows the dialog modally and
    // the script runs only while it is shown.
    FMParam dlg(nullptr);
    dialogs.expectModal([&](QWidget *window) { script(static_cast<FMParam *>(window)); },
                        QStringLiteral("FMParam"));
    DialogService::instance().execModal(&dlg);
}

} // namespace

class TestDialogsParam : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTheStoredValues_data();
    void showsTheStoredValues();
    void speichernStoresExactlyWhatWasTyped_data();
    void speichernStoresExactlyWhatWasTyped();
    void leavingWithoutSpeichernStoresNothing_data();
    void leavingWithoutSpeichernStoresNothing();
};

void TestDialogsParam::showsTheStoredValues_data()
{
    QTest::addColumn<bool>("stored");
    // clang-format off
    QTest::addRow("nothing stored gives empty fields") << false;
    QTest::addRow("stored values") << true;
    // clang-format on
}

void TestDialogsParam::showsTheStoredValues()
{
    QFETCH(bool, stored);

    TestEnvironment env;
    ScriptedDialogs dialogs;
    if (stored)
        storeOld();
    // The "nothing stored" row expects empty fields, so the TestEnvironment created first must
    // start with no stored values.
    open(dialogs, [&](FMParam *dlg) {
        QCOMPARE(dlg->windowTitle(), QStringLiteral("KORVEL MDE-Gerät Einstellungen"));
        QCOMPARE(settingsUi(*dlg).laStart->text(), QStringLiteral("MDE-Startaufruf:"));
        QCOMPARE(settingsUi(*dlg).laDaten->text(), QStringLiteral("MDE-Datendatei:"));
        QCOMPARE(settingsUi(*dlg).BUSpeich->text(), QStringLiteral("Speichern"));
        QCOMPARE(settingsUi(*dlg).BUAusst->text(), QStringLiteral("Ausstieg"));
        QCOMPARE(settingsUi(*dlg).txtstart->text(),
                 stored ? QStringLiteral("/opt/alt/transfer --alt") : QString());
        QCOMPARE(settingsUi(*dlg).txtdaten->text(),
                 stored ? QStringLiteral("/tmp/alt/DATEN.TXT") : QString());
        QTest::mouseClick(settingsUi(*dlg).BUAusst, Qt::LeftButton);
    });
    QCOMPARE(dialogs.pending(), 0);
}

void TestDialogsParam::speichernStoresExactlyWhatWasTyped_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("dataFile");

    // clang-format off
    QTest::addRow("two empty texts") << "" << "";
    QTest::addRow("command line with arguments and quotes")
        << "/opt/mde/mde-transfer --delay 2000 --scans \"/home/ich/Scans 1.csv\" /tmp/mde/DATEN.TXT"
        << "/tmp/mde/DATEN.TXT";
    QTest::addRow("commas, semicolons, equals signs") << "transfer a,b;c=d" << "C:\\MDE\\DATEN;1,2.TXT";
    QTest::addRow("blanks at both ends") << "  transfer  " << " /tmp/x.txt ";
    QTest::addRow("umlauts") << "übertrage --gerät=Größe" << "/tmp/Übertragung/DATEN.TXT";
    // clang-format on
}

void TestDialogsParam::speichernStoresExactlyWhatWasTyped()
{
    QFETCH(QString, command);
    QFETCH(QString, dataFile);

    TestEnvironment env;
    ScriptedDialogs dialogs;
    storeOld();
    open(dialogs, [&](FMParam *dlg) {
        // Select all and Delete remove the old value, and typing then shows that the field accepts
        // keystrokes before the final texts are set directly.
        settingsUi(*dlg).txtstart->selectAll();
        QTest::keyClick(settingsUi(*dlg).txtstart, Qt::Key_Delete);
        QTest::keyClicks(settingsUi(*dlg).txtstart, QStringLiteral("tippen"));
        QCOMPARE(settingsUi(*dlg).txtstart->text(), QStringLiteral("tippen"));
        // Non-ASCII characters cannot be typed by QTest here; set the final texts.
        settingsUi(*dlg).txtstart->setText(command);
        settingsUi(*dlg).txtdaten->setText(dataFile);
        QTest::mouseClick(settingsUi(*dlg).BUSpeich, Qt::LeftButton);
    });

    // The next device transfer reads the new values.
    const DeviceTransfer::Settings settings = DeviceTransfer::readSettings();
    QCOMPARE(settings.command, command);
    QCOMPARE(settings.dataFile, dataFile);
    // Both keys must exist even in the "two empty texts" row, so empty strings are stored rather
    // than leaving the keys absent.
    QVERIFY(SettingsStore::contains(kApp, kSection, QStringLiteral("Aufruf")));
    QVERIFY(SettingsStore::contains(kApp, kSection, QStringLiteral("Datendatei")));

    // Reopened, the dialog shows them again.
    open(dialogs, [&](FMParam *dlg) {
        QCOMPARE(settingsUi(*dlg).txtstart->text(), command);
        QCOMPARE(settingsUi(*dlg).txtdaten->text(), dataFile);
        QTest::mouseClick(settingsUi(*dlg).BUAusst, Qt::LeftButton);
    });
}

void TestDialogsParam::leavingWithoutSpeichernStoresNothing_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<Leave>("leave");

    // clang-format off
    QTest::addRow("Ausstieg, nothing stored before") << false << Leave::Ausstieg;
    QTest::addRow("Ausstieg keeps the stored values") << true << Leave::Ausstieg;
    QTest::addRow("Esc keeps the stored values") << true << Leave::Escape;
    QTest::addRow("close box keeps the stored values") << true << Leave::CloseBox;
    // clang-format on
}

void TestDialogsParam::leavingWithoutSpeichernStoresNothing()
{
    QFETCH(bool, stored);
    QFETCH(Leave, leave);

    TestEnvironment env;
    ScriptedDialogs dialogs;
    if (stored)
        storeOld();
    open(dialogs, [&](FMParam *dlg) {
        // The typed texts are added to whatever the fields show, so every row has unsaved changes
        // when the dialog is left.
        QTest::keyClicks(settingsUi(*dlg).txtstart, QStringLiteral("/usr/bin/anders"));
        QTest::keyClicks(settingsUi(*dlg).txtdaten, QStringLiteral("/tmp/anders.txt"));
        switch (leave) {
        case Leave::Ausstieg:
            QTest::mouseClick(settingsUi(*dlg).BUAusst, Qt::LeftButton);
            break;
        case Leave::Escape:
            QTest::keyClick(settingsUi(*dlg).txtdaten, Qt::Key_Escape);
            break;
        case Leave::CloseBox: {
            // A spontaneous close event sent synchronously, as the window manager's close box
            // would send it.
            QCloseEvent event;
            QSpontaneKeyEvent::setSpontaneous(&event);
            QApplication::instance()->notify(dlg, &event);
            break;
        }
        }
    });

    // Leaving without Speichern creates no keys when nothing was stored, and when values were
    // stored it leaves them unchanged.
    QCOMPARE(SettingsStore::contains(kApp, kSection, QStringLiteral("Aufruf")), stored);
    QCOMPARE(SettingsStore::contains(kApp, kSection, QStringLiteral("Datendatei")), stored);
    if (stored) {
        QCOMPARE(DeviceTransfer::readSettings().command, QStringLiteral("/opt/alt/transfer --alt"));
        QCOMPARE(DeviceTransfer::readSettings().dataFile, QStringLiteral("/tmp/alt/DATEN.TXT"));
    }
}

QTEST_MAIN(TestDialogsParam)
#include "TestDialogsParam.moc"
