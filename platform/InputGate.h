#pragma once

#include <QObject>

#include <functional>

// While something runs that the user may only cancel, keyboard and mouse input
// reaches only the widgets `allowed` accepts (its "Abbrechen"); Esc anywhere means
// that "Abbrechen". Installed on the application for its lifetime.
class InputGate : public QObject
{
public:
    InputGate(std::function<bool(const QObject *)> allowed, std::function<void()> onEscape);
    ~InputGate() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<bool(const QObject *)> m_allowed;
    std::function<void()> m_onEscape;
};
