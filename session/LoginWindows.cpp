#include "session/LoginWindows.h"

#include "session/Connection.h"

namespace {
LoginWindows *g_windows = nullptr;
}

void LoginWindows::loginExit()
{
    Ende();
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
