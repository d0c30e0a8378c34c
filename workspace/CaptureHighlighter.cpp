#include "workspace/CaptureHighlighter.h"

#include "session/CaptureCheck.h"

#include <QPointer>
#include <QTextBlockUserData>
#include <QTimer>

namespace {

// One line's share of the figures; taken back when the line goes away.
class LineShare : public QTextBlockUserData
{
public:
    explicit LineShare(CaptureHighlighter *owner) : m_owner(owner) {}
    ~LineShare() override
    {
        if (m_owner)
            m_owner->forget(lines, quantity, marked);
    }

    int lines = 0;
    double quantity = 0;
    int marked = 0;
    QString problem;

private:
    QPointer<CaptureHighlighter> m_owner;
};

} // namespace

CaptureHighlighter::CaptureHighlighter(QTextDocument *document) : QSyntaxHighlighter(document)
{
}

QString CaptureHighlighter::problemOf(const QTextBlock &block)
{
    if (auto *share = dynamic_cast<LineShare *>(block.userData()))
        return share->problem;
    return QString();
}

void CaptureHighlighter::forget(int lines, double quantity, int marked)
{
    m_lines -= lines;
    m_quantity -= quantity;
    m_marked -= marked;
    figuresTouched();
}

void CaptureHighlighter::highlightBlock(const QString &text)
{
    const CaptureCheck::Line line = CaptureCheck::check(text);
    auto *share = dynamic_cast<LineShare *>(currentBlockUserData());
    if (!share) {
        share = new LineShare(this);
        setCurrentBlockUserData(share);
    }
    m_lines += (line.empty ? 0 : 1) - share->lines;
    m_quantity += (line.quantityOk ? line.quantity : 0) - share->quantity;
    m_marked += (line.problem.isEmpty() ? 0 : 1) - share->marked;
    share->lines = line.empty ? 0 : 1;
    share->quantity = line.quantityOk ? line.quantity : 0;
    share->marked = line.problem.isEmpty() ? 0 : 1;
    share->problem = line.problem;

    if (!line.problem.isEmpty()) {
        QTextCharFormat mark;
        mark.setBackground(QColor(255, 205, 205));
        mark.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        mark.setUnderlineColor(QColor(200, 0, 0));
        setFormat(0, static_cast<int>(text.size()), mark);
    }
    figuresTouched();
}

void CaptureHighlighter::figuresTouched()
{
    // Many lines change at once when a file is loaded: tell the window once.
    if (m_signalQueued)
        return;
    m_signalQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_signalQueued = false;
        if (m_lines == 0)
            m_quantity = 0; // no drift from adding and taking back fractions
        Q_EMIT figuresChanged();
    });
}
