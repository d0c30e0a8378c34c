#pragma once

#include "session/ErrorReport.h"
#include "platform/CacheFactory.h"

#include <QString>

#include <exception>

class QIcon;

// What the search windows and order dialogs share around their server calls.

// The main connection after BeginServerWork or Connect; a program that is ending has
// none, which fails like a lost connection.
CacheFactory &mainConnection();

// Shows a failed server access with CacheFehlermeldung. The report always ends one
// busy bracket; bracketOpen says whether the failing step had one open, so the
// count ends where it was before the step either way.
void reportServerFailure(const ServerError &error, const QString &operation, bool bracketOpen);

// The hourglass for a call the user waits on; ends once, at the latest when it goes
// out of scope.
class WaitCursor
{
public:
    WaitCursor();
    ~WaitCursor();
    void end();

    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    bool m_on = true;
};

// The magnifier of the search buttons next to the partner fields.
QIcon searchIcon();

class QComboBox;
class QWidget;

// Refuses to send while a list has no chosen entry: sending an empty code would
// make a wrong order. Names the list in the message and puts the focus on it.
// Answers true when the list has a choice.
bool requireChoice(QWidget *parent, QComboBox *list, const QString &message);

// The code an entry carries (item data), "" without a choice.
QString chosenCode(const QComboBox *list);

// Title of the replies of Auftrag and Artikelcode; the purchase order's reply has its own.
inline const QString kReplyTitle = QStringLiteral("KORVEL MDE-Gerät");
