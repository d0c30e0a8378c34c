/*
 * Turns one command line into an MProgram by recursive descent, before any of it runs. parse wraps
 * a private Parser that walks the line with a single cursor m_pos. parseLine reads commands
 * separated by spaces, and each command reads its own argument list. Expressions are read as flat
 * left-to-right chains of atoms and binary operators, with no precedence. Every unsupported or
 * malformed construct throws MError::syntax at the current cursor, which parse catches and
 * returns, while the Deeper guard counts nesting so that deeply nested input fails instead of
 * exhausting the stack.
 */
#include "server/m/MParser.h"

#include "server/m/MValue.h"

#include <optional>

namespace {

// ASCII letters only; other Unicode letters are not name characters.
bool isLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// One row per supported intrinsic function: the name may be written in full or abbreviated, and
// the argument count must lie in [minArgs, maxArgs].
struct FunctionInfo
{
    const char16_t *full;
    const char16_t *abbreviation;
    int minArgs;
    int maxArgs;
    bool referenceFirst; // first argument is a variable, not a value
};

// Searched linearly by intrinsic(). A word matches a row by its full name or its abbreviation, and
// the loop does not stop at the first match, so a later matching row would win; no two rows here
// share a name.
const FunctionInfo functions[] = {
    {u"PIECE", u"P", 2, 4, false},      {u"GET", u"G", 1, 2, true},    {u"LENGTH", u"L", 1, 2, false},
    {u"EXTRACT", u"E", 1, 3, false},    {u"FIND", u"F", 2, 3, false},  {u"DATA", u"D", 1, 1, true},
    {u"JUSTIFY", u"J", 2, 3, false},    {u"CHAR", u"C", 1, 64, false}, {u"ASCII", u"A", 1, 2, false},
    {u"TRANSLATE", u"TR", 2, 3, false},
};

class Parser
{
public:
    explicit Parser(QStringView line) : m_line(line) {}

    // Leading blanks and tabs are skipped once; between commands only spaces separate them, and a
    // ';' where a command would start ends the line as a comment. After each command the next
    // character must be a space or the end of the line, so "S X=1 W X" yields two commands while
    // "S X=1;" fails with unexpected ";".
    MProgram parseLine()
    {
        MProgram program;
        while (m_pos < m_line.size() && (m_line[m_pos] == u' ' || m_line[m_pos] == u'\t'))
            ++m_pos;
        while (m_pos < m_line.size()) {
            if (peek() == u';')
                break; // comment
            program.commands.push_back(parseCommand());
            if (m_pos >= m_line.size())
                break;
            if (peek() != u' ')
                fail(QStringLiteral("unexpected \"%1\"").arg(peek()));
            // Runs of spaces are allowed between commands, and trailing spaces simply let the loop
            // end at the end of the line.
            while (peek() == u' ')
                ++m_pos;
        }
        return program;
    }

private:
    // The error records wherever the cursor stands, so callers move m_pos back first when the
    // error should point at the start of a word.
    [[noreturn]] void fail(const QString &why) const { throw MError::syntax(m_pos, why); }

    // Past the end this answers a null QChar, which matches none of the characters tested, so
    // lookahead needs no bounds check of its own.
    QChar peek(qsizetype ahead = 0) const
    {
        return m_pos + ahead < m_line.size() ? m_line[m_pos + ahead] : QChar();
    }

    void expect(QChar c)
    {
        if (peek() != c)
            fail(m_pos >= m_line.size() ? QStringLiteral("\"%1\" expected at end of line").arg(c)
                                        : QStringLiteral("\"%1\" expected, found \"%2\"").arg(c, peek()));
        ++m_pos;
    }

    // Nesting counter: each guard increments m_depth and fails once it passes MParser::MaxDepth,
    // and a fully built guard decrements it when it goes out of scope, including during unwinding.
    struct Deeper
    {
        explicit Deeper(Parser &p) : parser(p)
        {
            if (++parser.m_depth > MParser::MaxDepth)
                parser.fail(QStringLiteral("expression nested too deeply"));
        }
        ~Deeper() { --parser.m_depth; }
        Parser &parser;
    };

