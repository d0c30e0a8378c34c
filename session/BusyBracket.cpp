/*
 * Brackets server work: optionally the wait cursor, then the main connection, then BusyCount up;
 * closing optionally resets the cursor and counts down.
 */
#include "session/BusyBracket.h"

#include "platform/DialogService.h"
#include "session/Connection.h"
#include "session/SessionValues.h"

void BeginServerWork(bool showHourglass, bool keepTrying)
{
    if (showHourglass)
        DialogService::instance().setWaitCursor(true);
    Connect(keepTrying);
    // Raised only after Connect returns, so a Connect that throws leaves BusyCount unchanged.
    ++session().BusyCount;
}

void EndServerWork(bool resetPointer)
{
    if (resetPointer)
        DialogService::instance().resetCursor();
    --session().BusyCount;
}
