/*
 * Checks a line interpreter for a subset of M. Each test builds a fresh Run, which pairs one job
 * (number 42) with a Host that keeps globals in memory and knows only the routine ^ZZ, and feeds
 * whole lines through MInterpreter::execute. commandLine runs an optional setup line and then the
 * line under test. It compares either the local P0 or the error number and the start of the error
 * text. The other tests check three things: a runtime error keeps earlier effects while a syntax
 * error runs nothing, every prefix of a long line ends in an answer or one of three M errors, and
 * MValue turns number text into canonical form.
 */
#include "protocol/ErrorNumbers.h"
#include "server/m/MInterpreter.h"
#include "server/m/MValue.h"

#include <QTest>

namespace {

// Globals in memory and one routine, ^ZZ, which marks that it ran.
class Host : public MHost
{
public:
    // Returns the same in-memory store on every call, so globals written by a setup line, or
    // directly by a test, are seen by later lines of the same Run.
    MGlobals &globals() override { return m_globals; }
    // Rejects any label and any routine other than plain ^ZZ, which the error rows expect as M13
    // (so "D TAG^ZZ" fails too). For ^ZZ it sets the local RAN to "1", so a line can see that DO
    // reached it.
    bool doRoutine(const QString &label, const QString &routine, MJob &job) override
    {
        if (!label.isEmpty() || routine != QLatin1String("ZZ"))
            return false;
        job.locals.set(QStringLiteral("RAN"), {}, QStringLiteral("1"));
        return true;
    }

private:
    // Lives as long as the Host, and therefore as long as the Run that owns it.
    MMemoryGlobals m_globals;
};

// Each test row builds its own Run, so no locals or globals carry over from one row to the next.
struct Run
{
    MJob job;
    Host host;

    // This is the value that $J and $JOB return in the "$J is the job" row.
    Run() { job.number = 42; }

    // Every call runs one whole line against the same job and host, so locals set by an earlier
    // call stay visible to the next.
    MOutcome line(const QString &text) { return MInterpreter::execute(text, job, host); }
    QString local(const QString &name) const
    {
        // An empty subscript list reads the unsubscripted variable, and a null result means it is
        // undefined.
        const QString *value = job.locals.get(name, {});
        // The placeholder lets a test tell an undefined local apart from one holding the empty
        // string.
        return value ? *value : QStringLiteral("<undefined>");
    }
};

} // namespace

// QTest runs each private slot as a test, and each _data slot supplies the rows for the slot of
// the same name.
class TestMSubset : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandLine_data();
    void commandLine();
    void errorsLeaveTheJobUsable();
    void everyPrefixOfALineIsHandled();
    void canonicalNumbers_data();
    void canonicalNumbers();
};

