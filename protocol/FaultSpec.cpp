/*
 * Builds, serializes and checks fault descriptions. The factory functions fill in one action and
 * its criteria, toJson writes every field under fixed keys, and fromJson reads them back. fromJson
 * refuses a spec with an unknown action, one with no criterion, a delay outside 0 to 24 hours in
 * milliseconds, or a negative times. describe gives a short text of the action for logs.
 */
#include "protocol/FaultSpec.h"

namespace {

// Each name is the same word fromJson accepts, so toJson output reads back to the same action.
const char *actionName(FaultSpec::Action action)
{
    switch (action) {
    case FaultSpec::Action::Fail:
        return "fail";
    case FaultSpec::Action::Delay:
        return "delay";
    case FaultSpec::Action::Drop:
        return "drop";
    }
    // Reached only for a value outside the enum; it is then written as a fail.
    return "fail";
}

} // namespace

// op and command stay empty and times stays 0, which the struct reads as firing until cleared.
FaultSpec FaultSpec::fail(const QString &className, const QString &member, qint32 number, const QString &text)
{
    FaultSpec f;
    f.action = Action::Fail;
    f.className = className;
    f.member = member;
    f.number = number;
    f.text = text;
    return f;
}

FaultSpec FaultSpec::delay(const QString &className, const QString &member, int ms)
{
    FaultSpec f;
    f.action = Action::Delay;
    f.className = className;
    f.member = member;
    f.delayMs = ms;
    return f;
}

FaultSpec FaultSpec::drop(const QString &className, const QString &member)
{
    FaultSpec f;
    f.action = Action::Drop;
    f.className = className;
    f.member = member;
    return f;
}

FaultSpec FaultSpec::failCommand(const QString &substring, qint32 number, const QString &text)
{
    // Built on the class/member factory with empty names, so the substring is the only criterion.
    FaultSpec f = fail(QString(), QString(), number, text);
    f.command = substring;
    return f;
}

FaultSpec FaultSpec::delayCommand(const QString &substring, int ms)
{
    FaultSpec f = delay(QString(), QString(), ms);
    f.command = substring;
    return f;
}

FaultSpec FaultSpec::dropCommand(const QString &substring)
{
    FaultSpec f = drop(QString(), QString());
    f.command = substring;
    return f;
}

bool FaultSpec::hasCriterion() const
{
    // One non-empty field is enough; fromJson refuses any spec for which this is false.
    return !className.isEmpty() || !member.isEmpty() || !command.isEmpty() || !op.isEmpty();
}

QJsonObject FaultSpec::toJson() const
{
    QJsonObject json;
    // Every field is written whatever the action, so a delay spec also carries number 0 and an
    // empty text.
    json.insert(QLatin1String("action"), QLatin1String(actionName(action)));
    json.insert(QLatin1String("class"), className);
    json.insert(QLatin1String("member"), member);
    json.insert(QLatin1String("command"), command);
    json.insert(QLatin1String("op"), op);
    json.insert(QLatin1String("number"), number);
    json.insert(QLatin1String("text"), text);
    json.insert(QLatin1String("ms"), delayMs);
    json.insert(QLatin1String("times"), times);
    return json;
}

std::optional<FaultSpec> FaultSpec::fromJson(const QJsonObject &json, QString *error)
{
    auto failWith = [error](const QString &why) -> std::optional<FaultSpec> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    FaultSpec f;
    const QString action = json.value(QLatin1String("action")).toString();
    if (action == QLatin1String("fail"))
        f.action = Action::Fail;
    else if (action == QLatin1String("delay"))
        f.action = Action::Delay;
    else if (action == QLatin1String("drop"))
        f.action = Action::Drop;
    else
        return failWith(QStringLiteral("unknown fault action \"%1\"").arg(action));
    f.className = json.value(QLatin1String("class")).toString();
    f.member = json.value(QLatin1String("member")).toString();
    f.command = json.value(QLatin1String("command")).toString();
    f.op = json.value(QLatin1String("op")).toString();
    // Missing keys read as 0 or empty text, so {"action":"drop","op":"connect"} gives delayMs 0
    // and times 0.
    f.number = json.value(QLatin1String("number")).toInt();
    f.text = json.value(QLatin1String("text")).toString();
    f.delayMs = json.value(QLatin1String("ms")).toInt();
    f.times = json.value(QLatin1String("times")).toInt();
    if (!f.hasCriterion())
        return failWith(QStringLiteral("a fault needs class, member, command or op"));
    // 24 hours are 86,400,000 ms, so for example "ms": 90000000 is refused.
    if (f.delayMs < 0 || f.delayMs > 24 * 3600 * 1000)
        return failWith(QStringLiteral("delay out of range"));
    if (f.times < 0)
        return failWith(QStringLiteral("times must not be negative"));
    return f;
}

QString FaultSpec::describe() const
{
    // For example a delay of 250 gives "delay 250 ms", a fail with number 5020 gives "fail 5020",
    // and a drop gives only "drop".
    QString d = QLatin1String(actionName(action));
    if (action == Action::Delay)
        d += QLatin1Char(' ') + QString::number(delayMs) + QStringLiteral(" ms");
    if (action == Action::Fail)
        d += QLatin1Char(' ') + QString::number(number);
    return d;
}
