#pragma once

#include <QString>

#include <optional>

// Passwords for the administration commands: typed at the terminal without echo
// (twice, so a typing slip does not lock a user out), or one line from standard
// input for scripts (--password-stdin). Never from the command line, where ps and
// the shell history would show them.
namespace PasswordInput {

std::optional<QString> read(const QString &who, bool fromStdin, QString *error);

} // namespace PasswordInput
