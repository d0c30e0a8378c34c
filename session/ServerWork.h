#pragma once

#include "platform/CacheFactory.h"

#include <QString>

#include <exception>

// The main connection while server work runs. A program that is ending has none,
// which fails like a lost connection.
CacheFactory &mainConnection();

// The hourglass while the user waits for an answer; ends once, at the latest when it
// goes out of scope.
class WaitCursor
{
public:
    WaitCursor();
    ~WaitCursor();
    void end();

    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    bool m_on = true;
};

// One server access of a window or of the session: it opens the busy bracket (or only
// makes sure the connection stands), hands out the connection, reports a failure once
// with CacheFehlermeldung under its operation text, and closes the bracket exactly
// once on every path, also when the work returns early or an error passes through.
//
//   ServerWork work(QStringLiteral("FMAcods.Form_Load Liste"));
//   try {
//       work.begin();
//       ... work.connection().OpenResultSet(...) ...
//       work.end();
//   } catch (const std::exception &caught) {
//       work.fail(caught);
//   }
class ServerWork
{
public:
    enum class Hold {
        Bracket,       // BeginServerWork … EndServerWork
        ConnectionOnly // Connect only: the work counts no bracket
    };

    explicit ServerWork(QString operation, Hold hold = Hold::Bracket);
    ~ServerWork();

    // BeginServerWork, or Connect for ConnectionOnly; throws what the connect throws.
    void begin();
    // The main connection; throws like a lost connection when there is none.
    CacheFactory &connection() const;
    // Closes the bracket (the work went through); later calls do nothing.
    void end();

    // Appended to the operation text of the report: the step that runs now.
    void setStep(const QString &step) { m_step = step; }
    QString operationText() const { return m_operation + m_step; }

    // The work failed: the bracket closes and, unless report is false or the program
    // is ending, the error is shown once. Answers the error in the form it was shown.
    ServerError fail(const std::exception &caught, bool report = true);

    bool bracketOpen() const { return m_open; }
    bool failed() const { return m_failed; }

    ServerWork(const ServerWork &) = delete;
    ServerWork &operator=(const ServerWork &) = delete;

private:
    QString m_operation;
    QString m_step;
    Hold m_hold;
    bool m_open = false;
    bool m_failed = false;
};
