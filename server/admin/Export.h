#pragma once

#include "server/ServerOptions.h"

// korvel-server --data DIR --export-to CONNINFO: moves a company from its SQLite data
// folder to a PostgreSQL database. Every namespace becomes the schema of its name with
// all its rows (globals, personnel, partners, articles, orders, print jobs, tickets,
// server entries), the audit the table korvel_audit.audit, numbers kept (the next order
// or print job goes on after the highest). The folder is brought to this version's
// schema first and stays as it was otherwise; label files stay in it (--data of the
// server on the database).
//
// Refuses a target database that holds any table already, and a data folder a server
// runs on. A failure leaves the target as empty as it was. Prints the rows copied per
// table, each checked by counting.
namespace Export {

// The exit code: 0 done, 1 refused or failed (the message says why).
int run(const ServerOptions &options);

} // namespace Export
