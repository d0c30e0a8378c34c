#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// What the server tells about the article a capture line names (Tarvok.Main's
// ArtikelInfo), for the column beside the capture text. Nothing here changes what is
// sent: the capture text goes to the server as it was typed.
struct ArticleInfo
{
    QString key; // the article number or EAN as the line has it
    bool known = false;
    QString article;   // article number
    QString name;      // display form
    QString price;     // "1,99 €"; empty: no price
    QString unitPrice; // "1 kg = 7,96 €"; empty: none
    QString shelf;     // empty: no shelf place
    QString active;    // the active flag as stored: J, N, Z, …
    QString code;      // article code; empty: none

    // The active flag in words: J "aktiv", N "inaktiv", any other letter
    // "Kennzeichen X", none "ohne Kennzeichen".
    QString activeWord() const;
    // What is known besides number and name, e.g. "1,99 €, 1 kg = 7,96 €, Regal A-04-4, aktiv".
    QString details() const;
    // Everything known in one line, for the tooltip.
    QString description() const;

    // The method's arguments after the company: the keys, "`"-separated.
    static QString keyList(const QStringList &keys);
    // Its answer: per key key|article|name|price|unit price|shelf|active|code, "`"-separated;
    // an unknown key alone.
    static QList<ArticleInfo> fromAnswer(const QString &answer);
};

namespace ArticleKeys {

// Longer keys are no article number or EAN (a pasted text, say) and are not asked.
inline constexpr qsizetype MaxLength = 40;

// The key a capture line names: the text before its first ";" (the whole line when it
// has none), blanks and tabs removed, as the server reads it. Empty when the line names
// nothing that could be an article.
QString ofLine(QStringView line);

} // namespace ArticleKeys