    // Command and function words are case-insensitive because the letters are upper-cased, so
    // "set" and "Set" both become SET. Reading stops at the first non-letter and may read nothing.
    QString letters()
    {
        const qsizetype start = m_pos;
        while (isLetter(peek()))
            ++m_pos;
        return m_line.mid(start, m_pos - start).toString().toUpper();
    }

    // [%A-Za-z][A-Za-z0-9]*
    QString name()
    {
        // Unlike letters(), this keeps the case, so X and x name different variables.
        const qsizetype start = m_pos;
        if (peek() == u'%' || isLetter(peek()))
            ++m_pos;
        else
            fail(QStringLiteral("name expected"));
        while (isLetter(peek()) || isDigit(peek()))
            ++m_pos;
        return m_line.mid(start, m_pos - start).toString();
    }

    // The command word matches by its full name or its single-letter abbreviation. Any other word
    // moves the cursor back to the word so that the error points at it.
    MCommand parseCommand()
    {
        const qsizetype start = m_pos;
        const QString word = letters();
        if (word.isEmpty())
            fail(QStringLiteral("command expected"));
        MCommand command;
        if (word == u"S" || word == u"SET")
            command.kind = MCommand::Kind::Set;
        else if (word == u"W" || word == u"WRITE")
            command.kind = MCommand::Kind::Write;
        else if (word == u"D" || word == u"DO")
            command.kind = MCommand::Kind::Do;
        else if (word == u"K" || word == u"KILL")
            command.kind = MCommand::Kind::Kill;
        else if (word == u"Q" || word == u"QUIT")
            command.kind = MCommand::Kind::Quit;
        else {
            m_pos = start;
            fail(QStringLiteral("command %1 is not supported").arg(word));
        }
        if (peek() == u':')
            fail(QStringLiteral("postconditions are not supported"));
        // A command has no arguments when the line ends right after it, or when it is followed by
        // two spaces or by one space at the end of the line. For example, "K  W 1" is an
        // argumentless KILL followed by WRITE 1.
        const bool argumentless =
            m_pos >= m_line.size() || (peek() == u' ' && (m_pos + 1 >= m_line.size() || peek(1) == u' '));
        if (argumentless) {
            if (command.kind == MCommand::Kind::Set || command.kind == MCommand::Kind::Do)
                fail(QStringLiteral("%1 needs an argument").arg(word));
            if (command.kind == MCommand::Kind::Write)
                fail(QStringLiteral("WRITE without argument is not supported"));
            // Only KILL and QUIT get here; a KILL with an empty kills list stands for all locals.
            return command;
        }
        // Exactly one space separates a command from its arguments; a second space would have made
        // the command argumentless above.
        expect(u' ');
        switch (command.kind) {
        case MCommand::Kind::Set:
            do {
                command.sets.push_back(parseSetItem());
            } while (accept(u','));
            break;
        case MCommand::Kind::Write:
            do {
                parseWriteItems(command.writes);
            } while (accept(u','));
            break;
        case MCommand::Kind::Do:
            do {
                command.entries.push_back(parseEntryRef());
            } while (accept(u','));
            break;
        case MCommand::Kind::Kill:
            if (peek() == u'(')
                fail(QStringLiteral("exclusive KILL is not supported"));
            do {
                command.kills.push_back(parseVariable());
            } while (accept(u','));
            break;
        // Only the argumentless QUIT is accepted, so any argument fails.
        case MCommand::Kind::Quit:
            fail(QStringLiteral("QUIT with an argument is not supported"));
        }
        return command;
    }

    bool accept(QChar c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }

    // S (A,B)=expr gives one item whose targets share a single value expression; without
    // parentheses there is one target.
    MSetItem parseSetItem()
    {
        MSetItem item;
        if (accept(u'(')) {
            do {
                item.targets.push_back(parseVariable());
            } while (accept(u','));
            expect(u')');
        } else {
            item.targets.push_back(parseVariable());
        }
        expect(u'=');
        item.value = parseExpr();
        return item;
    }

