/*
 * Keeps three permanent labels at the right of a status bar up to date. The line count, the count
 * of marked lines and the quantity sum come from the highlighter and are redrawn whenever it emits
 * figuresChanged. The server label is read from the session values every two seconds by a timer
 * the object owns. The object is parented to the bar, so it and its timer go when the bar goes.
 */
#include "workspace/CaptureStatus.h"

#include "session/SessionValues.h"
#include "ui/NamedControls.h"
#include "workspace/CaptureHighlighter.h"

#include <QLabel>
#include <QLocale>
#include <QStatusBar>
#include <QTimer>

namespace {

// Creates a named label and adds it as a permanent widget, so the labels line up in creation
// order: lines, quantity, server.
QLabel *figure(QStatusBar *bar, const char *name)
{
    auto *label = named<QLabel>(bar, name);
    bar->addPermanentWidget(label);
    return label;
}

} // namespace

CaptureStatus::CaptureStatus(QStatusBar *bar, const CaptureHighlighter &marks)
    : QObject(bar), m_bar(bar), m_marks(marks), m_lineCount(figure(bar, "laZeilen")),
      m_quantitySum(figure(bar, "laMenge")), m_serverState(figure(bar, "laServer")),
      m_serverTimer(new QTimer(this))
{
    connect(&m_marks, &CaptureHighlighter::figuresChanged, this, &CaptureStatus::showFigures);
    m_serverTimer->setInterval(2000);
    connect(m_serverTimer, &QTimer::timeout, this, &CaptureStatus::refreshServer);
    m_serverTimer->start();
    // Both fills run once here, so the labels show values before the first signal or timer tick.
    showFigures();
    refreshServer();
}

void CaptureStatus::showFigures()
{
    m_lineCount->setText(linesText());
    m_quantitySum->setText(quantityText());
}

QString CaptureStatus::linesText() const
{
    const QLocale locale = m_bar->locale();
    const int lines = m_marks.lines();
    const int marked = m_marks.marked();
    // Example: 1 gives "1 Zeile"; 1234 gives "1234 Zeilen" with the bar locale's group separator;
    // with 3 marked lines ", 3 fraglich" follows.
    QString text =
        lines == 1 ? QStringLiteral("1 Zeile") : QStringLiteral("%1 Zeilen").arg(locale.toString(lines));
    if (marked > 0)
        text += QStringLiteral(", %1 fraglich").arg(locale.toString(marked));
    return text;
}

QString CaptureStatus::quantityText() const
{
    QLocale plain = m_bar->locale();
    // Clears any number options the bar's locale carries, so group separators are shown.
    plain.setNumberOptions(QLocale::DefaultNumberOptions);
    // With 'f' and FloatingPointShortest, 2.5 prints as "2.5", not "2.500000".
    return QStringLiteral("Menge: ") +
           plain.toString(m_marks.quantity(), 'f', QLocale::FloatingPointShortest);
}

// Static, so FMStart can ask for it without the object; "nicht verbunden" covers both a missing
// connection and a dropped one.
QString CaptureStatus::serverText()
{
    const SessionValues &s = session();
    if (s.MainConnection && s.MainConnection->IsConnected())
        return QStringLiteral("Server: ") + s.SessionServerAddress + QLatin1Char(':') + s.SessionPort +
               QLatin1Char(' ') + s.SessionNamespace;
    return QStringLiteral("nicht verbunden");
}

void CaptureStatus::refreshServer()
{
    m_serverState->setText(serverText());
}
