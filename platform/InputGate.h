#pragma once

#include <QObject>

#include <functional>

// While something runs that the user may only cancel, keyboard and mouse input
// reaches only the widgets `allowed` accepts (its "Abbrechen"); Esc anywhere means
// that "Abbrechen", except where escapePasses says the receiver handles Esc itself.
// Installed on the application for its lifetime.
class InputGate : public QObject
{
public:
    using Predicate = std::function<bool(const QObject *)>;
    InputGate(Predicate allowed, std::function<void()> onEscape, Predicate escapePasses = {});
    ~InputGate() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Predicate m_allowed;
    std::function<void()> m_onEscape;
    Predicate m_escapePasses;
};