void TestMSubset::commandLine_data()
{
    QTest::addColumn<QString>("setup"); // run first, must succeed
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("p0");   // P0 afterwards when the line succeeds
    QTest::addColumn<int>("error");    // else the M error number ...
    QTest::addColumn<QString>("text"); // ... and the start of its text

    // Rows built here carry error 0, which commandLine takes to mean that the line must succeed
    // and P0 is compared.
    auto ok = [](const char *name, const QString &setup, const QString &line, const QString &p0) {
        QTest::addRow("%s", name) << setup << line << p0 << 0 << QString();
    };
    // Rows built here leave p0 empty; it is not compared when an error is expected.
    auto fails = [](const char *name, const QString &setup, const QString &line, int error,
                    const QString &text) {
        QTest::addRow("%s", name) << setup << line << QString() << error << text;
    };

    // SET, literals, P0
    ok("number", "", "S P0=1", "1");
    ok("string with doubled quotes", "", "S P0=\"a\"\"b\"", "a\"b");
    ok("umlauts", "", "S P0=\"Grüße, Öl & Maß\"", "Grüße, Öl & Maß");
    ok("several targets and values", "", "S A=1,B=\"x\",P0=A_B", "1x");
    ok("parenthesised targets", "", "S (A,P0)=5", "5");
    ok("lower-case command and comment", "", "s P0=2 ;note", "2");
    // commandLine reads an undefined P0 as the empty string, which is why this row expects "".
    ok("P0 undefined answers empty", "", "S A=1", "");
    ok("P0 of an earlier line stays", "S P0=\"alt\"", "S A=1", "alt");
    ok("empty line", "", "", "");
    // The argumentless Q is followed by two blanks and ends the line, so the second SET never runs
    // and P0 stays 1.
    ok("QUIT ends the line", "", "S P0=1 Q  S P0=2", "1");
    ok("extra blanks between commands", "", "S A=1   S P0=A", "1");
    ok("WRITE with formats", "", "W !,\"x\",?5,\"y\",# S P0=1", "1");
    // The setup stores a backtick-separated value in ^FA(0), and $P takes its second piece.
    ok("WJ request", "S ^FA(0)=\"KORVEL Handels GmbH`2026`1\"", "S P0=$P(^FA(0),\"`\",2) W P0", "2026");

    // arithmetic and comparison, strictly left to right
    ok("left to right", "", "S P0=1+2*3", "9");
    ok("parentheses", "", "S P0=1+(2*3)", "7");
    ok("division", "", "S P0=7/2", "3.5");
    ok("fraction without leading zero", "", "S P0=1/4", ".25");
    ok("decimal sum", "", "S P0=.1+.2", ".3");
    // -7/2 is -3.5, which truncates toward zero to -3.
    ok("integer division truncates", "", "S P0=-7\\2", "-3");
    // -7#3 gives 2 and 7#-3 gives -2, so the result takes the sign of the divisor.
    ok("modulo takes the divisor's sign", "", "S P0=(-7#3)_\",\"_(7#-3)", "2,-2");
    ok("numeric prefix of a string", "", "S P0=\"3abc\"+1", "4");
    ok("text without number is 0", "", "S P0=+\"abc\"", "0");
    ok("exponent in a string", "", "S P0=+\"1E3\"", "1000");
    ok("unary minus twice", "", "S P0=--\"2x\"", "2");
    ok("canonical literal", "", "S P0=01.50", "1.5");
    ok("concatenation of numbers", "", "S P0=1_2", "12");
    // "1"="1.0" compares text and gives 0, while the literal 1.0 becomes canonical 1, so 1=1.0
    // gives 1.
    ok("equals compares text", "", "S P0=(\"1\"=\"1.0\")_(1=1.0)", "01");
    ok("less compares numbers", "", "S P0=\"2\"<\"10\"", "1");
    // Evaluated as (3>2)>0, which is 1>0, giving 1.
    ok("chained comparison", "", "S P0=3>2>0", "1");
    ok("not and negated operators", "", "S P0='1_(1'=2)_(2'<1)", "011");
    ok("contains and follows", "", "S P0=(\"abc\"[\"b\")_(\"b\"]\"a\")", "11");
    // Evaluated as (1&0)!1, which is 0!1, giving 1.
    ok("and, or", "", "S P0=1&0!1", "1");

    // functions and $J
    ok("$PIECE", "", "S P0=$P(\"a^b^c\",\"^\",2)", "b");
    ok("$PIECE range", "", "S P0=$PIECE(\"a^b^c\",\"^\",2,3)", "b^c");
    // Without a piece number $P takes piece 1 ("a"), and piece 5 lies beyond the end and gives "".
    ok("$PIECE default and beyond", "", "S P0=$P(\"a^b\",\"^\")_$P(\"a^b\",\"^\",5)", "a");
    ok("$PIECE with a long delimiter", "", "S P0=$P(\"a::b::c\",\"::\",3)", "c");
    ok("$PIECE with an empty delimiter", "", "S P0=$P(\"abc\",\"\")", "");
    ok("$GET undefined", "", "S P0=$G(X)", "");
    ok("$GET default", "", "S P0=$G(X(1),\"d\")", "d");
    ok("$GET defined", "", "S X(1)=2,P0=$G(X(1),\"d\")", "2");
    ok("$GET of a global", "", "S P0=$GET(^NIX(1),\"leer\")", "leer");
    ok("$J is the job", "", "S P0=$J_\",\"_$JOB", "42,42");
    ok("$JUSTIFY", "", "S P0=$J(5,3)_\"|\"_$J(.5,0,2)_\"|\"_$J(3.14159,6,2)", "  5|0.50|  3.14");
    // The three parts give 3 for the length, 3 for the pieces of "a^b^c", and 1 because an empty
    // string still counts as one piece.
    ok("$LENGTH", "", "S P0=$L(\"abc\")_$L(\"a^b^c\",\"^\")_$L(\"\",\"^\")", "331");
    ok("$EXTRACT", "", "S P0=$E(\"abcdef\",2,4)_$E(\"xyz\")", "bcdx");
    // The search starts at position 4 and finds "c" at 6, so it returns 7, the position after the
    // match; no match returns 0.
    ok("$FIND", "", "S P0=$F(\"abcabc\",\"c\",4)_$F(\"abc\",\"x\")", "70");
    // $A of the empty string gives -1, which is appended after "AB" and 65.
    ok("$CHAR and $ASCII", "", "S P0=$C(65,66)_$A(\"A\")_$A(\"\")", "AB65-1");
    // "-" maps to "+", and "c", which has no counterpart in the third argument, is removed.
    ok("$TRANSLATE", "", "S P0=$TR(\"a-b-c\",\"-c\",\"+\")", "a+b+");
    // A has both a value and a descendant, so $D(A) is 11; $D(A(1)) is 1 and $D(B) is 0, which
    // gives "1110".
    ok("$DATA", "", "S A=1,A(1)=2,P0=$D(A)_$D(A(1))_$D(B)", "1110");

    // variables, subscripts, KILL, DO
    ok("subscripts of every kind", "",
       "S A(10)=1,A(9)=2,A(-1)=3,A(.5)=4,A(\"a\")=5,A(\"\")=6,A(1E20)=7 "
       "S P0=A(10)_A(9)_A(-1)_A(.5)_A(\"a\")_A(\"\")_A(100000000000000000000)",
       "1234567");
    // 1 and "1" are the same subscript, so the second SET overwrites the first.
    ok("number and numeric text are one subscript", "", "S ^G(1)=\"n\",^G(\"1\")=\"s\",P0=^G(1)", "s");
    // "01" is not a canonical number, so it stays a separate subscript from 1.
    ok("non-canonical text is another subscript", "", "S ^G(1)=\"n\",^G(\"01\")=\"s\",P0=^G(1)", "n");
    ok("KILL a local", "", "S A=1 K A S P0=$D(A)", "0");
    // K A(1) removes A(1) and A(1,2). A(2) remains, so A has descendants but no value and $D(A) is
    // 10.
    ok("KILL a subtree", "", "S A(1)=1,A(1,2)=2,A(2)=3 K A(1) S P0=$D(A(1,2))_$D(A(2))_$D(A)", "0110");
    // The argumentless K (two blanks) removes every local, including A from the setup line.
    ok("KILL without argument", "S A=1", "K  S P0=$D(A)", "0");
    ok("KILL a global subtree", "S ^G(1)=1,^G(1,2)=2,^G(2)=3", "K ^G(1) S P0=$D(^G(1))_$D(^G(2))", "01");
    ok("DO a routine", "", "D ^ZZ S P0=RAN", "1");

    // M errors
    fails("undefined local", "", "S P0=X", ErrorNumber::MUndefinedLocal, "M6 Undefined local variable: X");
    // The error text renders the subscripts, with strings quoted.
    fails("undefined subscripted local", "", "S P0=X(1,\"a\")", 6, "M6 Undefined local variable: X(1,\"a\")");
    fails("undefined global", "", "S P0=^NIX(1)", ErrorNumber::MUndefinedGlobal,
          "M7 Undefined global variable: ^NIX(1)");
    fails("divide by zero", "", "S P0=1/0", ErrorNumber::MDivideByZero, "M9 Divide by zero");
    fails("integer divide by zero", "", "S P0=1\\0", 9, "M9");
    // "x" has no numeric prefix and counts as 0, so this row is a modulo by zero.
    fails("modulo zero", "", "S P0=1#\"x\"", 9, "M9");
    fails("unknown routine", "", "D ^NIX", ErrorNumber::MLabelNotFound, "M13 Invalid line reference");
    // Host::doRoutine accepts only an empty label with ZZ, so both of these rows end in M13.
    fails("unknown label of a routine", "", "D TAG^ZZ", 13, "M13");
    fails("label without routine", "", "D TAG", 13, "M13");
    // The setup of the next row builds 1000000 characters successfully, so the length limit lies
    // between 1000000 and 2000000.
    fails("string too long", "", "S A=$J(\"\",2000000)", ErrorNumber::MStringTooLong, "M75");
    fails("concatenation too long", "S A=$J(\"\",1000000)", "S B=A_A", 75, "M75");
    fails("number too large", "", "S P0=1E400", ErrorNumber::MOverflow, "M92");
    fails("product too large", "", "S P0=1E300*1E300", 92, "M92");
    // The huge exponent in the text overflows while the text is converted, not while the literal
    // is parsed.
    fails("numeric text too large", "", "S P0=+\"9E999999999999\"", 92, "M92");

    // outside the subset: a syntax error, never a crash
    const int syntax = ErrorNumber::MSyntax;
    fails("XECUTE", "", "X \"S A=1\"", syntax, "ZSYNTAX");
    fails("FOR", "", "F I=1:1:3 S A=I", syntax, "ZSYNTAX");
    fails("indirection", "", "S A=@B", syntax, "ZSYNTAX");
    fails("indirect DO", "", "D @X", syntax, "ZSYNTAX");
    fails("extrinsic function", "", "S A=$$F^R", syntax, "ZSYNTAX");
    fails("postcondition", "", "S:1 A=1", syntax, "ZSYNTAX");
    fails("SET $PIECE", "", "S $P(A,\"^\",1)=1", syntax, "ZSYNTAX");
    fails("pattern match", "", "S A=1?1N", syntax, "ZSYNTAX");
    fails("power", "", "S A=2**3", syntax, "ZSYNTAX");
    fails("unknown function", "", "S A=$ZV", syntax, "ZSYNTAX");
    fails("naked reference", "", "S A=^(1)", syntax, "ZSYNTAX");
    fails("trailing comma", "", "S A=1,", syntax, "ZSYNTAX");
    fails("unclosed string", "", "S A=\"x", syntax, "ZSYNTAX");
    fails("unclosed parenthesis", "", "S A=(1", syntax, "ZSYNTAX");
    fails("stray parenthesis", "", "S A=1)", syntax, "ZSYNTAX");
    fails("missing value", "", "S A=", syntax, "ZSYNTAX");
    fails("SET without argument", "", "S", syntax, "ZSYNTAX");
    fails("WRITE without argument", "", "W", syntax, "ZSYNTAX");
    fails("argument after QUIT", "", "Q 1", syntax, "ZSYNTAX");
    fails("line feed in the line", "", "S A=1\nS B=2", syntax, "ZSYNTAX");
    // Builds a reference with 32 subscripts.
    fails("too many subscripts", "", "S A(" + QStringList(32, QStringLiteral("1")).join(',') + ")=1", syntax,
          "ZSYNTAX");
    // Builds 200 nested parentheses around 1.
    fails("nested too deeply", "", "S A=" + QString(200, '(') + "1" + QString(200, ')'), syntax, "ZSYNTAX");
    // Builds 10000 unary minus signs in front of 1.
    fails("unary chain too long", "", "S A=" + QString(10000, '-') + "1", syntax, "ZSYNTAX");

    // limits of one line
    const QString manyCopies =
        "S A=$J(\"\",1000000) S B=A" + QString("_\"\"").repeated(1) + QString(",B=A_\"\"").repeated(70);
    // About 71 concatenations, each producing a new string of a million characters, must trip the
    // bound on a single line's work (MResource, "ZSTORE").
    fails("work of a line is bounded", "", manyCopies, ErrorNumber::MResource, "ZSTORE");
    // Twenty locals each assigned the million-character value must exceed the store bound of the
    // job.
    QString manyLocals = "S A=$J(\"\",1000000)";
    for (int i = 0; i < 20; ++i)
        manyLocals += QStringLiteral(",L%1=A").arg(i);
    fails("locals of a job are bounded", "", manyLocals, ErrorNumber::MResource, "ZSTORE");
}

