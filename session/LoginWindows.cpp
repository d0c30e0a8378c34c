/*
 * Answers the installed windows, or a static base instance that does nothing while none is
 * installed.
 */
#include "session/LoginWindows.h"

namespace {
LoginWindows *g_windows = nullptr;
}

LoginWindows &LoginWindows::instance()
{
    static LoginWindows none;
    return g_windows ? *g_windows : none;
}

void LoginWindows::install(LoginWindows *windows)
{
    g_windows = windows;
}
