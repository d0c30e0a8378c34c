/*
 * Builds the error values the M interpreter throws, with one factory per error; each factory pairs
 * a number from ErrorNumber with its message text.
 */
#pragma once

#include "protocol/ErrorNumbers.h"

#include <QString>

// An M error as the interpreter raises it: the standard code and a text that starts
// with the code's name ("M6 Undefined local variable: A").
struct MError
{
    // MInterpreter::execute copies this into the outcome's number.
    qint32 number;
    QString text;

    static MError undefinedLocal(const QString &reference)
    {
        return {ErrorNumber::MUndefinedLocal, QStringLiteral("M6 Undefined local variable: ") + reference};
    }
    static MError undefinedGlobal(const QString &reference)
    {
        return {ErrorNumber::MUndefinedGlobal, QStringLiteral("M7 Undefined global variable: ") + reference};
    }
    static MError divideByZero() { return {ErrorNumber::MDivideByZero, QStringLiteral("M9 Divide by zero")}; }
    static MError labelNotFound(const QString &entry)
    {
        return {ErrorNumber::MLabelNotFound,
                QStringLiteral("M13 Invalid line reference (label not found): ") + entry};
    }
    static MError stringTooLong()
    {
        return {ErrorNumber::MStringTooLong,
                QStringLiteral("M75 String length exceeds implementation's limit")};
    }
    static MError overflow() { return {ErrorNumber::MOverflow, QStringLiteral("M92 Mathematical overflow")}; }
    // column is zero-based but shown one-based, so column 0 reads as column 1.
    static MError syntax(qsizetype column, const QString &why)
    {
        return {ErrorNumber::MSyntax,
                QStringLiteral("ZSYNTAX Syntax error at column %1: %2").arg(column + 1).arg(why)};
    }
    // Used for the work, storage and memory limits; why names which limit was hit.
    static MError resource(const QString &why)
    {
        return {ErrorNumber::MResource, QStringLiteral("ZSTORE Storage limit exceeded: ") + why};
    }
};
