/*
 * Data-driven Qt tests fix the behaviour of the text helpers StrPiece, PieceCount and StrReplace.
 * Each _data slot builds a table of rows, and the matching slot fetches one row at a time and
 * compares the helper's result with the expected column. The rows pin down the edge cases that
 * callers rely on: one-based field indexes, defaults for missing or empty fields, trailing
 * separators that add no field, and separators that are matched whole without overlap. They also
 * cover StrReplace's flag that decides whether find and replacement are cut to their first
 * character.
 */
#include "session/TextHelpers.h"

#include <QTest>

class TestTextHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strPiece_data();
    void strPiece();
    void strPieceTakesLongTexts();
    void pieceCount_data();
    void pieceCount();
    void strReplace_data();
    void strReplace();
};

void TestTextHelpers::strPiece_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<int>("index");
    // hasDefault decides whether defaultValue is passed at all; without it, StrPiece gets no
    // fallback and a missing field comes back empty.
    QTest::addColumn<bool>("hasDefault");
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<QString>("expected");

    // A backtick separator, used in the rows that have empty fields.
    const QString g = QStringLiteral("`");
    QTest::addRow("second field") << "10|ABC"
                                  << "|" << 2 << false << ""
                                  << "ABC";
    QTest::addRow("first field") << "10|ABC"
                                 << "|" << 1 << false << ""
                                 << "10";
    // '10|ABC' has two fields, so index 3 is past the end and the default 'D' is returned.
    QTest::addRow("past the end gives default") << "10|ABC"
                                                << "|" << 3 << true << "D"
                                                << "D";
    QTest::addRow("past the end without default") << "10|ABC"
                                                  << "|" << 3 << false << ""
                                                  << "";
    // With empty text the result is empty even when a default is given.
    QTest::addRow("empty text ignores default") << ""
                                                << "|" << 1 << true << "D"
                                                << "";
    // Indexes are one-based; 0 and negative indexes select no field and yield the default.
    QTest::addRow("index 0 gives default") << "a|b"
                                           << "|" << 0 << true << "D"
                                           << "D";
    QTest::addRow("negative index gives default") << "a|b"
                                                  << "|" << -1 << true << "D"
                                                  << "D";
    // 'a``c' splits into 'a', '' and 'c'; the empty field 2 is treated like a missing one and
    // yields the default, while field 3 is still 'c'.
    QTest::addRow("empty middle field gives default") << "a``c" << g << 2 << true << "D"
                                                      << "D";
    QTest::addRow("after empty field") << "a``c" << g << 3 << true << "D"
                                       << "c";
    // 'PR1`PR2`' has only two fields: the trailing separator opens no third one, so index 3 gives
    // the default.
    QTest::addRow("trailing separator adds no field") << "PR1`PR2`" << g << 3 << true << "D"
                                                      << "D";
    QTest::addRow("two-character separator") << "1||AB"
                                             << "||" << 2 << false << ""
                                             << "AB";
    // In '1|||AB' the first '||' is consumed whole, so field 2 keeps the remaining '|' and is
    // '|AB'.
    QTest::addRow("separator matched whole, no overlap") << "1|||AB"
                                                         << "||" << 2 << false << ""
                                                         << "|AB";
    QTest::addRow("no separator: whole text is field 1") << "abc"
                                                         << ";" << 1 << false << ""
                                                         << "abc";
    QTest::addRow("label type code") << "5 Preisetikett"
                                     << " " << 1 << false << ""
                                     << "5";
    // A leading space makes field 1 empty; with no default, the result is the empty string.
    QTest::addRow("no label type") << " Keine Vorgabe"
                                   << " " << 1 << false << ""
                                   << "";
    // A separator longer than the text cannot occur in it, so the whole text is field 1.
    QTest::addRow("separator longer than text") << "a"
                                                << "||" << 1 << false << ""
                                                << "a";
}

