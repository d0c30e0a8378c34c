/*
 * Wraps server access in scoped helpers: WaitCursor shows the hourglass until it is ended once,
 * and ServerWork opens the busy bracket in begin(), hands out the main connection and closes the
 * bracket through end(), fail() or its destructor, whichever comes first. The flags m_open and
 * m_failed keep every close and every report to at most one.
 */
#include "session/ServerWork.h"

#include "platform/DialogService.h"
#include "platform/ProcessExit.h"
#include "session/BusyBracket.h"
#include "session/Connection.h"
#include "session/ErrorReport.h"
#include "session/SessionValues.h"

CacheFactory &mainConnection()
{
    if (!session().MainConnection)
        throw ServerError(ClientError::NotConnected, QStringLiteral("Keine Verbindung zum Server."));
    return *session().MainConnection;
}

WaitCursor::WaitCursor()
{
    DialogService::instance().setWaitCursor(true);
}

WaitCursor::~WaitCursor()
{
    end();
}

void WaitCursor::end()
{
    if (!m_on)
        return;
    m_on = false;
    DialogService::instance().setWaitCursor(false);
}

ServerWork::ServerWork(QString operation, Hold hold) : m_operation(std::move(operation)), m_hold(hold) {}

ServerWork::~ServerWork()
{
    end();
}

void ServerWork::begin()
{
    // ConnectionOnly leaves m_open false, so end() and fail() never call EndServerWork for it.
    if (m_hold == Hold::ConnectionOnly) {
        Connect(false);
        return;
    }
    BeginServerWork(false, false);
    m_open = true;
}

CacheFactory &ServerWork::connection() const
{
    return mainConnection();
}

void ServerWork::end()
{
    if (!m_open)
        return;
    m_open = false;
    EndServerWork(false);
}

ServerError ServerWork::fail(const std::exception &caught, bool report)
{
    const ServerError error = asServerError(caught);
    // show is decided before m_failed is set, so only the first failure is shown.
    const bool show = report && !m_failed && !ProcessExit::terminated();
    m_failed = true;
    if (!show) {
        end();
        return error;
    }
    if (m_open) {
        // The report ends the busy state, and with it this bracket.
        m_open = false;
        CacheFehlermeldung(error, operationText());
    } else {
        showServerFailure(error, operationText());
    }
    return error;
}
