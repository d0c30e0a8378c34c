#include "workspace/CaptureHighlighter.h"

#include "session/CaptureCheck.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

namespace {

// Above this many changed lines the text is read in one piece rather than block by block.
constexpr int kWholeTextLines = 64;

} // namespace

CaptureHighlighter::CaptureHighlighter(QPlainTextEdit *editor)
    : QObject(editor), m_editor(editor), m_document(editor->document())
{
    m_shares.resize(size_t(m_document->blockCount()));
    contentsChanged(0, 0, m_document->characterCount());
    connect(m_document, &QTextDocument::contentsChange, this, &CaptureHighlighter::contentsChanged);
    m_editor->viewport()->installEventFilter(this);
}

QString CaptureHighlighter::problemOf(const QTextBlock &block)
{
    if (!block.isValid())
        return QString();
    return CaptureCheck::check(block.text()).problem;
}

void CaptureHighlighter::contentsChanged(int position, int removed, int added)
{
    Q_UNUSED(removed);
    if (m_formatting)
        return; // only the look of a line changed
    // The blocks from the one at `position` to the one at its end in the new text
    // replace as many blocks, less the growth of the text, in the old one.
    const int blocks = m_document->blockCount();
    QTextBlock first = m_document->findBlock(position);
    QTextBlock last = m_document->findBlock(position + added);
    if (!last.isValid())
        last = m_document->lastBlock();
    int from = first.isValid() ? first.blockNumber() : 0;
    int newCount = last.blockNumber() - from + 1;
    int oldCount = newCount - (blocks - int(m_shares.size()));
    if (!first.isValid() || oldCount < 0 || size_t(from + oldCount) > m_shares.size()) {
        // A change we cannot place: count the whole text again.
        first = m_document->firstBlock();
        from = 0;
        newCount = blocks;
        oldCount = int(m_shares.size());
    }

    for (auto it = m_shares.begin() + from, end = it + oldCount; it != end; ++it) {
        m_lines -= it->line ? 1 : 0;
        m_quantity -= it->quantity;
        m_marked -= it->marked ? 1 : 0;
    }
    if (newCount > oldCount)
        m_shares.insert(m_shares.begin() + from + oldCount, size_t(newCount - oldCount), Share());
    else if (newCount < oldCount)
        m_shares.erase(m_shares.begin() + from + newCount, m_shares.begin() + from + oldCount);

    const auto take = [this](Share &share, QStringView text) {
        const CaptureCheck::Line line = CaptureCheck::check(text);
        share.line = !line.empty;
        share.quantity = line.quantityOk ? line.quantity : 0;
        share.marked = !line.problem.isEmpty();
        share.formatted = false;
        m_lines += share.line ? 1 : 0;
        m_quantity += share.quantity;
        m_marked += share.marked ? 1 : 0;
    };
    if (newCount > kWholeTextLines) {
        // Many lines, as when a file is loaded: one copy of the text, one pass.
        const QString text = m_document->toRawText();
        const QStringView all(text);
        qsizetype start = first.position();
        for (int i = 0; i < newCount; ++i) {
            qsizetype end = all.indexOf(QChar::ParagraphSeparator, start);
            if (end < 0)
                end = all.size();
            take(m_shares[size_t(from + i)], all.mid(start, end - start));
            start = end + 1;
        }
    } else {
        QTextBlock block = first;
        for (int i = 0; i < newCount && block.isValid(); ++i, block = block.next())
            take(m_shares[size_t(from + i)], block.text());
    }
    figuresTouched();
}

bool CaptureHighlighter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && watched == m_editor->viewport())
        formatVisibleBlocks();
    return QObject::eventFilter(watched, event);
}

void CaptureHighlighter::formatVisibleBlocks()
{
    QWidget *viewport = m_editor->viewport();
    QTextBlock block = m_editor->cursorForPosition(QPoint(0, 0)).block();
    const int lastVisible = m_editor->cursorForPosition(QPoint(0, viewport->height())).block().blockNumber();
    for (; block.isValid() && block.blockNumber() <= lastVisible; block = block.next()) {
        const size_t number = size_t(block.blockNumber());
        if (number >= m_shares.size())
            break;
        Share &share = m_shares[number];
        if (share.formatted)
            continue;
        share.formatted = true;
        QTextLayout *layout = block.layout();
        QList<QTextLayout::FormatRange> ranges;
        if (share.marked) {
            QTextCharFormat mark;
            mark.setBackground(QColor(255, 205, 205));
            mark.setUnderlineStyle(QTextCharFormat::WaveUnderline);
            mark.setUnderlineColor(QColor(200, 0, 0));
            ranges.append({0, block.length() - 1, mark});
        }
        if (ranges == layout->formats())
            continue;
        QScopedValueRollback<bool> formatting(m_formatting, true);
        layout->setFormats(ranges);
        m_document->markContentsDirty(block.position(), block.length());
    }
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
