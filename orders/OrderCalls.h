#pragma once

#include <QString>

class QIcon;

// What the search windows and order dialogs share around their server calls.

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
