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
