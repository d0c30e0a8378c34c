#pragma once

#include <QString>

// The personnel code of the user with this password in SessionCompany, or the
// empty text (nobody, or the server could not be asked).
QString UserViaPasswort(const QString &password);
