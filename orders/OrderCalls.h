#pragma once

#include <QString>

class QComboBox;
class QPushButton;
class QWidget;

// What the order dialogs share around their fields and server calls.

// The search button "BUSuch" next to a partner field: the magnifier, and what it
// looks for ("Kunde suchen") as its tooltip and name.
QPushButton *searchButton(QWidget *parent, const QString &what);

// Refuses to send while a list has no chosen entry: sending an empty code would
// make a wrong order. Names the list in the message and puts the focus on it.
// Answers true when the list has a choice.
bool requireChoice(QWidget *parent, QComboBox *list, const QString &message);

// The code an entry carries (item data), "" without a choice.
QString chosenCode(const QComboBox *list);
