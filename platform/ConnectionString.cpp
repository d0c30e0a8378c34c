/*
 * Matches the whole trimmed text against one case-insensitive pattern and fills the fields only
 * when both the pattern and the port range pass.
 */
#include "platform/ConnectionString.h"

#include <QRegularExpression>

ConnectionString ConnectionString::parse(const QString &text)
{
    // The address is everything up to "[", so host names and IPv6 addresses work.
    static const QRegularExpression pattern(
        QStringLiteral("^cn_iptcp:([^\\s\\[\\]]+)\\[(\\d{1,5})\\]:([A-Za-z%][A-Za-z0-9%_-]*)$"),
        QRegularExpression::CaseInsensitiveOption);
    ConnectionString result;
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return result;
    // Up to five digits pass the pattern, so 0 and values such as 99999 are rejected here.
    const int port = m.captured(2).toInt();
    if (port < 1 || port > 65535)
        return result;
    result.address = m.captured(1);
    result.port = quint16(port);
    result.nameSpace = m.captured(3);
    result.ok = true;
    return result;
}
