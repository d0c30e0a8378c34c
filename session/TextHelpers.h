#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Separator lists of the server ("`" between items, "|" between fields), the command
// line (" ") and capture lines (";"). Fields count from 1; texts of any length.

// Field `index` of `text`; the default (empty when absent) for an index below 1, past
// the last field, or an empty field. An empty text gives the empty text, never the
// default. A separator of several characters is matched whole, left to right.
QString StrPiece(const QString &text, const QString &separator, qsizetype index,
                 const std::optional<QString> &defaultValue = std::nullopt);

// Number of fields: 0 for an empty text; a trailing separator adds no field. Only a
// one-character separator is ever matched.
qsizetype PieceCount(const QString &text, const QString &separator);

// Replaces every occurrence, left to right without overlap. Without the whole-string
// flag only the first character of find and replacement are used.
QString StrReplace(const QString &text, const QString &find, const QString &replacement,
                   bool wholeString = false);

// True for a non-empty text of the digits 0-9 only (company, branch, ids).
bool isAllDigits(QStringView text);
