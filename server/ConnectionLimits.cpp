#include "server/ConnectionLimits.h"

#include <QStringList>

namespace {

struct LimitOption
{
    const char *name;
    int ConnectionLimits::*member;
    int minimum;
    const char *unit; // for the usage text and the error
    const char *what;
};

const LimitOption kOptions[] = {
    {"--max-per-address", &ConnectionLimits::maxPerAddress, 1, "N",
     "Verbindungen je Adresse zugleich"},
    {"--max-handshakes-per-address", &ConnectionLimits::maxHandshakesPerAddress, 1, "N",
     "TLS-Verbindungsaufbauten je Adresse zugleich"},
    {"--handshake-timeout", &ConnectionLimits::handshakeTimeoutSeconds, 1, "SEKUNDEN",
     "Zeit für einen TLS-Verbindungsaufbau"},
    {"--login-timeout", &ConnectionLimits::loginTimeoutSeconds, 1, "SEKUNDEN",
     "Zeit bis zur Anmeldung"},
    {"--max-login-frame", &ConnectionLimits::maxLoginFrameBytes, 1024, "BYTES",
     "größte Anfrage vor der Anmeldung"},
    {"--max-refusals", &ConnectionLimits::maxRefusals, 1, "N",
     "abgelehnte Anfragen in Folge vor der Anmeldung"},
    {"--max-arguments", &ConnectionLimits::maxArguments, 1, "N", "Argumente je Anfrage"},
    {"--max-argument-length", &ConnectionLimits::maxArgumentLength, 1, "ZEICHEN",
     "Zeichen je Argument"},
    {"--max-unsent", &ConnectionLimits::maxUnsentBytes, 1024, "BYTES",
     "ungelesene Antworten, ab denen ein Job nicht weiterliest"},
    {"--max-audit-row", &ConnectionLimits::maxAuditRowLength, 1024, "ZEICHEN",
     "Zeichen je Audit-Zeile"},
    {"--stranger-text-length", &ConnectionLimits::strangerTextLength, 16, "ZEICHEN",
     "längere Texte vor der Anmeldung: im Audit Länge und SHA-256"},
    {"--free-misses", &ConnectionLimits::freeMisses, 0, "N",
     "falsche Passwörter je Verbindung ohne Verzögerung"},
    {"--miss-delay", &ConnectionLimits::missDelayMs, 1, "MS",
     "Verzögerung danach, verdoppelt je Fehlversuch bis 16-fach"},
    {"--misses-per-minute", &ConnectionLimits::missesPerMinute, 1, "N",
     "falsche Passwörter je Adresse und Minute"},
};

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

bool ConnectionLimits::set(const QString &arg, const std::optional<QString> &value, QString *error)
{
    const LimitOption *option = find(arg);
    bool ok = false;
    const int n = value && option ? value->toInt(&ok) : 0;
    if (!option || !ok || n < option->minimum) {
        *error = QStringLiteral("%1 erwartet %2 (ab %3)")
                     .arg(arg, QLatin1String(option ? option->unit : "eine Zahl"))
                     .arg(option ? option->minimum : 0);
        return false;
    }
    this->*(option->member) = n;
    return true;
}

QString ConnectionLimits::usage()
{
    const ConnectionLimits defaults;
    QString text;
    for (const LimitOption &option : kOptions) {
        const QString head = QStringLiteral("  %1 %2").arg(QLatin1String(option.name), QLatin1String(option.unit));
        text += head.leftJustified(34) + QLatin1Char(' ') +
                QStringLiteral("%1 (Vorgabe %2)\n").arg(QString::fromUtf8(option.what)).arg(defaults.*(option.member));
    }
    return text;
}
