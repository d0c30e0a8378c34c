#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <utility>

// Every control is made with its name: tests, stored window positions and automation
// find it by that object name. named<QLineEdit>(this, "txtlnr") is a QLineEdit child
// of this named "txtlnr"; further arguments go to the control's constructor before its
// parent (a caption, say).
template <class Control, class... Args> Control *named(QWidget *parent, const char *name, Args &&...args)
{
    auto *control = new Control(std::forward<Args>(args)..., parent);
    control->setObjectName(QString::fromUtf8(name));
    return control;
}

// A label that names the field it belongs to (its buddy: Alt with the mnemonic goes
// there, and screen readers read the label as the field's name).
inline QLabel *namedLabel(QWidget *parent, const char *name, const QString &text, QWidget *field)
{
    auto *label = named<QLabel>(parent, name, text);
    label->setBuddy(field);
    return label;
}
