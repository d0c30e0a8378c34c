#pragma once

#include "protocol/ErrorNumbers.h"

#include <QString>

// What a server method, query or storage function throws to fail the call: the
// number and text reach the client unchanged.
struct CallFailure
{
    qint32 number;
    QString text;
};

// A failure of the database that goes away when the transaction runs again from its
// start (PostgreSQL's serialization failure or deadlock): a call's transaction is run
// again for it (Job), whoever else sees it treats it as any CallFailure.
struct RetryableFailure : CallFailure
{
};
