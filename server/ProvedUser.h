#pragma once

#include <QString>

namespace PermissionGroup {
// Server entries and system globals are changed by the administration only.
inline const QString Admin = QStringLiteral("ADMIN");
} // namespace PermissionGroup

// A user as the personnel table knew them at a password proof or a ticket check.
struct ProvedUser
{
    QString company;
    QString user; // personnel code as stored
    QString pnr;
    QString group;              // BERGRP
    bool active = false;        // AKTIV J
    bool fixedLocation = false; // FAJN N: stays at the location of the login

    bool isAdmin() const { return group == PermissionGroup::Admin; }
    QString recordId() const { return company + QStringLiteral("||") + user; }
};
