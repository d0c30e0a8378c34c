#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The server's configuration file (the package's /etc/korvel/korvel-server.conf):
// one "name = value" per line, names as the long options without their dashes,
// "#" starts a comment line. Options on the command line override the file.
namespace ConfigFile {

// The names a file may set: everything that describes the service, nothing that
// only tests use.
const QStringList &knownNames();

// The file as command-line options ("--listen", "127.0.0.1:1973", …), in its order.
// nullopt and a message naming the file (and line) when it is missing, unreadable
// or not understood.
std::optional<QStringList> read(const QString &path, QString *error);

} // namespace ConfigFile
