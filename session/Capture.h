#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>

// The capture text: capture lines (article or EAN ";" quantity) separated by CR LF.
namespace Capture {

inline const QString LineEnd = QStringLiteral("\r\n");

// Every blank removed; tabs and all other characters stay.
QString nospace(const QString &text);

// The device's quantity field read as a number: blanks, tabs and line feeds are
// ignored wherever they stand; the number runs from the start as far as it goes
// (sign, digits, one ".", exponent); no leading number gives 0.
double quantityValue(const QString &field);
// The number in its shortest decimal form with the locale's decimal separator.
QString quantityText(double value, const QLocale &locale);

// Transfer file path up to its first "." plus ".sw".
QString signalFilePath(const QString &transferFile);

// The capture text made of the transfer file's lines: field 4 without blanks, ";",
// field 5 as a number, CR LF. Empty lines are skipped.
QString fromTransferFile(const QString &fileText, const QLocale &locale);

// The text of a loaded file: UTF-8 when it is valid UTF-8 with characters beyond
// ASCII, otherwise Windows-1252; a UTF-8 byte-order mark at the start is dropped
// (also before bytes that are no UTF-8).
QString decodeLoadedFile(const QByteArray &bytes);

// The capture text made of a loaded file: every line as it stands, CR LF after each.
// Lines end with CR LF, LF or CR; a UTF-8 byte-order mark at the start is dropped.
QString fromLoadedFile(const QString &fileText);

// Bytes of a saved capture file: the text unchanged plus one CR LF, Windows-1252.
// On a character the code page cannot hold: false, with its 1-based line and the
// character.
struct SaveProblem
{
    qsizetype line = 0;
    QChar character;
};
bool toSavedFile(const QString &captureText, QByteArray *bytes, SaveProblem *problem);

// Editor <-> capture text: the text editor keeps bare LF line ends (and its raw text
// paragraph separators, which fromEditorText also turns into CR LF). A line separator
// (U+2028, what Shift+Enter inserts) is a line break like any other, both ways.
QString fromEditorText(const QString &editorText);
QString toEditorText(const QString &captureText);

// The text with every paragraph and line separator (U+2029, U+2028) made a LF.
QString withLineBreaks(const QString &text);

} // namespace Capture
