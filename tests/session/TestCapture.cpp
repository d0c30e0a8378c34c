/*
 * Data-driven tests fix how Capture turns text between its forms. quantityValue reads a quantity
 * field and quantityText prints it for a locale; fromTransferFile builds capture lines from a
 * device file; fromLoadedFile and toSavedFile convert between file text and capture text; and the
 * editor pair swaps line ends. Capture text, as these rows show it, is lines of "key;quantity",
 * each ended by CR LF. ArticleKeys::ofLine picks the lookup key from such a line, and
 * ArticleInfo::fromAnswer parses the lookup's answer. Each *_data slot fills the rows that its
 * partner slot reads with QFETCH.
 */
#include "session/ArticleInfo.h"
#include "session/Capture.h"

#include <QTest>

class TestCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quantity_data();
    void quantity();
    void transferFile_data();
    void transferFile();
    void signalFilePath_data();
    void signalFilePath();
    void loadedFile_data();
    void loadedFile();
    void savedFile();
    void editorText();
    void articleKeyOfLine_data();
    void articleKeyOfLine();
    void articleAnswer();
};

void TestCapture::quantity_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("german");
    QTest::addColumn<QString>("english");
    QTest::addRow("leading zeros") << "0005"
                                   << "5"
                                   << "5";
    QTest::addRow("decimal point") << "2.50"
                                   << "2,5"
                                   << "2.5";
    QTest::addRow("unit after number") << "3 Stk"
                                       << "3"
                                       << "3";
    QTest::addRow("blanks inside") << "1 2"
                                   << "12"
                                   << "12";
    QTest::addRow("empty") << ""
                           << "0"
                           << "0";
    QTest::addRow("comma ends the number") << "2,5"
                                           << "2"
                                           << "2";
    QTest::addRow("tab and line feed ignored") << "\t1\n0"
                                               << "10"
                                               << "10";
    QTest::addRow("negative") << "-4"
                              << "-4"
                              << "-4";
    QTest::addRow("plus sign") << "+7"
                               << "7"
                               << "7";
    QTest::addRow("leading point") << ".5"
                                   << "0,5"
                                   << "0.5";
    QTest::addRow("second point ends") << "1.2.3"
                                       << "1,2"
                                       << "1.2";
    QTest::addRow("exponent") << "1e3"
                              << "1000"
                              << "1000";
    QTest::addRow("exponent without digits") << "1e"
                                             << "1"
                                             << "1";
    QTest::addRow("no number") << "Stk"
                               << "0"
                               << "0";
    // Neither locale adds thousands grouping, so 1234567 prints the same in German and English.
    QTest::addRow("large whole number, no grouping") << "1234567"
                                                     << "1234567"
                                                     << "1234567";
}

void TestCapture::quantity()
{
    QFETCH(QString, field);
    QFETCH(QString, german);
    QFETCH(QString, english);
    // The value is parsed once, without a locale, and printed twice, so a German row differs from
    // its English one only in the decimal comma.
    const double value = Capture::quantityValue(field);
    QCOMPARE(Capture::quantityText(value, QLocale(QLocale::German, QLocale::Germany)), german);
    QCOMPARE(Capture::quantityText(value, QLocale(QLocale::English, QLocale::UnitedStates)), english);
}

// Each line is split at semicolons. Field 4 becomes the key with its blanks removed, and field 5
// is read as a quantity, so "x;y;z;12 3;3" gives "123;3". A missing field 5 gives quantity 0,
// fewer than four fields give an empty key, empty lines are dropped, and each output line ends
// with CR LF whatever the input used.
void TestCapture::transferFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("capture");
    QTest::addRow("fields 4 and 5, empty line skipped") << "x;y;z;12 3;3\r\n\r\na;b;c;456;0005\r\n"
                                                        << "123;3\r\n456;5\r\n";
    QTest::addRow("four fields give quantity 0") << "1;2;3;789\r\n"
                                                 << "789;0\r\n";
    QTest::addRow("fewer than four fields") << "1;2\r\n"
                                            << ";0\r\n";
    QTest::addRow("fields after 5 ignored") << "1;2;3;4711;2;X;Y\r\n"
                                            << "4711;2\r\n";
    QTest::addRow("LF line ends and no final line end") << "1;2;3;A;1\n1;2;3;B;2"
                                                        << "A;1\r\nB;2\r\n";
    QTest::addRow("empty file") << ""
                                << "";
}

