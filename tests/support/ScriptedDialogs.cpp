/*
 * Stands in for the program's dialog service while an instance lives: the constructor installs it
 * and the destructor installs nullptr. Tests queue expectations with the expect calls, and every
 * message, file or modal request then goes through take. take pops the front expectation only when
 * its kind matches, so expectations answer requests strictly in the order they were queued. Each
 * request is recorded in the public lists before it is matched, so a test can inspect unexpected
 * ones too, and a mismatch records a failure while the program goes on with a harmless answer.
 */
#include "ScriptedDialogs.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

namespace {

const char *kindName(int kind)
{
    // The index is the value of Kind, so the entries follow the order of its enumerators.
    static const char *const names[] = {"message box", "open dialog", "save dialog", "modal window"};
    return names[kind];
}

} // namespace

ScriptedDialogs::ScriptedDialogs()
{
    DialogService::install(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    DialogService::install(nullptr);
}

ScriptedDialogs &ScriptedDialogs::expectMessage(MessageResult answer, const QString &title)
{
    m_queue.push_back(Expectation{Kind::Message, answer, title, std::nullopt, {}});
    return *this;
}

ScriptedDialogs &ScriptedDialogs::expectOpenFile(std::optional<QString> path)
{
    m_queue.push_back(Expectation{Kind::OpenFile, MessageResult::Ok, QString(), std::move(path), {}});
    return *this;
}

ScriptedDialogs &ScriptedDialogs::expectSaveFile(std::optional<QString> path)
{
    m_queue.push_back(Expectation{Kind::SaveFile, MessageResult::Ok, QString(), std::move(path), {}});
    return *this;
}

ScriptedDialogs &ScriptedDialogs::expectModal(WindowScript script, const QString &objectName)
{
    // For a modal window the title field holds the object name the window must have; an empty name
    // accepts any window.
    m_queue.push_back(
        Expectation{Kind::Modal, MessageResult::Ok, objectName, std::nullopt, std::move(script)});
    return *this;
}

void ScriptedDialogs::clear()
{
    // Empties the queue and every record but leaves this service installed.
    m_queue.clear();
    messages.clear();
    fileRequests.clear();
    modalWindows.clear();
    beeps = 0;
    waitCursorDepth = 0;
    maxWaitCursorDepth = 0;
}

std::optional<ScriptedDialogs::Expectation> ScriptedDialogs::take(Kind kind, const QString &what)
{
    // On a mismatch the front expectation stays queued, so later requests are judged against it
    // too; an open dialog titled T while a message box is expected fails with "unexpected open
    // dialog: T (expected a message box)".
    if (m_queue.empty() || m_queue.front().kind != kind) {
        const QByteArray message =
            QStringLiteral("unexpected %1: %2%3")
                .arg(QString::fromLatin1(kindName(int(kind))), what,
                     m_queue.empty() ? QString()
                                     : QStringLiteral(" (expected a %1)")
                                           .arg(QString::fromLatin1(kindName(int(m_queue.front().kind)))))
                .toUtf8();
        // qFail only records the failure here; the caller goes on and answers the request.
        QTest::qFail(message.constData(), __FILE__, __LINE__);
        return std::nullopt;
    }
    Expectation e = std::move(m_queue.front());
    m_queue.pop_front();
    return e;
}

MessageResult ScriptedDialogs::message(QWidget *, const MessageRequest &request)
{
    messages.append(Shown{request.title, request.text, request.icon, request.buttons});
    const auto e = take(Kind::Message, request.title + QStringLiteral(" / ") + request.text);
    // An unexpected box answers No when it offers Yes/No and Ok otherwise.
    if (!e)
        return request.buttons == MessageButtons::YesNo ? MessageResult::No : MessageResult::Ok;
    // A wrong title fails the test, but the queued answer is still returned.
    if (!e->title.isEmpty() && e->title != request.title) {
        const QByteArray message = QStringLiteral("message box titled '%1', expected '%2' (text: %3)")
                                       .arg(request.title, e->title, request.text)
                                       .toUtf8();
        QTest::qFail(message.constData(), __FILE__, __LINE__);
    }
    return e->answer;
}

std::optional<QString> ScriptedDialogs::openFile(QWidget *, const FileRequest &request)
{
    fileRequests.append(request);
    const auto e = take(Kind::OpenFile, request.title);
    // An unexpected request answers nullopt, as a cancel would; an expected one hands back its
    // queued path, which may itself be nullopt.
    return e ? e->path : std::nullopt;
}

std::optional<QString> ScriptedDialogs::saveFile(QWidget *, const FileRequest &request)
{
    fileRequests.append(request);
    const auto e = take(Kind::SaveFile, request.title);
    return e ? e->path : std::nullopt;
}

void ScriptedDialogs::execModal(QWidget *window)
{
    // The script may close and delete the window, so the later steps check the guard before
    // touching it.
    QPointer<QWidget> guard(window);
    modalWindows.append(window->objectName());
    const auto e = take(Kind::Modal, window->objectName());
    // The window is shown, activated and its pending events processed before the script runs, so
    // the script finds it on screen.
    window->show();
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
    if (e) {
        if (!e->title.isEmpty() && e->title != window->objectName()) {
            const QByteArray message = QStringLiteral("modal window '%1', expected '%2'")
                                           .arg(window->objectName(), e->title)
                                           .toUtf8();
            QTest::qFail(message.constData(), __FILE__, __LINE__);
        }
        if (e->script && guard)
            e->script(guard);
    }
    // A window still visible fails only when it was expected, because take already failed an
    // unexpected one; either way it is hidden so the caller goes on as if it had closed.
    if (guard && guard->isVisible()) {
        if (e)
            QTest::qFail(
                qPrintable(
                    QStringLiteral("modal window '%1' still open after its script").arg(guard->objectName())),
                __FILE__, __LINE__);
        guard->hide();
    }
}

void ScriptedDialogs::setWaitCursor(bool on)
{
    // Turning off at depth zero is ignored, so the depth never drops below zero; on, on, off
    // leaves depth 1 and maximum 2.
    if (on) {
        ++waitCursorDepth;
        maxWaitCursorDepth = qMax(maxWaitCursorDepth, waitCursorDepth);
    } else if (waitCursorDepth > 0) {
        --waitCursorDepth;
    }
}

void ScriptedDialogs::resetCursor()
{
    // Leaves maxWaitCursorDepth as it is, so the deepest nesting stays readable after a reset.
    waitCursorDepth = 0;
}

void ScriptedDialogs::beep()
{
    ++beeps;
}
