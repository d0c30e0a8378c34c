#pragma once

// Small helpers for tests that call the server through the factory directly.

#include "platform/CacheFactory.h"

#include <QString>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>

// One M command line through KV.Windows.Xecute; the object is closed afterwards.
inline QString xecute(CacheFactory &factory, const QString &line)
{
    std::unique_ptr<ServerObject> windows = factory.New(QStringLiteral("KV.Windows"));
    const QString answer = windows->call(QStringLiteral("Xecute"), {line}).toString();
    windows->sys_Close();
    return answer;
}

// Runs what must fail and hands back the error.
inline ServerError failureOf(const std::function<void()> &what)
{
    try {
        what();
    } catch (const ServerError &e) {
        return e;
    }
    return ServerError(0, QStringLiteral("no failure"));
}

// A server error nobody expected ends the run; name it instead of a bare abort.
inline const std::terminate_handler previousTerminate = std::set_terminate([] {
    try {
        if (std::current_exception())
            std::rethrow_exception(std::current_exception());
    } catch (const ServerError &e) {
        std::fprintf(stderr, "unexpected ServerError %d: %s\n", e.number, qPrintable(e.text));
    } catch (...) {
    }
    previousTerminate ? previousTerminate() : std::abort();
});