void TestCapture::transferFile()
{
    QFETCH(QString, file);
    QFETCH(QString, capture);
    QCOMPARE(Capture::fromTransferFile(file, QLocale(QLocale::German)), capture);
}

// Everything from the first dot of the whole path on, dots in directory names included, is
// replaced by ".sw", so "/mde.d/DATEN.TXT" becomes "/mde.sw". A path without a dot gets ".sw"
// appended.
void TestCapture::signalFilePath_data()
{
    QTest::addColumn<QString>("transfer");
    QTest::addColumn<QString>("signal");
    QTest::addRow("extension replaced") << "/mde/DATEN.TXT"
                                        << "/mde/DATEN.sw";
    QTest::addRow("first dot of the path") << "/mde.d/DATEN.TXT"
                                           << "/mde.sw";
    QTest::addRow("no dot") << "/mde/DATEN"
                            << "/mde/DATEN.sw";
}

void TestCapture::signalFilePath()
{
    QFETCH(QString, transfer);
    QFETCH(QString, signal);
    QCOMPARE(Capture::signalFilePath(transfer), signal);
}

// Loading only evens out line ends. Every line, empty ones included, ends with CR LF afterwards,
// and a last line without an end gets one. A leading byte-order mark, read as three Latin-1
// characters, is removed, and lines need not hold any fields.
void TestCapture::loadedFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("capture");
    QTest::addRow("CR LF lines") << "a;1\r\nb;2\r\nc;3\r\n"
                                 << "a;1\r\nb;2\r\nc;3\r\n";
    QTest::addRow("LF only") << "a;1\nb;2\n"
                             << "a;1\r\nb;2\r\n";
    QTest::addRow("mixed") << "a;1\r\nb;2\nc"
                           << "a;1\r\nb;2\r\nc\r\n";
    QTest::addRow("empty lines stay") << "a\r\n\r\nb\r\n"
                                      << "a\r\n\r\nb\r\n";
    QTest::addRow("byte-order mark dropped") << QStringLiteral("\u00EF\u00BB\u00BFa;1\r\n") << "a;1\r\n";
    QTest::addRow("empty file") << ""
                                << "";
    QTest::addRow("no field examined") << "x y z\r\n"
                                       << "x y z\r\n";
}

void TestCapture::loadedFile()
{
    QFETCH(QString, file);
    QFETCH(QString, capture);
    QCOMPARE(Capture::fromLoadedFile(file), capture);
}

// Saving writes one byte per character and gives a text without a final line end one, so an empty
// capture becomes a lone CR LF. When a character has no byte in the target encoding, toSavedFile
// returns false, and problem names the character and its line, counted from 1.
void TestCapture::savedFile()
{
    QByteArray bytes;
    Capture::SaveProblem problem;
    QVERIFY(Capture::toSavedFile(QString(), &bytes, &problem));
    QCOMPARE(bytes, QByteArray("\r\n"));
    QVERIFY(Capture::toSavedFile(QStringLiteral("Käse;1\r\n§€;2"), &bytes, &problem));
    QCOMPARE(bytes, QByteArray("K\xE4se;1\r\n\xA7\x80;2\r\n"));

    QVERIFY(!Capture::toSavedFile(QStringLiteral("a;1\r\nb;2\r\n\u20B9;3"), &bytes, &problem));
    QCOMPARE(problem.line, qsizetype(3));
    QCOMPARE(problem.character, QChar(0x20B9));
}

// The editor form ends lines with LF alone. fromEditorText turns LF and the Unicode paragraph
// separator into CR LF but adds no final line end, as the last comparison shows.
void TestCapture::editorText()
{
    const QString capture = QStringLiteral("a;1\r\nb;2\r\n");
    QCOMPARE(Capture::toEditorText(capture), QStringLiteral("a;1\nb;2\n"));
    QCOMPARE(Capture::fromEditorText(QStringLiteral("a;1\nb;2\n")), capture);
    QCOMPARE(Capture::fromEditorText(QStringLiteral("a;1\u2029b;2")), QStringLiteral("a;1\r\nb;2"));
}

