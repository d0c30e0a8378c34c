#pragma once

// Shared by the tests of the search windows, the order dialogs and the main window's
// server actions: a session pointed at a real korvel-server, typing with umlauts, the
// server's audit of one member, and the program log in the order it was written.

#include "TestLogin.h"
#include "TestServer.h"
#include "TestSession.h"
#include "WindowControls.h"

#include "session/ProgramLog.h"
#include "session/SessionValues.h"

#include <QTest>
#include <QWidget>

#include <algorithm>

namespace OrderTest {

// The session of the demo login MUS at location 02, on the test's server (logged in:
// its connects present MUS's ticket).
inline void pointSessionAt(const TestServer &server)
{
    resetSession();
    QVERIFY(logInOnce(server.connectionString()));
    SessionValues &s = session();
    pointSessionAtPort(server.port());
    s.SessionNamespace = QStringLiteral("KORVEL");
    s.SessionUser = QStringLiteral("MUS");
    s.SessionUserDisplay = QStringLiteral("MUS|Max Mustermann");
    s.SessionLocation = QStringLiteral("02");
}

// Method calls and query executions of a class after `after`, in order: of one member
// where it is named.
inline QList<AuditEntry> calls(TestServer &server, qint64 after, const QString &className,
                               const QString &member = QString())
{
    QList<AuditEntry> out;
    for (const AuditEntry &e : server.audit(after)) {
        if (e.className == className && (member.isEmpty() || e.member == member) &&
            (e.operation == QLatin1String("call") || e.operation == QLatin1String("execute")))
            out.append(e);
    }
    return out;
}

// The program log as "source;text;parameter", oldest first.
inline QStringList logOldestFirst()
{
    QStringList rows = ProgramLog::instance().rowTexts();
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// Whether the log holds the expected entries in this order (others may lie between).
inline bool logHasInOrder(const QStringList &expected, QString *missing = nullptr)
{
    const QStringList rows = logOldestFirst();
    qsizetype at = 0;
    for (const QString &entry : expected) {
        at = rows.indexOf(entry, at);
        if (at < 0) {
            if (missing)
                *missing = entry + QStringLiteral("\n  in: ") + rows.join(QStringLiteral("\n       "));
            return false;
        }
        ++at;
    }
    return true;
}

} // namespace OrderTest

#define VERIFY_LOG(...)                                                                                      \
    do {                                                                                                     \
        QString missing_;                                                                                    \
        QVERIFY2(OrderTest::logHasInOrder(QStringList{__VA_ARGS__}, &missing_), qPrintable(missing_));       \
    } while (false)