    // Reads one comma-separated WRITE argument, which can add several entries: a run of ! and #
    // becomes NewLine and FormFeed items, followed optionally by ?expr as a Tab item. "W !!,X"
    // gives two NewLine items and then a Value item.
    void parseWriteItems(std::vector<MWriteItem> &items)
    {
        bool format = false;
        while (peek() == u'!' || peek() == u'#') {
            MWriteItem item;
            item.kind = peek() == u'!' ? MWriteItem::Kind::NewLine : MWriteItem::Kind::FormFeed;
            items.push_back(std::move(item));
            ++m_pos;
            format = true;
        }
        if (accept(u'?')) {
            MWriteItem item;
            item.kind = MWriteItem::Kind::Tab;
            item.expr = parseExpr();
            items.push_back(std::move(item));
            return;
        }
        // Format characters alone form a complete argument, so no expression is read after them.
        if (format)
            return;
        if (peek() == u'*')
            fail(QStringLiteral("WRITE * is not supported"));
        MWriteItem item;
        item.expr = parseExpr();
        items.push_back(std::move(item));
    }

    // A DO target is LABEL, LABEL^ROUTINE or ^ROUTINE. The label loop accepts digits in any
    // position, so a label such as 10 parses, while the routine must satisfy name().
    MEntryRef parseEntryRef()
    {
        MEntryRef entry;
        if (peek() == u'@')
            fail(QStringLiteral("indirection is not supported"));
        if (peek() != u'^') {
            const qsizetype start = m_pos;
            while (peek() == u'%' || isLetter(peek()) || isDigit(peek()))
                ++m_pos;
            entry.label = m_line.mid(start, m_pos - start).toString();
            if (entry.label.isEmpty())
                fail(QStringLiteral("label or routine expected"));
        }
        if (peek() == u'+')
            fail(QStringLiteral("label offsets are not supported"));
        if (accept(u'^')) {
            if (peek() == u'@')
                fail(QStringLiteral("indirection is not supported"));
            entry.routine = name();
        }
        if (peek() == u'(')
            fail(QStringLiteral("parameters are not supported"));
        if (peek() == u':')
            fail(QStringLiteral("postconditions are not supported"));
        return entry;
    }

    // A local or global variable, possibly subscripted.
    MExpr parseVariable()
    {
        // Only the plain ^NAME global form is accepted. Subscripts are full expressions, their
        // list is guarded by Deeper, and the count is capped at MParser::MaxSubscripts.
        MExpr var;
        if (peek() == u'@')
            fail(QStringLiteral("indirection is not supported"));
        if (peek() == u'$')
            fail(QStringLiteral("only variables can be set or killed here"));
        if (accept(u'^')) {
            if (peek() == u'(')
                fail(QStringLiteral("naked references are not supported"));
            if (peek() == u'|' || peek() == u'[')
                fail(QStringLiteral("extended references are not supported"));
            if (peek() == u'$')
                fail(QStringLiteral("structured system variables are not supported"));
            var.kind = MExpr::Kind::Global;
        } else {
            var.kind = MExpr::Kind::Local;
        }
        var.text = name();
        if (accept(u'(')) {
            Deeper deeper(*this);
            do {
                // Checked before reading each subscript, so exactly MaxSubscripts are allowed and
                // one more fails.
                if (int(var.args.size()) == MParser::MaxSubscripts)
                    fail(QStringLiteral("more than %1 subscripts").arg(MParser::MaxSubscripts));
                var.args.push_back(parseExpr());
            } while (accept(u','));
            expect(u')');
        }
        return var;
    }

