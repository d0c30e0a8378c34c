/*
 * Gives labelled fields a name taken from their label's text.
 */
#include "platform/Accessibility.h"

#include <QLabel>
#include <QWidget>

QString accessibleNameOfLabel(const QString &labelText)
{
    // Example: "&Lieferant-Nr.:" loses the "&", then the loop chops ":" and then ".", giving
    // "Lieferant-Nr".
    QString name = labelText;
    name.remove(QLatin1Char('&'));
    name = name.trimmed();
    while (name.endsWith(QLatin1Char(':')) || name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name.trimmed();
}

void nameFieldsByTheirLabels(QWidget *window)
{
    if (!window)
        return;
    const QList<QLabel *> labels = window->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        QWidget *field = label->buddy();
        // A field that already has a name keeps it, so an explicit name is never overwritten.
        if (field && field->accessibleName().isEmpty())
            field->setAccessibleName(accessibleNameOfLabel(label->text()));
    }
}
