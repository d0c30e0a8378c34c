#pragma once

#include "server/Schema.h"

#include <QByteArray>

// The schema steps of the server's databases, in order. A step changes tables that
// exist already (a column, a conversion of stored values); new tables come from
// the classes' schema hooks (CREATE TABLE IF NOT EXISTS at every open, see
// server/README.md). Append a step, never change one that has shipped: a database
// carries the number of the last step it went through.
namespace Migrations {

// A namespace. The secret is the server key, for values derived from it.
std::vector<Schema::Step> forNamespace(const QByteArray &secret);

// The audit.
const std::vector<Schema::Step> &forAudit();

} // namespace Migrations