    // Reads an optional binary operator, possibly prefixed by ' for negation. The cursor moves
    // only once an operator is recognized, so a non-operator answers nullopt with m_pos unchanged
    // and ends the expression. Negation is allowed only from Equals onward in the enum, which here
    // also covers & and !, so '= and '& parse while '+ fails.
    std::optional<MBinary> binaryOperator()
    {
        bool negated = false;
        qsizetype at = m_pos;
        if (peek() == u'\'') {
            negated = true;
            ++at;
        }
        const QChar c = at < m_line.size() ? m_line[at] : QChar();
        MOperator op;
        switch (c.unicode()) {
        case u'_':
            op = MOperator::Concat;
            break;
        case u'+':
            op = MOperator::Add;
            break;
        case u'-':
            op = MOperator::Subtract;
            break;
        case u'*':
            op = MOperator::Multiply;
            break;
        case u'/':
            op = MOperator::Divide;
            break;
        case u'\\':
            op = MOperator::IntDivide;
            break;
        case u'#':
            op = MOperator::Modulo;
            break;
        case u'=':
            op = MOperator::Equals;
            break;
        case u'<':
            op = MOperator::Less;
            break;
        case u'>':
            op = MOperator::Greater;
            break;
        case u'[':
            op = MOperator::Contains;
            break;
        case u']':
            op = MOperator::Follows;
            break;
        case u'&':
            op = MOperator::And;
            break;
        case u'!':
            op = MOperator::Or;
            break;
        case u'?':
            // Moves the cursor onto the ? so the error points at the operator rather than at a
            // preceding '.
            m_pos = at;
            fail(QStringLiteral("pattern match is not supported"));
        default:
            // A ' followed by a non-operator is an error rather than the end of the expression, so
            // "X'Y" fails here.
            if (negated)
                fail(QStringLiteral("operator expected after \"'\""));
            return std::nullopt;
        }
        const bool comparison = op >= MOperator::Equals;
        if (negated && !comparison)
            fail(QStringLiteral("\"'\" cannot negate \"%1\"").arg(c));
        // Consumes the optional ' and the operator character together.
        m_pos = at + 1;
        // Rejected here so the error names the doubled operator.
        if ((op == MOperator::Multiply && peek() == u'*') || (op == MOperator::Follows && peek() == u']'))
            fail(QStringLiteral("operator \"%1%1\" is not supported").arg(c));
        return MBinary{op, negated};
    }

    // M has no operator precedence, so a chain is flat and is evaluated strictly left to right.
    // For example, 2+3*4 gives args {2,3,4} and ops {+,*}, meaning (2+3)*4. A lone atom is
    // returned without a Chain wrapper, and parentheses are the only grouping.
    MExpr parseExpr()
    {
        MExpr first = parseAtom();
        std::optional<MBinary> op = binaryOperator();
        if (!op)
            return first;
        MExpr chain;
        chain.kind = MExpr::Kind::Chain;
        chain.args.push_back(std::move(first));
        while (op) {
            chain.ops.push_back(*op);
            chain.args.push_back(parseAtom());
            op = binaryOperator();
        }
        return chain;
    }

    // Each atom counts as one nesting level, so nested parentheses, unary operators and function
    // arguments all draw on MaxDepth. A digit, or a dot followed by a digit, starts a number, so
    // .5 is a number and a lone . is an error.
    MExpr parseAtom()
    {
        Deeper deeper(*this);
        const QChar c = peek();
        if (c == u'"')
            return stringLiteral();
        if (isDigit(c) || (c == u'.' && isDigit(peek(1))))
            return numberLiteral();
        // Unary -, + and ' bind only to the single following atom, so -2_3 is (-2)_3 and '1&0
        // negates only the 1.
        if (c == u'-' || c == u'+' || c == u'\'') {
            ++m_pos;
            MExpr unary;
            unary.kind = MExpr::Kind::Unary;
            unary.unary = c;
            unary.args.push_back(parseAtom());
            return unary;
        }
        if (c == u'(') {
            ++m_pos;
            MExpr inner = parseExpr();
            expect(u')');
            return inner;
        }
        if (c == u'$')
            return intrinsic();
        // @ is routed to parseVariable so that it fails there with the indirection message.
        if (c == u'^' || c == u'%' || isLetter(c) || c == u'@')
            return parseVariable();
        if (m_pos >= m_line.size())
            fail(QStringLiteral("expression expected at end of line"));
        fail(QStringLiteral("unexpected \"%1\"").arg(c));
    }

