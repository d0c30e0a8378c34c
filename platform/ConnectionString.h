#pragma once

#include <QString>

// Parsed "cn_iptcp:ADDRESS[PORT]:NAMESPACE"; ok is false for any other form.
struct ConnectionString
{
    QString address;
    quint16 port = 0;
    QString nameSpace;
    bool ok = false;

    static ConnectionString parse(const QString &text);
};