// Runs the setup line first and requires it to succeed. It then checks either P0 or the error
// number and the start of the error text.
void TestMSubset::commandLine()
{
    QFETCH(QString, setup);
    QFETCH(QString, line);
    QFETCH(QString, p0);
    QFETCH(int, error);
    QFETCH(QString, text);

    Run run;
    // Rows with an empty setup skip this step entirely.
    if (!setup.isEmpty()) {
        const MOutcome prepared = run.line(setup);
        QVERIFY2(prepared.ok, qPrintable(prepared.text));
    }
    const MOutcome outcome = run.line(line);
    if (error == 0) {
        QVERIFY2(outcome.ok, qPrintable(outcome.text));
        // An undefined P0 compares as the empty string, matching the "" expected in such rows.
        const QString *answer = run.job.locals.get(QStringLiteral("P0"), {});
        QCOMPARE(answer ? *answer : QString(), p0);
    } else {
        QVERIFY2(!outcome.ok, "the line should fail");
        QCOMPARE(outcome.number, error);
        // Only the start of the text is compared, so the row fixes just the error code and the
        // leading words.
        QVERIFY2(outcome.text.startsWith(text), qPrintable(outcome.text));
    }
}

void TestMSubset::errorsLeaveTheJobUsable()
{
    Run run;
    QVERIFY(run.line(QStringLiteral("S A=1")).ok);

    // A runtime error keeps what ran before it, as M does.
    MOutcome outcome = run.line(QStringLiteral("S A=2,B=X,C=3"));
    QCOMPARE(outcome.number, ErrorNumber::MUndefinedLocal);
    QCOMPARE(run.local(QStringLiteral("A")), QStringLiteral("2"));
    QCOMPARE(run.local(QStringLiteral("C")), QStringLiteral("<undefined>"));

    // A syntax error anywhere means nothing of the line ran.
    outcome = run.line(QStringLiteral("S A=3 S ^G=1 S B=("));
    QCOMPARE(outcome.number, ErrorNumber::MSyntax);
    QCOMPARE(run.local(QStringLiteral("A")), QStringLiteral("2"));
    QCOMPARE(run.host.globals().data(QStringLiteral("G"), {}), 0);

    // And the job goes on.
    outcome = run.line(QStringLiteral("S P0=A+1"));
    QVERIFY(outcome.ok);
    QCOMPARE(run.local(QStringLiteral("P0")), QStringLiteral("3"));
}