QTEST_GUILESS_MAIN(TestCapture)
// The key the article column asks for a line: never one that would change the
// lookup's key list (its separators) or that no article can have.
void TestCapture::articleKeyOfLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("key");
    QTest::addRow("number and quantity") << "10001;2"
                                         << "10001";
    QTest::addRow("EAN, blanks and tab") << " 4006381 000024\t;1"
                                         << "4006381000024";
    QTest::addRow("no quantity") << "40000206"
                                 << "40000206";
    QTest::addRow("third field") << "10001;2;Regal A"
                                 << "10001";
    QTest::addRow("empty line") << ""
                                << "";
    QTest::addRow("quantity only") << ";5"
                                   << "";
    QTest::addRow("key separator") << "10001`10002;1"
                                   << "";
    QTest::addRow("field separator") << "10001|x;1"
                                     << "";
    QTest::addRow("control character") << QStringLiteral("100\u000101;1") << "";
    QTest::addRow("longer than any article number")
        << QString(41, QLatin1Char('1')) + QStringLiteral(";1") << "";
}

void TestCapture::articleKeyOfLine()
{
    QFETCH(QString, line);
    QFETCH(QString, key);
    QCOMPARE(ArticleKeys::ofLine(line), key);
}

// The lookup's answer as the column reads it: an unknown key stands alone, the active
// flag as stored becomes German words.
void TestCapture::articleAnswer()
{
    // Items are split at the backtick and fields at the bar. The fields, in order, are key,
    // article, name, price, one field these rows leave empty, shelf, active flag and code. An item
    // holding only its key, such as "99999", is unknown, and the separator after the last item
    // adds no item, so four items result.
    const QList<ArticleInfo> infos = ArticleInfo::fromAnswer(
        QStringLiteral("4006381000024|10002|Emmentaler|7,49 \u20ac||Regal A|Z|5`99999`"
                       "10017|10017|Oliven\u00f6l|4,99 \u20ac|||N|`10020|10020|Ketchup||||J|"));
    QCOMPARE(infos.size(), 4);
    QCOMPARE(infos.at(0).key, QStringLiteral("4006381000024"));
    QCOMPARE(infos.at(0).article, QStringLiteral("10002"));
    QVERIFY(infos.at(0).known);
    // A flag other than J or N is shown as "Kennzeichen" followed by the flag; J reads "aktiv" and
    // N "inaktiv".
    QCOMPARE(infos.at(0).activeWord(), QStringLiteral("Kennzeichen Z"));
    // details joins price, shelf, active word and code with commas. As the third item shows, an
    // empty shelf becomes "kein Regalplatz" and an empty code is left out.
    QCOMPARE(infos.at(0).details(), QStringLiteral("7,49 \u20ac, Regal A, Kennzeichen Z, Artikelcode 5"));
    QVERIFY(!infos.at(1).known);
    QCOMPARE(infos.at(1).description(), QStringLiteral("Artikel 99999 unbekannt"));
    QCOMPARE(infos.at(2).activeWord(), QStringLiteral("inaktiv"));
    QCOMPARE(infos.at(2).details(), QStringLiteral("4,99 \u20ac, kein Regalplatz, inaktiv"));
    QCOMPARE(infos.at(3).activeWord(), QStringLiteral("aktiv"));
    QVERIFY(ArticleInfo::fromAnswer(QString()).isEmpty());
    // An empty item is no article; a field past the eighth is not one of them.
    const QList<ArticleInfo> edges = ArticleInfo::fromAnswer(QStringLiteral("``1|1|A||||J|7|x`2"));
    // The two leading empty items are skipped, and the ninth field "x" is dropped. The lone "2"
    // after the last separator is an item with an unknown key.
    QCOMPARE(edges.size(), 2);
    QCOMPARE(edges.at(0).code, QStringLiteral("7"));
    QCOMPARE(edges.at(1).key, QStringLiteral("2"));
    QVERIFY(!edges.at(1).known);
}

#include "TestCapture.moc"