void TestTextHelpers::strPiece()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(int, index);
    QFETCH(bool, hasDefault);
    QFETCH(QString, defaultValue);
    QFETCH(QString, expected);
    // Maps the hasDefault column onto std::optional: nullopt when the row has no default,
    // otherwise defaultValue.
    const std::optional<QString> fallback = hasDefault ? std::optional<QString>(defaultValue) : std::nullopt;
    QCOMPARE(StrPiece(text, separator, index, fallback), expected);
}

void TestTextHelpers::strPieceTakesLongTexts()
{
    // A long server answer is valid input here, not an overflow.
    QString text = QString(40000, QLatin1Char('x')) + QStringLiteral("`tail");
    // StrPiece is called here with three arguments, so its fallback parameter must have a default
    // value.
    QCOMPARE(StrPiece(text, QStringLiteral("`"), 2), QStringLiteral("tail"));
    // Field 1 must come back complete, with all 40000 characters and nothing cut off.
    QCOMPARE(StrPiece(text, QStringLiteral("`"), 1).size(), qsizetype(40000));
    QCOMPARE(StrReplace(text, QStringLiteral("x"), QStringLiteral("y")).count(QLatin1Char('y')),
             qsizetype(40000));
    QCOMPARE(PieceCount(text, QStringLiteral("`")), qsizetype(2));
}

void TestTextHelpers::pieceCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<qsizetype>("expected");
    // Empty text counts zero fields, while a lone separator counts one, the empty field before it.
    QTest::addRow("empty") << ""
                           << ";" << qsizetype(0);
    QTest::addRow("one field and trailing separator") << "x;"
                                                      << ";" << qsizetype(1);
    QTest::addRow("two fields") << "x;y"
                                << ";" << qsizetype(2);
    // 'a;b;c;' counts 3: the trailing separator adds no fourth field.
    QTest::addRow("three with and without trailing") << "a;b;c;"
                                                     << ";" << qsizetype(3);
    QTest::addRow("lone separator") << ";"
                                    << ";" << qsizetype(1);
    QTest::addRow("no separator") << "abc"
                                  << ";" << qsizetype(1);
    // Here PieceCount treats 'a||b' as one field with the two-character separator, while
    // StrPiece's rows do split on '||'.
    QTest::addRow("long separator never matches") << "a||b"
                                                  << "||" << qsizetype(1);
}

void TestTextHelpers::pieceCount()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(qsizetype, expected);
    QCOMPARE(PieceCount(text, separator), expected);
}

void TestTextHelpers::strReplace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replacement");
    // With whole false, both find and replacement are cut to their first character; with true,
    // they are used as given.
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QString>("expected");
    QTest::addRow("single character") << "ÄÖ"
                                      << "Ä"
                                      << "[" << false << "[Ö";
    // 'AE' is cut to 'A', so 'ÄÖ' becomes 'AÖ'.
    QTest::addRow("replacement cut to one character") << "ÄÖ"
                                                      << "Ä"
                                                      << "AE" << false << "AÖ";
    QTest::addRow("whole replacement") << "ÄÖ"
                                       << "Ä"
                                       << "AE" << true << "AEÖ";
    // find 'ab' is cut to 'a', so every 'a' in 'abab' is replaced and the b's stay: 'XbXb'.
    QTest::addRow("find cut to one character") << "abab"
                                               << "ab"
                                               << "X" << false << "XbXb";
    // With whole true, 'aa' matches once from the left in 'aaa'; the remaining single 'a' is too
    // short to match, giving 'ba'.
    QTest::addRow("whole find, no overlap") << "aaa"
                                            << "aa"
                                            << "b" << true << "ba";
    QTest::addRow("case-sensitive") << "aA"
                                    << "a"
                                    << "x" << false << "xA";
    QTest::addRow("nothing found") << "abc"
                                   << "z"
                                   << "y" << false << "abc";
}

void TestTextHelpers::strReplace()
{
    QFETCH(QString, text);
    QFETCH(QString, find);
    QFETCH(QString, replacement);
    QFETCH(bool, whole);
    QFETCH(QString, expected);
    QCOMPARE(StrReplace(text, find, replacement, whole), expected);
}

QTEST_MAIN(TestTextHelpers)
#include "TestTextHelpers.moc"