    // Inside quotes a doubled quote stands for one quote character, so the source "a""b" gives
    // a"b. The loop copies up to each next quote and continues only if another quote follows
    // immediately. An over-long literal throws the string-length error rather than a syntax error.
    MExpr stringLiteral()
    {
        ++m_pos; // opening quote
        QString value;
        for (;;) {
            if (m_pos >= m_line.size())
                fail(QStringLiteral("string not closed"));
            const qsizetype quote = m_line.indexOf(u'"', m_pos);
            if (quote < 0) {
                // Moves the cursor to the end so that the error is reported at the end of the
                // line.
                m_pos = m_line.size();
                fail(QStringLiteral("string not closed"));
            }
            value += m_line.mid(m_pos, quote - m_pos);
            m_pos = quote + 1;
            if (peek() != u'"')
                break;
            value += QLatin1Char('"');
            ++m_pos;
        }
        if (value.size() > MValue::MaxStringLength)
            throw MError::stringTooLong();
        MExpr literal;
        literal.text = value;
        return literal;
    }

    // Reads digits, an optional fraction and an optional E exponent with a sign, then stores the
    // canonical text from MValue, so 1.50 and 01.5 both become 1.5. Only an uppercase E starts an
    // exponent. A huge exponent can throw MValue's overflow error.
    MExpr numberLiteral()
    {
        const qsizetype start = m_pos;
        while (isDigit(peek()))
            ++m_pos;
        if (peek() == u'.') {
            ++m_pos;
            while (isDigit(peek()))
                ++m_pos;
        }
        if (peek() == u'E') {
            ++m_pos;
            if (peek() == u'+' || peek() == u'-')
                ++m_pos;
            // 1E or 1E+ without digits is a syntax error.
            if (!isDigit(peek()))
                fail(QStringLiteral("digits expected in exponent"));
            while (isDigit(peek()))
                ++m_pos;
        }
        MExpr literal;
        literal.text = MValue::canonicalLiteral(m_line.mid(start, m_pos - start));
        return literal;
    }

    // After $, a word not followed by ( can only be $J or $JOB, which is stored as a Special under
    // its full name. Otherwise the word is looked up in functions and the call stores the full
    // name, so $L and $LENGTH give the same tree.
    MExpr intrinsic()
    {
        ++m_pos; // $
        if (peek() == u'$')
            fail(QStringLiteral("extrinsic functions are not supported"));
        const qsizetype start = m_pos;
        const QString word = letters();
        if (word.isEmpty())
            fail(QStringLiteral("function name expected"));
        MExpr call;
        if (peek() != u'(') {
            if (word == u"J" || word == u"JOB") {
                call.kind = MExpr::Kind::Special;
                call.text = QStringLiteral("JOB");
                return call;
            }
            m_pos = start;
            fail(QStringLiteral("special variable $%1 is not supported").arg(word));
        }
        const FunctionInfo *info = nullptr;
        for (const FunctionInfo &f : functions) {
            if (word == QStringView(f.full) || word == QStringView(f.abbreviation))
                info = &f;
        }
        if (!info) {
            m_pos = start;
            fail(QStringLiteral("function $%1 is not supported").arg(word));
        }
        call.kind = MExpr::Kind::Function;
        call.text = QString::fromUtf16(info->full);
        // Arguments are read until no comma follows. The count is checked against maxArgs before
        // each argument and against minArgs after the closing parenthesis, so $P(X) fails as too
        // few.
        ++m_pos; // (
        do {
            if (int(call.args.size()) == info->maxArgs)
                fail(QStringLiteral("too many arguments for $%1").arg(call.text));
            // For $GET and $DATA the first argument must be a variable reference, so $D(X+1) fails
            // at the + because ")" is expected there. Deeper is added here because parseVariable
            // counts a level only for subscripts.
            if (call.args.empty() && info->referenceFirst) {
                Deeper deeper(*this);
                call.args.push_back(parseVariable());
            } else {
                call.args.push_back(parseExpr());
            }
        } while (accept(u','));
        expect(u')');
        if (int(call.args.size()) < info->minArgs)
            fail(QStringLiteral("too few arguments for $%1").arg(call.text));
        return call;
    }

    QStringView m_line;
    qsizetype m_pos = 0;
    int m_depth = 0;
};

} // namespace

namespace MParser {

// Every MError raised while parsing, including the string-length and overflow errors from
// literals, is returned as the variant's error instead of escaping.
std::variant<MProgram, MError> parse(QStringView line)
{
    try {
        return Parser(line).parseLine();
    } catch (const MError &error) {
        return error;
    }
}

} // namespace MParser
