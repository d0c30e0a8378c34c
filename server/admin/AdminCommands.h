#pragma once

#include "server/ServerOptions.h"

#include <QString>

// korvel-server's administration commands: a namespace without demo data, its
// users, printers, label types and server entries, backups, audit pruning and the
// health check (usage() lists them; the man page korvel-server(8) explains them).
// They work beside a running server on the same data folder; restore needs the
// server stopped.
namespace AdminCommands {

namespace Exit {
inline constexpr int Done = 0;
inline constexpr int Failed = 1; // the message says why; nothing was changed
inline constexpr int Usage = 2;  // the command line is wrong
} // namespace Exit

// Runs options.command; messages go to stdout (results) and stderr (errors).
int run(const ServerOptions &options);

QString usage();

} // namespace AdminCommands
