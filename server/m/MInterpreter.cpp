/*
 * Runs one M command line: execute parses it, then an Executor walks the commands in order. The
 * Executor evaluates every expression to a string, stores values into the job's locals or the
 * host's globals, and appends to the job's output. Every failure, from parsing or from running,
 * travels as a thrown MError or std::bad_alloc and becomes the returned outcome, so commands that
 * ran before the failure keep their effects. Work is counted for the whole line through spend and
 * produced, and output is capped at MValue::MaxStringLength characters.
 */
#include "server/m/MInterpreter.h"

#include "server/m/MParser.h"
#include "server/m/MValue.h"

#include <charconv>
#include <cmath>
#include <new>

namespace {

class Executor
{
public:
    Executor(MJob &job, MHost &host) : m_job(job), m_host(host) {}

    // Stops at the first command that returns false; the commands after it are never run.
    void run(const MProgram &program)
    {
        for (const MCommand &command : program.commands) {
            if (!runCommand(command))
                return; // QUIT
        }
    }

private:
    // Returns false only for QUIT. Errors leave by exception.
    bool runCommand(const MCommand &command)
    {
        switch (command.kind) {
        case MCommand::Kind::Set:
            for (const MSetItem &item : command.sets)
                set(item);
            return true;
        case MCommand::Kind::Write:
            for (const MWriteItem &item : command.writes)
                write(item);
            return true;
        case MCommand::Kind::Do:
            for (const MEntryRef &entry : command.entries) {
                const QString where = entry.label + QLatin1Char('^') + entry.routine;
                // An entry with no routine is never looked up, so it always fails. The error names
                // label^routine only when a routine was given.
                if (entry.routine.isEmpty() || !m_host.doRoutine(entry.label, entry.routine, m_job))
                    throw MError::labelNotFound(entry.routine.isEmpty() ? entry.label : where);
            }
            return true;
        case MCommand::Kind::Kill:
            // A KILL with no arguments clears every local; with arguments the loop below removes
            // each named node instead.
            if (command.kills.empty())
                m_job.locals.killAll();
            for (const MExpr &var : command.kills) {
                // The subscripts are evaluated before the node is removed, so errors in them leave
                // the variable untouched.
                const QStringList subscripts = evalSubscripts(var);
                if (var.kind == MExpr::Kind::Global)
                    m_host.globals().kill(var.text, subscripts);
                else
                    m_job.locals.kill(var.text, subscripts);
            }
            return true;
        case MCommand::Kind::Quit:
            return false;
        }
        return true;
    }

    void set(const MSetItem &item)
    {
        // Subscripts of the targets first, then the value, left to right.
        std::vector<QStringList> subscripts;
        subscripts.reserve(item.targets.size());
        for (const MExpr &target : item.targets)
            subscripts.push_back(evalSubscripts(target));
        const QString value = eval(item.value);
        for (size_t i = 0; i < item.targets.size(); ++i) {
            const MExpr &target = item.targets[i];
            // Each target is charged the full value, so SET (A,B)=X costs twice X's length.
            spend(value.size());
            if (target.kind == MExpr::Kind::Global) {
                m_host.globals().set(target.text, subscripts[i], value);
            } else {
                // The check is the locals' current total plus the new value, made before the
                // store.
                if (m_job.locals.characters() + value.size() > MInterpreter::MaxLocalCharacters)
                    throw MError::resource(QStringLiteral("local variables"));
                m_job.locals.set(target.text, subscripts[i], value);
            }
        }
    }

    void write(const MWriteItem &item)
    {
        QString &out = m_job.output;
        switch (item.kind) {
        case MWriteItem::Kind::NewLine:
            append(QStringLiteral("\n"));
            break;
        case MWriteItem::Kind::FormFeed:
            append(QStringLiteral("\f"));
            break;
        case MWriteItem::Kind::Tab: {
            const int column = MValue::toInt(eval(item.expr));
            // The current column counts the characters since the last newline, or the whole output
            // if there is none. For output "ab\ncd", ?5 appends 3 spaces; a column at or left of
            // the current one adds nothing.
            const qsizetype current = out.size() - (out.lastIndexOf(QLatin1Char('\n')) + 1);
            if (column > current)
                append(QString(qMin<qsizetype>(column - current, MValue::MaxStringLength), QLatin1Char(' ')));
            break;
        }
        case MWriteItem::Kind::Value:
            append(eval(item.expr));
            break;
        }
    }

