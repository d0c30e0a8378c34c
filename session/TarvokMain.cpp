/*
 * Calls one method on a fresh Tarvok.Main object of the main connection and answers its reply as
 * text.
 */
#include "session/TarvokMain.h"

#include "session/Connection.h"
#include "session/ServerWork.h"

namespace TarvokMain {

QString call(const QString &method, const QVariantList &args, End end)
{
    std::unique_ptr<ServerObject> main = mainConnection().New(ClassName);
    const QString reply = main->call(method, args).toString();
    if (end == End::Closed)
        CloseServerObject(main);
    return reply;
}

} // namespace TarvokMain