void TestMSubset::everyPrefixOfALineIsHandled()
{
    // Cut anywhere, a valid line must give an answer or an M error; the sanitizers
    // watch for reads past the end.
    const QString full =
        QStringLiteral("S A(1,\"x\")=$P(^FA(0),\"`\",2)_$J(1.5,6,2)_$E(\"abc\",2),(B,C)='(1<2)&$D(A) "
                       "W !,?3,A(1,\"x\"),# K A D ^ZZ S P0=$G(B,\"d\")_$TR($C(65),\"A\",\"b\") ;end");
    // n runs from 0 to the full length inclusive, so both the empty line and the whole line are
    // tried.
    for (qsizetype n = 0; n <= full.size(); ++n) {
        Run run;
        // Each prefix gets a fresh Run with ^FA(0) set, so $P(^FA(0),...) never hits an undefined
        // global.
        run.host.globals().set(QStringLiteral("FA"), {QStringLiteral("0")}, QStringLiteral("a`b"));
        const MOutcome outcome = run.line(full.left(n));
        // Cut points are allowed to produce syntax errors, undefined locals, or unknown routines,
        // for example "D ^Z".
        if (!outcome.ok)
            QVERIFY2(outcome.number == ErrorNumber::MSyntax ||
                         outcome.number == ErrorNumber::MUndefinedLocal ||
                         outcome.number == ErrorNumber::MLabelNotFound,
                     qPrintable(full.left(n) + " -> " + outcome.text));
    }
    Run run;
    run.host.globals().set(QStringLiteral("FA"), {QStringLiteral("0")}, QStringLiteral("a`b"));
    QVERIFY(run.line(full).ok);
    // B was set to '(1<2)&$D(A), which is 0&1, giving 0; $TR($C(65),"A","b") gives "b"; so P0 is
    // "0b".
    QCOMPARE(run.local(QStringLiteral("P0")), QStringLiteral("0b"));
}