    // Output beyond the limit is dropped; nobody reads that much of it.
    void append(const QString &text)
    {
        const qsizetype room = MValue::MaxStringLength - m_job.output.size();
        if (room > 0)
            m_job.output += text.left(room);
    }

    // m_work accumulates across every command of the line, because execute makes one Executor per
    // line.
    void spend(qsizetype characters)
    {
        m_work += characters;
        if (m_work > MInterpreter::MaxWorkCharacters)
            throw MError::resource(QStringLiteral("the command line produces too much data"));
    }

    // Rejects an over-long result before charging it as work.
    QString produced(QString text)
    {
        if (text.size() > MValue::MaxStringLength)
            throw MError::stringTooLong();
        spend(text.size());
        return text;
    }

    QStringList evalSubscripts(const MExpr &var)
    {
        QStringList subscripts;
        subscripts.reserve(qsizetype(var.args.size()));
        for (const MExpr &s : var.args)
            subscripts.append(eval(s));
        return subscripts;
    }

    std::optional<QString> lookup(const MExpr &var, const QStringList &subscripts)
    {
        if (var.kind == MExpr::Kind::Global)
            return m_host.globals().get(var.text, subscripts);
        const QString *value = m_job.locals.get(var.text, subscripts);
        return value ? std::optional<QString>(*value) : std::nullopt;
    }

    QString eval(const MExpr &e)
    {
        switch (e.kind) {
        case MExpr::Kind::Literal:
            return e.text;
        case MExpr::Kind::Local:
        case MExpr::Kind::Global: {
            const QStringList subscripts = evalSubscripts(e);
            std::optional<QString> value = lookup(e, subscripts);
            if (!value) {
                const bool global = e.kind == MExpr::Kind::Global;
                // The reference in the message is cut to 200 characters.
                const QString reference = mReferenceText(global, e.text, subscripts).left(200);
                throw global ? MError::undefinedGlobal(reference) : MError::undefinedLocal(reference);
            }
            return *value;
        }
        case MExpr::Kind::Special:
            // Every special variable evaluates to the job's number.
            return QString::number(m_job.number);
        case MExpr::Kind::Unary: {
            const QString operand = eval(e.args.front());
            // The apostrophe is negation: a true operand gives "0".
            if (e.unary == u'\'')
                return MValue::isTrue(operand) ? QStringLiteral("0") : QStringLiteral("1");
            const double value = MValue::toNumber(operand);
            return MValue::fromNumber(e.unary == u'-' ? -value : value);
        }
        // Operators apply strictly left to right with no precedence: 2+3*4 is (2+3)*4 = 20.
        case MExpr::Kind::Chain: {
            QString left = eval(e.args.front());
            for (size_t i = 0; i < e.ops.size(); ++i)
                left = binary(e.ops[i], left, eval(e.args[i + 1]));
            return left;
        }
        case MExpr::Kind::Function:
            return function(e);
        }
        return QString();
    }

