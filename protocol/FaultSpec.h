#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// A fault that a server started with --allow-faults applies to matching requests.
// Every criterion that is set must match: className and member exactly (member is
// the method, query or property name), command as a substring of an Xecute command
// line, op exactly (e.g. "connect"). times > 0 limits how often it fires.
struct FaultSpec
{
    enum class Action { Fail, Delay, Drop };

    Action action = Action::Fail;
    QString className;
    QString member;
    QString command;
    QString op;
    qint32 number = 0; // Fail: error number and text of the answer
    QString text;
    int delayMs = 0; // Delay: the answer is sent this much later
    int times = 0;   // 0: until cleared

    static FaultSpec fail(const QString &className, const QString &member, qint32 number,
                          const QString &text);
    static FaultSpec delay(const QString &className, const QString &member, int ms);
    static FaultSpec drop(const QString &className, const QString &member);
    // The same actions on Xecute command lines containing a substring.
    static FaultSpec failCommand(const QString &substring, qint32 number, const QString &text);
    static FaultSpec delayCommand(const QString &substring, int ms);
    static FaultSpec dropCommand(const QString &substring);

    bool hasCriterion() const;
    QJsonObject toJson() const;
    static std::optional<FaultSpec> fromJson(const QJsonObject &json, QString *error = nullptr);
    QString describe() const; // for logs and the audit
};