void TestMSubset::canonicalNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    QTest::addRow("integer") << "42"
                             << "42";
    QTest::addRow("leading zeros") << "007"
                                   << "7";
    QTest::addRow("trailing zeros") << "2.500"
                                    << "2.5";
    QTest::addRow("below one") << "0.25"
                               << ".25";
    QTest::addRow("negative below one") << "-0.25"
                                        << "-.25";
    QTest::addRow("minus zero") << "-0"
                                << "0";
    QTest::addRow("exponent") << "1.5E2"
                              << "150";
    QTest::addRow("negative exponent") << "25E-3"
                                       << ".025";
    QTest::addRow("large") << "1E20"
                           << "100000000000000000000";
    // 1E-400 falls below the double range and becomes 0.
    QTest::addRow("tiny underflows to 0") << "1E-400"
                                          << "0";
    // Only 15 significant digits are kept.
    QTest::addRow("15 significant digits") << "3.14159265358979323"
                                           << "3.14159265358979";
    // Conversion reads the numeric prefix and ignores the rest of the text.
    QTest::addRow("prefix only") << "12abc"
                                 << "12";
    QTest::addRow("E without digits") << "3E"
                                      << "3";
}

// Round-trips the text through toNumber and fromNumber, then also requires isCanonicalNumber to
// accept the result.
void TestMSubset::canonicalNumbers()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    const QString value = MValue::fromNumber(MValue::toNumber(text));
    QCOMPARE(value, canonical);
    QVERIFY(MValue::isCanonicalNumber(value));
}

QTEST_GUILESS_MAIN(TestMSubset)
#include "TestMSubset.moc"