    static QString truth(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

    QString binary(MBinary b, const QString &left, const QString &right)
    {
        bool result = false;
        switch (b.op) {
        case MOperator::Concat:
            if (left.size() + right.size() > MValue::MaxStringLength)
                throw MError::stringTooLong();
            spend(left.size() + right.size());
            return left + right;
        case MOperator::Add:
            return MValue::fromNumber(MValue::toNumber(left) + MValue::toNumber(right));
        case MOperator::Subtract:
            return MValue::fromNumber(MValue::toNumber(left) - MValue::toNumber(right));
        case MOperator::Multiply:
            return MValue::fromNumber(MValue::toNumber(left) * MValue::toNumber(right));
        case MOperator::Divide:
        case MOperator::IntDivide:
        case MOperator::Modulo: {
            const double x = MValue::toNumber(left);
            const double y = MValue::toNumber(right);
            if (y == 0.0)
                throw MError::divideByZero();
            if (b.op == MOperator::Divide)
                return MValue::fromNumber(x / y);
            if (b.op == MOperator::IntDivide)
                return MValue::fromNumber(std::trunc(x / y));
            // The result takes the sign of the divisor.
            return MValue::fromNumber(x - y * std::floor(x / y));
        }
        case MOperator::Equals:
            // Compares as strings, so "1" and "1.0" are not equal.
            result = left == right;
            break;
        case MOperator::Less:
            result = MValue::toNumber(left) < MValue::toNumber(right);
            break;
        case MOperator::Greater:
            result = MValue::toNumber(left) > MValue::toNumber(right);
            break;
        case MOperator::Contains:
            result = left.contains(right);
            break;
        case MOperator::Follows:
            // Compares UTF-16 code units, as QString's operator> does.
            result = left > right;
            break;
        case MOperator::And:
            result = MValue::isTrue(left) && MValue::isTrue(right);
            break;
        case MOperator::Or:
            result = MValue::isTrue(left) || MValue::isTrue(right);
            break;
        }
        // The negated flag inverts any comparison or logical result.
        return truth(result != b.negated);
    }

    QString arg(const MExpr &e, size_t i) { return eval(e.args[i]); }

    QString function(const MExpr &e)
    {
        const QString &f = e.text;
        const size_t count = e.args.size();
        // The first argument is a variable reference whose subscripts are evaluated here. GET
        // evaluates its default only when the variable is undefined.
        if (f == u"GET" || f == u"DATA") {
            const MExpr &var = e.args.front();
            const QStringList subscripts = evalSubscripts(var);
            if (f == u"DATA") {
                const int d = var.kind == MExpr::Kind::Global ? m_host.globals().data(var.text, subscripts)
                                                              : m_job.locals.data(var.text, subscripts);
                return QString::number(d);
            }
            if (std::optional<QString> value = lookup(var, subscripts))
                return *value;
            return count > 1 ? arg(e, 1) : QString();
        }
        if (f == u"PIECE") {
            const QString s = arg(e, 0);
            const QString d = arg(e, 1);
            const int from = count > 2 ? MValue::toInt(arg(e, 2)) : 1;
            const int to = count > 3 ? MValue::toInt(arg(e, 3)) : from;
            return piece(s, d, from, to);
        }
        if (f == u"LENGTH") {
            const QString s = arg(e, 0);
            if (count == 1)
                return QString::number(s.size());
            const QString d = arg(e, 1);
            // With a delimiter, returns the number of pieces: "a,b,c" with "," gives 3; an empty
            // delimiter gives 0.
            return QString::number(d.isEmpty() ? 0 : s.count(d) + 1);
        }
        if (f == u"EXTRACT") {
            const QString s = arg(e, 0);
            const int from = count > 1 ? MValue::toInt(arg(e, 1)) : 1;
            const int to = count > 2 ? MValue::toInt(arg(e, 2)) : from;
            const qsizetype start = qMax(from, 1);
            const qsizetype end = qMin<qsizetype>(to, s.size());
            // from and to are clamped to the string: $E("hello",2,4) gives "ell", and to < from
            // gives an empty string.
            return end < start ? QString() : produced(s.mid(start - 1, end - start + 1));
        }
        if (f == u"FIND") {
            const QString s = arg(e, 0);
            const QString sub = arg(e, 1);
            const qsizetype start = count > 2 ? qMax(MValue::toInt(arg(e, 2)), 1) : 1;
            // A start beyond the end plus one can find nothing.
            if (start - 1 > s.size())
                return QStringLiteral("0");
            const qsizetype at = s.indexOf(sub, start - 1);
            // Returns the position just after the match: finding "b" in "abcabc" (index 1) gives
            // 3; no match gives 0.
            return QString::number(at < 0 ? 0 : at + sub.size() + 1);
        }
        if (f == u"JUSTIFY")
            return justify(e);
        if (f == u"CHAR") {
            QString out;
            for (size_t i = 0; i < count; ++i) {
                const int code = MValue::toInt(arg(e, i));
                // Negative codes, codes past U+10FFFF and surrogates are skipped, not rejected.
                if (code >= 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                    const char32_t c = char32_t(code);
                    out += QString::fromUcs4(&c, 1);
                }
            }
            return produced(out);
        }
        if (f == u"ASCII") {
            const QString s = arg(e, 0);
            const int at = count > 1 ? MValue::toInt(arg(e, 1)) : 1;
            // Reads a UTF-16 code unit; a position outside the string gives -1.
            return QString::number(at >= 1 && at <= s.size() ? int(s[at - 1].unicode()) : -1);
        }
        if (f == u"TRANSLATE") {
            const QString s = arg(e, 0);
            const QString from = arg(e, 1);
            const QString to = count > 2 ? arg(e, 2) : QString();
            QString out;
            out.reserve(s.size());
            for (QChar c : s) {
                // The first occurrence in from wins, and characters with no counterpart in to are
                // dropped.
                const qsizetype at = from.indexOf(c);
                if (at < 0)
                    out += c;
                else if (at < to.size())
                    out += to[at];
            }
            return produced(out);
        }
        throw MError::syntax(0, QStringLiteral("function $%1 is not supported").arg(f));
    }

    QString piece(const QString &s, const QString &d, int from, int to)
    {
        // Returns an empty string for an empty delimiter, a reversed range, or a range ending
        // before piece 1.
        if (d.isEmpty() || to < from || to < 1)
            return QString();
        from = qMax(from, 1);
        // Start of piece "from".
        qsizetype start = 0;
        for (int n = 1; n < from; ++n) {
            const qsizetype at = s.indexOf(d, start);
            if (at < 0)
                return QString();
            start = at + d.size();
        }
        // End of piece "to".
        qsizetype end = start;
        // For $P("a,b,c",",",2,3), start is 2, then end moves to 4 (past the first "," in range)
        // and finally to 5, so the result is "b,c".
        for (qint64 n = from; n <= to; ++n) {
            const qsizetype at = s.indexOf(d, end);
            if (at < 0) {
                end = s.size();
                break;
            }
            end = at;
            if (n < to)
                end += d.size();
        }
        return produced(s.mid(start, end - start));
    }

    QString justify(const MExpr &e)
    {
        QString value = arg(e, 0);
        const int width = MValue::toInt(arg(e, 1));
        if (e.args.size() > 2) {
            // Decimals are clamped to 0..100. to_chars fails only when the fixed form does not fit
            // the 512-byte buffer, which is reported as overflow.
            const int decimals = qBound(0, MValue::toInt(arg(e, 2)), 100);
            const double number = MValue::toNumber(value);
            char buffer[512];
            const auto r =
                std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, decimals);
            if (r.ec != std::errc())
                throw MError::overflow();
            value = QString::fromLatin1(buffer, r.ptr - buffer);
        }
        if (width > MValue::MaxStringLength)
            throw MError::stringTooLong();
        // Pads on the left: $J(3.14159,8,2) gives "3.14", padded to "    3.14".
        if (width > value.size())
            value = QString(width - value.size(), QLatin1Char(' ')) + value;
        return produced(value);
    }

    MJob &m_job;
    MHost &m_host;
    // The characters produced or stored so far on this line, checked against MaxWorkCharacters.
    qsizetype m_work = 0;
};

} // namespace

namespace MInterpreter {

MOutcome execute(QStringView line, MJob &job, MHost &host)
{
    MOutcome outcome;
    // Output is cleared first, so after an error it holds only what this line wrote before
    // failing.
    job.output.clear();
    try {
        std::variant<MProgram, MError> parsed = MParser::parse(line);
        if (const MError *error = std::get_if<MError>(&parsed))
            throw *error;
        Executor(job, host).run(std::get<MProgram>(parsed));
    } catch (const MError &error) {
        outcome.ok = false;
        outcome.number = error.number;
        outcome.text = error.text;
    } catch (const std::bad_alloc &) {
        outcome.ok = false;
        outcome.number = ErrorNumber::MResource;
        // Running out of memory is reported under the resource error number, with the resource
        // message text.
        outcome.text = MError::resource(QStringLiteral("out of memory")).text;
    }
    return outcome;
}

} // namespace MInterpreter
