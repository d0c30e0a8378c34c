#pragma once

// What the login, server list and start-up tests share: the stored connection to a
// test server, typing into the login dialog, and the server's audit as readable
// lines.

#include "TestServer.h"
#include "WindowControls.h"

#include "login/FMPass.h"
#include "platform/SettingsStore.h"
#include "session/LoginSettings.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace LoginFixture {

// The stored defaults point at the test server; entry "" leaves "ServerObjekt" out.
inline void storeConnection(const TestServer &server, const QString &entry = QStringLiteral("1"),
                            const QString &company = QStringLiteral("1"))
{
    using namespace LoginSettingsKeys;
    SettingsStore::write(App, Section, Server, QStringLiteral("127.0.0.1"));
    SettingsStore::write(App, Section, Port, QString::number(server.port()));
    SettingsStore::write(App, Section, Namespace, QStringLiteral("KORVEL"));
    SettingsStore::write(App, Section, Firma, company);
    SettingsStore::write(App, Section, Filiale, QStringLiteral("0"));
    if (entry.isEmpty())
        SettingsStore::remove(App, Section, ServerObjekt);
    else
        SettingsStore::write(App, Section, ServerObjekt, entry);
}

// Replaces the password box's text the way a user does (ASCII only).
inline void typePassword(FMPass *pass, const QString &password)
{
    loginUi(*pass).BPASSWORT->setFocus();
    loginUi(*pass).BPASSWORT->selectAll();
    QTest::keyClick(loginUi(*pass).BPASSWORT, Qt::Key_Backspace);
    QTest::keyClicks(loginUi(*pass).BPASSWORT, password);
}

inline void logIn(FMPass *pass, const QString &password)
{
    typePassword(pass, password);
    QTest::mouseClick(loginUi(*pass).BUSpeich, Qt::LeftButton);
}

// One line per audited call: the M line of an Xecute, else operation, class and
// member ("open KV.ParPersEdv 1||MUS", "call Tarvok.Main.getDruckerOrt").
inline QStringList auditLines(const QList<AuditEntry> &entries)
{
    QStringList lines;
    for (const AuditEntry &e : entries) {
        if (!e.command().isEmpty()) {
            lines.append(e.command());
            continue;
        }
        QString line = e.operation;
        if (!e.className.isEmpty())
            line += QLatin1Char(' ') + e.className;
        if (!e.member.isEmpty())
            line += QLatin1Char('.') + e.member;
        if (e.operation == QLatin1String("open") && !e.arguments.isEmpty())
            line += QLatin1Char(' ') + e.arguments.first();
        lines.append(line);
    }
    return lines;
}

// The position of each expected line in lines, in order; empty text when all were
// found, else which one is missing.
inline QString missingInOrder(const QStringList &lines, const QStringList &expected)
{
    qsizetype from = 0;
    for (const QString &want : expected) {
        const qsizetype at = lines.indexOf(want, from);
        if (at < 0)
            return QStringLiteral("'%1' missing (or out of order) in:\n  %2")
                .arg(want, lines.join(QStringLiteral("\n  ")));
        from = at + 1;
    }
    return QString();
}

} // namespace LoginFixture
