/*
 * Checks the platform helpers from outside: code page 1252 encoding in both directions and its
 * refusal of characters it cannot hold, the settings store's file location, value quoting, nested
 * names and permissions, whole-file text writes and reads, and starting a detached program. Each
 * settings and file test builds its own TestEnvironment and uses only the paths it hands out, so
 * no test depends on another's files. The suite runs without a GUI through QTEST_GUILESS_MAIN.
 */
#include "TestEnvironment.h"

#include "platform/CodePage.h"
#include "platform/ProcessStart.h"
#include "platform/SettingsStore.h"
#include "platform/TextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

class TestPlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void codePageRoundTrip_data();
    void codePageRoundTrip();
    void codePageRefusesWhatItCannotHold();
    void settingsLiveInTheirOwnFileReadableByTheOwnerOnly();
    void settingsApplicationNamesNest();
    void textFileWritesWholeOrNothing();
    void processStartReportsAProgramThatCannotStart();
};

// Each row pairs a text with the exact bytes it must encode to, and codePageRoundTrip checks every
// row in both directions.
void TestPlatform::codePageRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addRow("ascii") << QStringLiteral("4001234567890;1") << QByteArray("4001234567890;1");
    QTest::addRow("umlauts") << QStringLiteral("äöüÄÖÜß§") << QByteArray("\xE4\xF6\xFC\xC4\xD6\xDC\xDF\xA7");
    QTest::addRow("euro and quotes") << QStringLiteral("€„“‚‘–—…")
                                     << QByteArray("\x80\x84\x93\x82\x91\x96\x97\x85");
    // Each of these code points equals its byte value, so the row checks that such bytes pass
    // through both directions unchanged rather than being refused.
    QTest::addRow("undefined bytes stay")
        << QString(QChar(0x81)) + QChar(0x8D) + QChar(0x9D) << QByteArray("\x81\x8D\x9D");
    QTest::addRow("nbsp and latin-1 top") << QStringLiteral("\u00A0\u00FF") << QByteArray("\xA0\xFF");
}

void TestPlatform::codePageRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // Encoding must succeed and match the bytes exactly, and decoding those bytes must give the
    // original text back, so a table entry that is wrong in only one direction still fails.
    QByteArray encoded;
    QVERIFY(CodePage::encode1252(text, &encoded));
    QCOMPARE(encoded, bytes);
    QCOMPARE(CodePage::decode1252(bytes), text);
}

void TestPlatform::codePageRefusesWhatItCannotHold()
{
    // The sentinel contents show that a failed encode leaves the output buffer untouched instead
    // of holding a partial result, and bad starts at -1 so a reported index cannot be a leftover.
    QByteArray out("unchanged");
    qsizetype bad = -1;
    QVERIFY(!CodePage::encode1252(QStringLiteral("ab\u0141c"), &out, &bad)); // Ł
    // The reported index is the position of the first character that cannot be encoded: "a" and
    // "b" sit at 0 and 1, and the refused character sits at 2.
    QCOMPARE(bad, qsizetype(2));
    QCOMPARE(out, QByteArray("unchanged"));
    // canEncode1252 judges a single character without encoding a whole text.
    QVERIFY(!CodePage::canEncode1252(QChar(0x20B9)));
    QVERIFY(CodePage::canEncode1252(QChar(0x20AC)));
}

void TestPlatform::settingsLiveInTheirOwnFileReadableByTheOwnerOnly()
{
    TestEnvironment env;
    // Pins the store's file to the one the environment names, so the reads and writes below land
    // in that file.
    QCOMPARE(SettingsStore::filePath(), env.settingsFile());
    // A key that was never written returns the default given as the fourth argument.
    QCOMPARE(SettingsStore::read(QStringLiteral("Cache Login"), QStringLiteral("Login"),
                                 QStringLiteral("Port"), QStringLiteral("1973")),
             QStringLiteral("1973"));
    // The value mixes a comma, quotes, a semicolon and an equals sign, which an INI line could
    // misread, and it must read back identical.
    SettingsStore::write(QStringLiteral("Cache Login"), QStringLiteral("Login"), QStringLiteral("Name"),
                         QStringLiteral("Müller, \"M\"; =x"));
    QCOMPARE(
        SettingsStore::read(QStringLiteral("Cache Login"), QStringLiteral("Login"), QStringLiteral("Name")),
        QStringLiteral("Müller, \"M\"; =x"));
    // Only the owner may read the file: no group or other read or write bit may be set.
    const QFileDevice::Permissions rights = QFileInfo(env.settingsFile()).permissions();
    QVERIFY(rights.testFlag(QFileDevice::ReadOwner));
    QVERIFY(!(rights & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                        QFileDevice::WriteOther)));
}

void TestPlatform::settingsApplicationNamesNest()
{
    TestEnvironment env;
    // The raw file check below shows that each backslash in the application name becomes a nested
    // level, followed by the section and the key.
    SettingsStore::write(QStringLiteral("KORVEL MDE\\Environ\\0"), QStringLiteral("FMPass"),
                         QStringLiteral("Left"), QStringLiteral("1440"));
    // contains tells a key that was written apart from a missing key in the same section.
    QVERIFY(SettingsStore::contains(QStringLiteral("KORVEL MDE\\Environ\\0"), QStringLiteral("FMPass"),
                                    QStringLiteral("Left")));
    QVERIFY(!SettingsStore::contains(QStringLiteral("KORVEL MDE\\Environ\\0"), QStringLiteral("FMPass"),
                                     QStringLiteral("Top")));
    QFile file(env.settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ini = file.readAll();
    // On failure, QVERIFY2 prints the whole file, which makes a wrong nesting visible.
    QVERIFY2(ini.contains("Environ\\0\\FMPass\\Left=1440"), ini.constData());
}

void TestPlatform::textFileWritesWholeOrNothing()
{
    TestEnvironment env;
    const QString path = env.path(QStringLiteral("out.csv"));
    // The bytes, including CRLF, must come back exactly, so no line-end translation may happen on
    // either side.
    QVERIFY(TextFile::writeAll(path, QByteArray("a;1\r\n")));
    QCOMPARE(*TextFile::readAll(path), QByteArray("a;1\r\n"));
    QString error;
    // A missing directory makes the write fail and fills error; the directories are not created.
    QVERIFY(!TextFile::writeAll(env.path(QStringLiteral("missing/dir/out.csv")), "x", &error));
    QVERIFY(!error.isEmpty());
    // Reading a file that does not exist gives an empty result.
    QVERIFY(!TextFile::readAll(env.path(QStringLiteral("nope.csv")), &error));
}

void TestPlatform::processStartReportsAProgramThatCannotStart()
{
    QString error;
    // An empty command line fails, and the error carries this fixed phrase.
    QVERIFY(!ProcessStart::startDetached(QString(), &error));
    QVERIFY(error.contains(QStringLiteral("kein Programmaufruf")));
    // A program that cannot be found fails, and the error names the program path.
    QVERIFY(!ProcessStart::startDetached(QStringLiteral("/nonexistent/mde-prog --x"), &error));
    QVERIFY(error.contains(QStringLiteral("/nonexistent/mde-prog")));
    // The command line carries a quoted argument, and starting the program true with it must
    // succeed.
    QVERIFY(ProcessStart::startDetached(QStringLiteral("true \"quoted arg\""), &error));
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "TestPlatform.moc"
