/*
 * Handles the connection-limit options from one table. Each row ties an option name to a
 * ConnectionLimits field, its allowed range and its texts. Recognising an option, setting it from
 * its value and writing the usage lines all read the same rows, so a new limit needs a field in
 * the struct and a row here.
 */
#include "server/ConnectionLimits.h"

#include "protocol/Wire.h"

#include <QStringList>

#include <limits>

namespace {

// member is a pointer to a field, so set and usage can write and read that field on any
// ConnectionLimits object.
struct LimitOption
{
    const char *name;
    int ConnectionLimits::*member;
    int minimum;
    int maximum;
    const char *unit; // for the usage text and the error
    const char *what;
};

// As a maximum, kAny means no upper bound, and the error message then leaves out its "bis" range
// part.
constexpr int kAny = std::numeric_limits<int>::max();

// The login frame limit is capped at Wire::MaxFrameSize, and freeMisses alone may be 0 (no free
// misses).
const LimitOption kOptions[] = {
    {"--max-per-address", &ConnectionLimits::maxPerAddress, 1, kAny, "N", "Verbindungen je Adresse zugleich"},
    {"--max-handshakes-per-address", &ConnectionLimits::maxHandshakesPerAddress, 1, kAny, "N",
     "TLS-Verbindungsaufbauten je Adresse zugleich"},
    {"--handshake-timeout", &ConnectionLimits::handshakeTimeoutSeconds, 1, 3600, "SEKUNDEN",
     "Zeit für einen TLS-Verbindungsaufbau"},
    {"--login-timeout", &ConnectionLimits::loginTimeoutSeconds, 1, 86400, "SEKUNDEN",
     "Zeit bis zur Anmeldung"},
    {"--max-login-frame", &ConnectionLimits::maxLoginFrameBytes, 1024, int(Wire::MaxFrameSize), "BYTES",
     "größte Anfrage vor der Anmeldung"},
    {"--max-refusals", &ConnectionLimits::maxRefusals, 1, kAny, "N",
     "abgelehnte Anfragen in Folge vor der Anmeldung"},
    {"--max-arguments", &ConnectionLimits::maxArguments, 1, kAny, "N", "Argumente je Anfrage"},
    {"--max-argument-length", &ConnectionLimits::maxArgumentLength, 1, kAny, "ZEICHEN",
     "Zeichen je Argument"},
    {"--max-unsent", &ConnectionLimits::maxUnsentBytes, 1024, kAny, "BYTES",
     "ungelesene Antworten, ab denen ein Job nicht weiterliest"},
    {"--max-audit-row", &ConnectionLimits::maxAuditRowLength, 1024, kAny, "ZEICHEN",
     "Zeichen je Audit-Zeile"},
    {"--stranger-text-length", &ConnectionLimits::strangerTextLength, 16, kAny, "ZEICHEN",
     "längere Texte vor der Anmeldung: im Audit Länge und SHA-256"},
    {"--free-misses", &ConnectionLimits::freeMisses, 0, kAny, "N",
     "falsche Passwörter je Verbindung ohne Verzögerung"},
    {"--miss-delay", &ConnectionLimits::missDelayMs, 1, 60000, "MS",
     "Verzögerung danach, verdoppelt je Fehlversuch bis 16-fach"},
    {"--misses-per-minute", &ConnectionLimits::missesPerMinute, 1, kAny, "N",
     "falsche Passwörter je Adresse und Minute"},
};

// Linear search, exact and case-sensitive match.
const LimitOption *find(const QString &arg)
{
    for (const LimitOption &option : kOptions) {
        if (arg == QLatin1String(option.name))
            return &option;
    }
    return nullptr;
}

} // namespace

bool ConnectionLimits::isOption(const QString &arg)
{
    return find(arg) != nullptr;
}

// An unknown option, a missing value, a non-number and an out-of-range number all give the same
// message form and leave the field unchanged. For example, "--handshake-timeout" "0" parses, but 0
// < 1 gives unit SEKUNDEN from 1 to 3600, while "--max-per-address" "abc" fails toInt and names
// only the minimum 1.
bool ConnectionLimits::set(const QString &arg, const std::optional<QString> &value, QString *error)
{
    const LimitOption *option = find(arg);
    bool ok = false;
    // toInt runs only when both value and option exist; otherwise ok stays false.
    const int n = value && option ? value->toInt(&ok) : 0;
    if (!option || !ok || n < option->minimum || n > option->maximum) {
        *error = QStringLiteral("%1 erwartet %2 (ab %3%4)")
                     .arg(arg, QLatin1String(option ? option->unit : "eine Zahl"))
                     .arg(option ? option->minimum : 0)
                     .arg(option && option->maximum != kAny ? QStringLiteral(" bis %1").arg(option->maximum)
                                                            : QString());
        return false;
    }
    this->*(option->member) = n;
    return true;
}

// Values come from a default-constructed struct, so the usage shows the header's initialisers, not
// options already set. leftJustified(34) pads the heads so the descriptions line up, and a longer
// head is not cut.
QString ConnectionLimits::usage()
{
    const ConnectionLimits defaults;
    QString text;
    for (const LimitOption &option : kOptions) {
        const QString head =
            QStringLiteral("  %1 %2").arg(QLatin1String(option.name), QLatin1String(option.unit));
        text += head.leftJustified(34) + QLatin1Char(' ') +
                QStringLiteral("%1 (Vorgabe %2)\n")
                    .arg(QString::fromUtf8(option.what))
                    .arg(defaults.*(option.member));
    }
    return text;
}
