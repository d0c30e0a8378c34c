/*
 * Fixes the behaviour of the session's text helpers. ConvertText maps, depending on a mode name,
 * between the server's bracket signs and German letters, or produces search keys and RTF escapes.
 * Scramble undoes itself. contextCommand and locationCommand build a job's context commands and
 * refuse a company or branch that is not a number. Each *_data slot fills the rows read by the
 * slot of the same name.
 */
#include "platform/CacheFactory.h"
#include "session/Connection.h"
#include "session/TextConversion.h"

#include <QTest>

class TestConversion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void convertText_data();
    void convertText();
    void convertRoundTrip_data();
    void convertRoundTrip();
    void scramble_data();
    void scramble();
    void contextCommands();
};

// In KORVEL each sign stands for one letter, while KORVELSZ leaves bar and backslash alone.
// GUIKORVEL maps letters back to signs, upper-casing first when asked. KORVELSUCHE writes ß as SS,
// and writes umlauts as two letters for capitals or in upper case. RTF writes escapes.
void TestConversion::convertText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("upper");
    QTest::addColumn<QString>("expected");
    QTest::addRow("server text to display") << "M}ller [rger"
                                            << "KORVEL" << false << "Müller Ärger";
    QTest::addRow("all KORVEL signs") << "{|}~[\\]õ"
                                      << "KORVEL" << false << "äöüßÄÖÜ§";
    QTest::addRow("KORVELSZ keeps bar and backslash") << "{|}~[\\]õ"
                                                      << "KORVELSZ" << false << "ä|üßÄ\\Ü§";
    QTest::addRow("GUIKORVEL upper") << "Müller"
                                     << "GUIKORVEL" << true << "M]LLER";
    QTest::addRow("GUIKORVEL lower") << "äöüßÄÖÜ§"
                                     << "GUIKORVEL" << false << "{|}~[\\]õ";
    QTest::addRow("search key upper") << "Straße"
                                      << "KORVELSUCHE" << true << "STRASSE";
    QTest::addRow("search key lower keeps small umlauts") << "Straße Öl ä"
                                                          << "KORVELSUCHE" << false << "StraSSe OEl ä";
    QTest::addRow("search key upper umlauts") << "müller öl"
                                              << "KORVELSUCHE" << true << "MUELLER OEL";
    QTest::addRow("RTF") << "äöüßÄÖÜ"
                         << "RTF" << false << "\\'e4\\'f6\\'fc\\'df\\'C4\\'d6\\'dc";
    // A replacement is never replaced again, whatever stands beside it.
    QTest::addRow("signs beside umlauts") << "ä{ö|ß~"
                                          << "KORVEL" << false << "ääöößß";
    QTest::addRow("umlauts beside signs") << "{ä|öõ§"
                                          << "GUIKORVEL" << false << "{{||õõ";
    QTest::addRow("search key beside its replacement") << "SSßAEÄ"
                                                       << "KORVELSUCHE" << false << "SSSSAEAE";
    QTest::addRow("RTF beside a backslash") << "\\'e4ä"
                                            << "RTF" << false << "\\'e4\\'e4";
    // Any other mode name, compared case-sensitively as "korvel" shows, only upper-cases when
    // asked and leaves ß as it is.
    QTest::addRow("other mode upper") << "abc ß"
                                      << "XYZ" << true << "ABC ß";
    QTest::addRow("other mode unchanged") << "abc"
                                          << "korvel" << false << "abc";
    QTest::addRow("empty") << ""
                           << "KORVEL" << true << "";
}

void TestConversion::convertText()
{
    QFETCH(QString, text);
    QFETCH(QString, mode);
    QFETCH(bool, upper);
    QFETCH(QString, expected);
    QCOMPARE(ConvertText(text, mode, upper), expected);
}

void TestConversion::convertRoundTrip_data()
{
    // same tells whether GUIKORVEL followed by KORVEL returns the text. "a{b" comes back as "aäb",
    // because GUIKORVEL keeps the brace and KORVEL then turns it into ä.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("same");
    QTest::addRow("letters, digits, umlauts") << "Jürgen Müller 42 Größe Ärger Öl §5" << true;
    QTest::addRow("long text") << QString(5000, QChar(0xFC)) + QStringLiteral("x") << true;
    QTest::addRow("already holding a brace") << "a{b" << false;
    QTest::addRow("already holding a bar") << "a|b" << false;
}

void TestConversion::convertRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(bool, same);
    QCOMPARE(ConvertText(ConvertText(text, QStringLiteral("GUIKORVEL"), false), QStringLiteral("KORVEL"),
                         false) == text,
             same);
}

void TestConversion::scramble_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("scrambled");
    QTest::addRow("ascii") << "muster"
                           << "nvpwfq";
    QTest::addRow("empty") << ""
                           << "";
    QTest::addRow("umlaut") << "ä"
                            << "ç";
    QTest::addRow("euro sign") << "€"
                               << "ƒ";
    QTest::addRow("digits") << "0123"
                            << "3210";
}

void TestConversion::scramble()
{
    QFETCH(QString, text);
    QFETCH(QString, scrambled);
    QCOMPARE(Scramble(text), scrambled);
    // Applying Scramble twice restores the text, so the one function both hides and reveals it.
    QCOMPARE(Scramble(scrambled), text);
    // Long texts and characters outside the code page come back too.
    const QString long_ = QString(3000, QLatin1Char('k')) + QStringLiteral("Łódź€ß") + text;
    QCOMPARE(Scramble(Scramble(long_)), long_);
    QVERIFY(Scramble(long_) != long_);
}

void TestConversion::contextCommands()
{
    QCOMPARE(contextCommand(QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("MUS")),
             QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUS\""));
    QCOMPARE(contextCommand(QStringLiteral("12"), QStringLiteral("3"), QString()),
             QStringLiteral("S FIRMA=12,FIL=3,PERSONAL=\"\""));
    // A quote inside the user is doubled, so the value stays a single M string literal and the
    // smuggled assignment stays text.
    QCOMPARE(contextCommand(QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("A\",X=\"1")),
             QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"A\"\",X=\"\"1\""));
    QCOMPARE(locationCommand(QStringLiteral("02")), QStringLiteral("S ^STAND($J)=\"02\""));
    // A company or branch that is empty, negative, or carries a comma or a command is refused with
    // InvalidContext.
    for (const auto &[company, branch] :
         {std::pair{"1,X=1", "0"}, {"1", "0 K ^FA"}, {"", "0"}, {"1", "-1"}}) {
        try {
            contextCommand(QString::fromUtf8(company), QString::fromUtf8(branch), QStringLiteral("MUS"));
            QFAIL("accepted a company or branch that is not a number");
        } catch (const ServerError &e) {
            QCOMPARE(e.number, ClientError::InvalidContext);
        }
    }
}

QTEST_GUILESS_MAIN(TestConversion)
#include "TestConversion.moc"
