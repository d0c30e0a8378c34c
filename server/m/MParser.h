#pragma once

#include "server/m/MError.h"

#include <QString>
#include <QStringView>

#include <variant>
#include <vector>

// The M subset as a syntax tree. A command line is parsed completely before any of
// it runs, so a syntax error anywhere leaves the job untouched.

enum class MOperator : quint8 {
    Concat,
    Add,
    Subtract,
    Multiply,
    Divide,
    IntDivide,
    Modulo,
    Equals,
    Less,
    Greater,
    Contains,
    Follows,
    And,
    Or
};

struct MBinary
{
    MOperator op;
    bool negated; // '= '< ...
};

struct MExpr
{
    enum class Kind : quint8 { Literal, Local, Global, Special, Function, Unary, Chain };
    Kind kind = Kind::Literal;
    QChar unary;              // '-', '+' or '\''
    QString text;             // literal value; variable name; full function or special variable name
    std::vector<MExpr> args;  // subscripts, function arguments, the unary operand, chain operands
    std::vector<MBinary> ops; // Chain: ops[i] joins args[i] and args[i + 1], left to right
};

struct MWriteItem
{
    enum class Kind : quint8 { Value, NewLine, FormFeed, Tab };
    Kind kind = Kind::Value;
    MExpr expr; // Value: what to write; Tab: the column
};

struct MSetItem
{
    std::vector<MExpr> targets; // S (A,B)=1 has two
    MExpr value;
};

struct MEntryRef
{
    QString label;
    QString routine; // empty: DO of a label without a routine
};

struct MCommand
{
    enum class Kind : quint8 { Set, Write, Do, Kill, Quit };
    Kind kind = Kind::Quit;
    std::vector<MSetItem> sets;
    std::vector<MWriteItem> writes;
    std::vector<MEntryRef> entries;
    std::vector<MExpr> kills; // empty: KILL without argument (all locals)
};

struct MProgram
{
    std::vector<MCommand> commands;
};

namespace MParser {

inline constexpr int MaxDepth = 64; // nesting of parentheses, functions, subscripts
inline constexpr int MaxSubscripts = 31;

// Never throws: answers the program or the error (ZSYNTAX, or M75/M92 for literals).
std::variant<MProgram, MError> parse(QStringView line);

} // namespace MParser
