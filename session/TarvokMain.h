#pragma once

#include <QString>
#include <QVariantList>

// Tarvok.Main, the server class of the work on articles and orders. Each use creates a
// new object, calls one method of it and lets it go again.
namespace TarvokMain {

inline const QString ClassName = QStringLiteral("Tarvok.Main");

// How the object ends after its call: released (the server drops it), or closed on the
// server first (CloseServerObject) and then released.
enum class End { Released, Closed };

// Creates a Tarvok.Main object on the main connection, calls method with args and ends
// the object as said; answers the method's reply. Throws what the connection or the
// server throws; the object is released then as well.
QString call(const QString &method, const QVariantList &args, End end = End::Released);

} // namespace TarvokMain
