#pragma once

class QWidget;
class QString;

// Screen readers and test automation find a field by the text of its label: every
// labelled field without a name of its own is named after its label ("Lieferant:"
// names its field "Lieferant").
void nameFieldsByTheirLabels(QWidget *window);

// The label text as a name: without the mnemonic "&" and the trailing ":".
QString accessibleNameOfLabel(const QString &labelText);
