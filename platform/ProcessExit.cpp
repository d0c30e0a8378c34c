/*
 * Records a requested end in file-level state, then either passes it to an installed handler,
 * which returns to the caller, or flushes stdio and calls _exit, which skips destructors and
 * atexit handlers.
 */
#include "platform/ProcessExit.h"

#include <cstdio>
#include <unistd.h>

namespace {

bool g_terminated = false;
int g_code = 0;
std::function<void(int)> g_handler;

} // namespace

namespace ProcessExit {

void terminate(int code)
{
    g_terminated = true;
    g_code = code;
    if (g_handler) {
        g_handler(code);
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

bool terminated()
{
    return g_terminated;
}

int exitCode()
{
    return g_code;
}

void setHandler(std::function<void(int)> handler)
{
    g_handler = std::move(handler);
}

void reset()
{
    g_terminated = false;
    g_code = 0;
}

} // namespace ProcessExit
