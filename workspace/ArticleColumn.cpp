/*
 * Shows, beside a CaptureEdit, one row per visible text line with the article that line names:
 * name, price and shelf from an ArticleLookup, and a state word. Edits widen a range of changed
 * lines; the lookup pulls that range's keys through changedKeys, which also empties it, and an
 * answer repaints the column. Rows are placed by the editor's shown lines shifted by viewportTop,
 * so painting, tool tips, clicks and screen readers all go through rows(). The editor's
 * updateRequest drives scrolling and repaints, with m_painted recording what is on screen so a
 * line edit repaints only rows that moved or changed. Each visible row is offered to screen
 * readers as a list item whose interface is cached per line number.
 */
#include "workspace/ArticleColumn.h"

#include "platform/SettingsStore.h"
#include "session/ArticleInfo.h"
#include "session/ArticleLookup.h"
#include "ui/NamedControls.h"
#include "workspace/CaptureEdit.h"
#include "workspace/CaptureHighlighter.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

namespace {

// The normal header; showReachability swaps it for kUnreachable while the lookup reports the
// server unreachable.
const QString kHeader = QStringLiteral("Artikel");
const QString kUnreachable =
    QStringLiteral("Artikel \u2013 Server nicht erreichbar, neuer Versuch sp\u00e4ter");
// State word colours: kAlarm for an unknown article or a line the highlighter questions, kInactive
// for active flag "N", kOtherFlag for any flag other than "J" or "N".
const QColor kAlarm(200, 0, 0);
const QColor kInactive(176, 80, 0);
const QColor kOtherFlag(0, 90, 160);

} // namespace

// --- Screen readers: the column is a list whose items are the rows on screen.

class ArticleRowAccessible : public QAccessibleInterface
{
public:
    // Tied to a line number, not to an object: the same interface stands for whatever text that
    // line holds, and the QPointer turns null once the column is destroyed.
    ArticleRowAccessible(ArticleColumn *column, int line) : m_column(column), m_line(line) {}

    // Valid only while the column lives and the line still exists in the editor's document.
    bool isValid() const override { return m_column && m_line < m_column->m_blockCount; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_column ? m_column->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_column); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        // Only the name is given, built afresh on each call from the line's current text and
        // lookup result, so it follows edits without a per-row notification.
        return t == QAccessible::Name && m_column ? m_column->rowName(m_line) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!m_column)
            return QRect();
        // rowRect is null for a line not beside the viewport; such a row reports an empty
        // rectangle and, below, invisible and offscreen.
        const QRect r = m_column->rowRect(m_line);
        return r.isNull() ? QRect() : QRect(m_column->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        s.invisible = !m_column || m_column->rowRect(m_line).isNull();
        s.offscreen = s.invisible;
        return s;
    }

private:
    QPointer<ArticleColumn> m_column;
    int m_line;
};

class ArticleColumnAccessible : public QAccessibleWidget
{
public:
    explicit ArticleColumnAccessible(ArticleColumn *column)
        : QAccessibleWidget(column, QAccessible::List, QStringLiteral("Artikelangaben"))
    {
    }

    // The children are the rows now on screen, so child index i is the i-th visible row, not line
    // i; rowAccessible maps each to its line.
    int childCount() const override { return int(column()->rows().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<ArticleColumn::Row> rows = column()->rows();
        if (index < 0 || index >= rows.size())
            return nullptr;
        return QAccessible::accessibleInterface(column()->rowAccessible(rows.at(index).line));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const QList<ArticleColumn::Row> rows = column()->rows();
        for (int i = 0; i < rows.size(); ++i) {
            // Compares by pointer, which works because rowAccessible hands out one cached id per
            // line.
            if (QAccessible::accessibleInterface(column()->rowAccessible(rows.at(i).line)) == child)
                return i;
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // x and y arrive in global screen coordinates; row rectangles are in the column's own.
        const QPoint at = column()->mapFromGlobal(QPoint(x, y));
        for (const ArticleColumn::Row &row : column()->rows()) {
            if (row.rect.contains(at))
                return QAccessible::accessibleInterface(column()->rowAccessible(row.line));
        }
        return nullptr;
    }

private:
    ArticleColumn *column() const { return static_cast<ArticleColumn *>(widget()); }
};

namespace {

// Factory Qt asks by class name: gives ArticleColumn widgets the list interface and returns
// nullptr for everything else, leaving them to other factories.
QAccessibleInterface *accessibleColumn(const QString &className, QObject *object)
{
    if (className == QLatin1String("ArticleColumn") && object && object->isWidgetType())
        return new ArticleColumnAccessible(static_cast<ArticleColumn *>(object));
    return nullptr;
}

} // namespace

// --- The column

bool ArticleColumn::storedShown()
{
    // Only a stored "0" hides the column; any other text reads as shown.
    return SettingsStore::read(SettingApp, SettingSection, SettingKey).trimmed() != QLatin1String("0");
}

void ArticleColumn::storeShown(bool shown)
{
    SettingsStore::write(SettingApp, SettingSection, SettingKey,
                         shown ? QStringLiteral("1") : QStringLiteral("0"));
}

// The header label is made a child of parent, not of the column, because besideCapture puts it in
// the grid cell above the column.
ArticleColumn::ArticleColumn(CaptureEdit *editor, QWidget *parent)
    : QFrame(parent), m_editor(editor), m_lookup(new ArticleLookup(this)),
      m_header(named<QLabel>(parent, "laArtikelspalte", kHeader))
{
    m_header->setTextFormat(Qt::PlainText);
    // A function-local static runs the lambda once per process, so the factory is installed once
    // however many columns are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleColumn);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("Artikelspalte"));
    setAccessibleName(QStringLiteral("Artikelangaben"));
    setFrameStyle(editor->frameStyle());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setFocusPolicy(Qt::NoFocus);
    // Opaque, so that scrolling moves its pixels instead of painting every row again.
    setAutoFillBackground(true);
    QFont rowFont = font();
    rowFont.setPointSizeF(editor->font().pointSizeF());
    setFont(rowFont);
    // Mirrors the document's block count; contentsChange uses the difference to learn how many
    // lines a change added or removed.
    m_blockCount = editor->document()->blockCount();

    // The lookup pulls its keys when it is ready to ask; changedKeys then empties the changed
    // range, so each change is asked for once.
    m_lookup->setKeySource([this] { return changedKeys(); });
    connect(editor->document(), &QTextDocument::contentsChange, this, &ArticleColumn::contentsChange);
    // updateRequest reports both scrolling and repainting, keeping rows in step with the editor's
    // lines.
    connect(editor, &QPlainTextEdit::updateRequest, this, &ArticleColumn::repaintRows);
    connect(m_lookup, &ArticleLookup::answered, this, [this] { update(); });
    connect(m_lookup, &ArticleLookup::unreachableChanged, this, &ArticleColumn::showReachability);
    connect(m_lookup, &ArticleLookup::scopeChanged, this, [this] {
        // Another login: every line asks again.
        m_changedFirst = 0;
        m_changedLast = m_blockCount - 1;
        m_lookup->textChanged(ArticleLookup::When::Now);
    });
    // Set to true first so that setShown(false) passes its early return and hides the column and
    // header and deactivates the lookup.
    m_shown = true;
    setShown(false);
}

ArticleColumn::~ArticleColumn()
{
    forgetRowAccessibles();
}

// Computed once into the cached m_widths; a font change resets it in event().
const ArticleColumn::Widths &ArticleColumn::widths() const
{
    if (!m_widths) {
        // From the widest text each part usually holds.
        const QFontMetrics fm(font());
        const int gap = fm.averageCharWidth();
        // The longest state most rows show; a rarer longer one ("ohne Kennzeichen") is cut.
        int state = 0;
        for (const char *word : {"unbekannt", "fraglich", "inaktiv", "Kennzeichen W"})
            state = qMax(state, fm.horizontalAdvance(QString::fromLatin1(word)));
        // Price width from a sample price, shelf width from a sample shelf place, state width from
        // the widest common word plus half a gap.
        m_widths = Widths{gap, fm.horizontalAdvance(QStringLiteral("999,99 \u20ac")),
                          fm.horizontalAdvance(QStringLiteral("Regal A-01-1")), state + gap / 2};
    }
    return *m_widths;
}

QSize ArticleColumn::sizeHint() const
{
    const QFontMetrics fm(font());
    const Widths &parts = widths();
    const int name = fm.horizontalAdvance(QStringLiteral("Butter mild ges\u00e4uert 250 g"));
    // Width is a sample name plus the three parts and five gaps (one left of the name, one before
    // each part, one after the state) plus the frame on both sides.
    return {name + parts.price + parts.shelf + parts.state + 5 * parts.gap + 2 * frameWidth(),
            QFrame::sizeHint().height()};
}

void ArticleColumn::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    setVisible(shown);
    m_header->setVisible(shown);
    m_lookup->setActive(shown);
    if (shown) {
        // Nothing was followed while hidden: every line is wanted.
        m_changedFirst = 0;
        m_changedLast = m_blockCount - 1;
        m_lookup->textChanged(ArticleLookup::When::Now);
        showReachability(m_lookup->unreachable());
    }
}

void ArticleColumn::captureReplaced()
{
    if (m_shown)
        m_lookup->textChanged(ArticleLookup::When::Now);
}

void ArticleColumn::askAgainForCapture()
{
    if (m_shown)
        m_lookup->askAgain(allKeys());
}

void ArticleColumn::contentsChange(int position, int removed, int added)
{
    Q_UNUSED(removed);
    const QTextDocument *text = m_editor->document();
    const int count = text->blockCount();
    const int grown = count - m_blockCount;
    m_blockCount = count;
    if (!m_shown)
        return;
    const QTextBlock first = text->findBlock(position);
    const QTextBlock last = text->findBlock(position + added);
    const int from = first.isValid() ? first.blockNumber() : 0;
    const int to = last.isValid() ? last.blockNumber() : count - 1;
    // A separate range for repaintChangedRows, cleared by paintEvent, while the changed range is
    // cleared by changedKeys.
    m_unpaintedFirst = m_unpaintedFirst < 0 ? from : qMin(m_unpaintedFirst, from);
    m_unpaintedLast = qMax(m_unpaintedLast, to);
    // Any change of line count is remembered until the next paint, since rows below it have moved.
    m_linesMoved = m_linesMoved || grown != 0;
    // One range holds every changed line: lines after a change move with it.
    if (m_changedFirst < 0) {
        m_changedFirst = from;
        m_changedLast = to;
    } else {
        m_changedFirst = qMin(m_changedFirst, from);
        m_changedLast = qMax(m_changedLast + grown, to);
    }
    // Keeps the range inside the document after lines were removed, and first never above last.
    m_changedLast = qMin(m_changedLast, count - 1);
    m_changedFirst = qMin(m_changedFirst, m_changedLast);
    m_lookup->textChanged(ArticleLookup::When::AfterPause);
}

// Keys of the changed lines in line order, each once, skipping lines without a key; empty when no
// range is pending.
QStringList ArticleColumn::changedKeys()
{
    QStringList keys;
    if (m_changedFirst < 0)
        return keys;
    QSet<QString> seen;
    QTextBlock block = m_editor->document()->findBlockByNumber(m_changedFirst);
    for (int n = m_changedFirst; block.isValid() && n <= m_changedLast; ++n, block = block.next()) {
        const QString key = ArticleKeys::ofLine(block.text());
        if (!key.isEmpty() && !seen.contains(key)) {
            seen.insert(key);
            keys.append(key);
        }
    }
    m_changedFirst = m_changedLast = -1;
    return keys;
}

// Every line's key, each once; unlike changedKeys it leaves the changed range alone.
QStringList ArticleColumn::allKeys() const
{
    QStringList keys;
    QSet<QString> seen;
    for (QTextBlock block = m_editor->document()->firstBlock(); block.isValid(); block = block.next()) {
        const QString key = ArticleKeys::ofLine(block.text());
        if (!key.isEmpty() && !seen.contains(key)) {
            seen.insert(key);
            keys.append(key);
        }
    }
    return keys;
}

void ArticleColumn::showReachability(bool unreachable)
{
    m_header->setText(unreachable ? kUnreachable : kHeader);
}

// State precedence: an article the lookup does not know, then a problem from the highlighter, then
// the article's active flag. dy shifts the editor's viewport y into the column's coordinates.
ArticleColumn::Row ArticleColumn::rowOf(const QTextBlock &block, const QRectF &lineRect, int dy) const
{
    Row row;
    row.line = block.blockNumber();
    row.rect = QRect(contentsRect().left(), qRound(lineRect.top()) + dy, contentsRect().width(),
                     qRound(lineRect.height()));
    const QString text = block.text();
    row.key = ArticleKeys::ofLine(text);
    row.info = row.key.isEmpty() ? nullptr : m_lookup->find(row.key);
    row.problem = CaptureHighlighter::problemOf(block);
    if (row.info && !row.info->known) {
        row.state = QStringLiteral("unbekannt");
        row.stateColour = kAlarm;
    } else if (!row.problem.isEmpty()) {
        row.state = QStringLiteral("fraglich");
        row.stateColour = kAlarm;
    } else if (row.info) {
        row.state = row.info->activeWord();
        // "J" gets the muted placeholder colour, "N" kInactive, any other flag kOtherFlag.
        row.stateColour = row.info->active == QLatin1String("J") ? palette().color(QPalette::PlaceholderText)
                          : row.info->active == QLatin1String("N") ? kInactive
                                                                   : kOtherFlag;
    }
    return row;
}

int ArticleColumn::viewportTop() const
{
    // Offset of the editor's viewport top from this column's top, taken through their common
    // window; adding it to a line's viewport y gives the row's y here.
    return m_editor->viewport()->mapTo(window(), QPoint(0, 0)).y() - mapTo(window(), QPoint(0, 0)).y();
}

QList<ArticleColumn::Row> ArticleColumn::rows(const QRegion &within) const
{
    return rows(within, nullptr);
}

// places receives every visible row, even those outside within, so m_painted records the whole
// screen and not just the repainted part.
QList<ArticleColumn::Row> ArticleColumn::rows(const QRegion &within, QList<PaintedRow> *places) const
{
    QList<Row> rows;
    if (!m_shown)
        return rows;
    // The editor's viewport and this column share the window; only the lines inside
    // the viewport are shown.
    const int dy = viewportTop();
    const QRect beside(contentsRect().left(), dy, contentsRect().width(), m_editor->viewport()->height());
    for (const CaptureEdit::ShownLine &line : m_editor->shownLines()) {
        const QRect rect(beside.left(), qRound(line.rect.top()) + dy, beside.width(),
                         qRound(line.rect.height()));
        // A line partly inside the viewport is kept; only lines wholly outside it are skipped.
        if (!rect.intersects(beside))
            continue;
        if (places)
            places->append({line.block.blockNumber(), rect});
        // An empty region filters nothing.
        if (!within.isEmpty() && !within.intersects(rect))
            continue;
        rows.append(rowOf(line.block, line.rect, dy));
    }
    return rows;
}

// Linear scan over the visible rows; a null rectangle means the line is not on screen.
QRect ArticleColumn::rowRect(int line) const
{
    for (const Row &row : rows()) {
        if (row.line == line)
            return row.rect;
    }
    return QRect();
}

QString ArticleColumn::rowName(int line) const
{
    const QTextBlock block = m_editor->document()->findBlockByNumber(line);
    if (!block.isValid())
        return QString();
    // An empty rectangle and dy 0 suffice, since only the row's text fields feed the name.
    return rowOf(block, QRectF(), 0).accessibleName();
}

QString ArticleColumn::Row::accessibleName() const
{
    // Lines are numbered from 1 for the reader.
    QString name = QStringLiteral("Zeile %1: ").arg(line + 1);
    if (key.isEmpty())
        name += problem.isEmpty() ? QStringLiteral("leer") : problem;
    else if (!info)
        name += key;
    else if (info->known)
        name += key + QStringLiteral(", ") + info->name + QStringLiteral(", ") + info->details();
    else
        name += key + QStringLiteral(", Artikel unbekannt");
    if (!key.isEmpty() && !problem.isEmpty())
        name += QStringLiteral(", fraglich: ") + problem;
    return name;
}

void ArticleColumn::paintEvent(QPaintEvent *event)
{
    // The frame is drawn only when the repainted area reaches beyond the contents.
    if (!contentsRect().contains(event->rect()))
        QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.fillRect(area & event->rect(), palette().base());
    // Rows only beside the editor's viewport, never beside its frame or scroll bar.
    painter.setClipRect(area & event->rect() &
                        QRect(area.left(), viewportTop(), area.width(), m_editor->viewport()->height()));
    const Widths &parts = widths();
    // Parts are placed from the right edge leftwards: state, shelf, price; the name gets whatever
    // is left between its gap and the price.
    const int stateLeft = area.right() - parts.gap - parts.state;
    const int shelfLeft = stateLeft - parts.gap - parts.shelf;
    const int priceLeft = shelfLeft - parts.gap - parts.price;
    const int nameLeft = area.left() + parts.gap;
    const QColor text = palette().color(QPalette::Text);
    QList<PaintedRow> places;
    for (const Row &row : rows(event->region(), &places)) {
        const int top = row.rect.top();
        const int height = row.rect.height();
        const auto draw = [&](int left, int width, const QString &s, int align, const QColor &colour) {
            if (s.isEmpty() || width <= 0)
                return;
            const QStaticText &laid = laidOut(s, width);
            const QSizeF size = laid.size();
            // Right-aligned text ends at the part's right edge: x = left + width - text width.
            const qreal x = align & Qt::AlignRight ? left + width - size.width() : left;
            painter.setPen(colour);
            painter.drawStaticText(QPointF(x, top + (height - size.height()) / 2), laid);
        };
        if (row.info && row.info->known) {
            draw(nameLeft, priceLeft - parts.gap - nameLeft, row.info->name, Qt::AlignLeft, text);
            draw(priceLeft, parts.price, row.info->price, Qt::AlignRight, text);
            draw(shelfLeft, parts.shelf, row.info->shelf, Qt::AlignLeft, text);
        }
        draw(stateLeft, parts.state, row.state, Qt::AlignLeft, row.stateColour);
    }
    // What the screen shows now.
    m_painted = places;
    m_paintedViewport = m_editor->viewport()->size();
    m_unpaintedFirst = m_unpaintedLast = -1;
    m_linesMoved = false;
}

// Keyed by width and text, since the elided result depends on both. The returned reference lasts
// only until the next call, which may insert into or clear the cache, so it is drawn at once.
const QStaticText &ArticleColumn::laidOut(const QString &text, int width) const
{
    const QString key = QString::number(width) + QLatin1Char('|') + text;
    auto found = m_laidOut.find(key);
    if (found == m_laidOut.end()) {
        // A capture of many different articles does not make it grow without end.
        if (m_laidOut.size() >= 4096)
            m_laidOut.clear();
        QStaticText laid(fontMetrics().elidedText(text, Qt::ElideRight, width));
        laid.setTextFormat(Qt::PlainText);
        laid.prepare(QTransform(), font());
        found = m_laidOut.insert(key, laid);
    }
    return *found;
}

// editorRect and dy come from the editor's updateRequest, in viewport coordinates.
void ArticleColumn::repaintRows(const QRect &editorRect, int dy)
{
    if (!m_shown)
        return;
    const int top = viewportTop();
    if (dy != 0) {
        // The capture scrolled: the rows move with it, by pixels, and only the rows that
        // come into view are painted, as the editor does with its lines.
        const QRect beside = contentsRect() & QRect(0, top, width(), m_editor->viewport()->height());
        // The painted record is moved with the pixels so that later comparisons use current
        // positions.
        scroll(0, dy, beside);
        for (PaintedRow &row : m_painted)
            row.rect.translate(0, dy);
        if (m_unpaintedFirst >= 0)
            repaintChangedRows();
    } else if (editorRect.contains(m_editor->viewport()->rect())) {
        // After a change of a line the editor paints every line it shows; here only the
        // rows of changed lines need it.
        repaintChangedRows();
    } else {
        // The same band of lines as the editor repaints.
        update(QRect(0, top + editorRect.top(), width(), editorRect.height()));
    }
    // Row names are built on demand, so one name change on the column tells screen readers to read
    // them again.
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

// Walks the unpainted lines from the first one on screen down, stopping below the viewport; an
// unchanged row is repainted alone, a moved or resized one repaints everything from it to the
// bottom.
void ArticleColumn::repaintChangedRows()
{
    if (m_painted.isEmpty() || m_paintedViewport != m_editor->viewport()->size() || m_unpaintedFirst < 0) {
        // Nothing painted yet, the text laid out anew, or nothing of the text changed
        // (its font, its lines' breaks): every row.
        update();
        return;
    }
    const int dy = viewportTop();
    const int bottom = dy + m_editor->viewport()->height();
    const int firstShown = m_painted.first().line;
    QTextBlock block = m_editor->document()->findBlockByNumber(qMax(m_unpaintedFirst, firstShown));
    for (; block.isValid() && block.blockNumber() <= m_unpaintedLast; block = block.next()) {
        const QRectF lineRect = m_editor->lineRect(block);
        const QRect rect(0, qRound(lineRect.top()) + dy, width(), qRound(lineRect.height()));
        if (rect.top() >= bottom)
            break;
        const int line = block.blockNumber();
        const auto painted = std::find_if(m_painted.cbegin(), m_painted.cend(),
                                          [line](const PaintedRow &row) { return row.line == line; });
        if (m_linesMoved || painted == m_painted.cend() || painted->rect.top() != rect.top() ||
            painted->rect.height() != rect.height()) {
            // Lines came, went or grew: every row from here down has moved.
            const int from = painted == m_painted.cend() ? rect.top() : qMin(rect.top(), painted->rect.top());
            update(QRect(0, from, width(), bottom - from));
            return;
        }
        update(rect);
    }
}

// Forwarded as is to the editor's vertical scroll bar.
void ArticleColumn::wheelEvent(QWheelEvent *event)
{
    // Scrolling here scrolls the capture text, which the rows follow.
    QApplication::sendEvent(m_editor->verticalScrollBar(), event);
}

void ArticleColumn::mousePressEvent(QMouseEvent *event)
{
    // A click on a row puts the caret on its line.
    for (const Row &row : rows()) {
        // Row rectangles and the event position are both in the column's coordinates.
        if (row.rect.contains(event->position().toPoint())) {
            QTextCursor cursor(m_editor->document()->findBlockByNumber(row.line));
            m_editor->setTextCursor(cursor);
            m_editor->setFocus(Qt::MouseFocusReason);
            return;
        }
    }
    QFrame::mousePressEvent(event);
}

bool ArticleColumn::event(QEvent *event)
{
    // Elided layouts and part widths depend on the font, so both caches are dropped; the event
    // still goes on to QFrame::event.
    if (event->type() == QEvent::FontChange) {
        m_laidOut.clear();
        m_widths.reset();
    }
    if (event->type() != QEvent::ToolTip)
        return QFrame::event(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    for (const Row &row : rows()) {
        if (!row.rect.contains(help->pos()))
            continue;
        QStringList tip;
        if (row.info)
            tip.append(row.info->description());
        if (!row.problem.isEmpty())
            tip.append(row.problem);
        if (!tip.isEmpty()) {
            QToolTip::showText(help->globalPos(), tip.join(QLatin1Char('\n')), this, row.rect);
            return true;
        }
    }
    QToolTip::hideText();
    // Over no row, or a row with nothing to tell, any tip is hidden and the event counts as
    // handled.
    return true;
}

// One id per line while cached; past 500 all are deleted at once and registration starts again, so
// an id held elsewhere may then refer to a deleted interface.
QAccessible::Id ArticleColumn::rowAccessible(int line) const
{
    const auto it = m_rowAccessibles.constFind(line);
    if (it != m_rowAccessibles.constEnd())
        return *it;
    // Rows come and go with scrolling: keep the interfaces of a few screens.
    if (m_rowAccessibles.size() > 500)
        const_cast<ArticleColumn *>(this)->forgetRowAccessibles();
    const QAccessible::Id id = QAccessible::registerAccessibleInterface(
        new ArticleRowAccessible(const_cast<ArticleColumn *>(this), line));
    m_rowAccessibles.insert(line, id);
    return id;
}

void ArticleColumn::forgetRowAccessibles()
{
    // Deleting by id removes the registered interface objects, which the column owns.
    for (const QAccessible::Id id : std::as_const(m_rowAccessibles))
        QAccessible::deleteAccessibleInterface(id);
    m_rowAccessibles.clear();
}

// Header above the column in column 1; the capture takes column 0 and all stretch, the column
// keeps its fixed width, and row 1 takes the height. The caller takes the returned layout.
QLayout *ArticleColumn::besideCapture(QWidget *capture)
{
    auto *grid = new QGridLayout;
    grid->setVerticalSpacing(2);
    grid->addWidget(m_header, 0, 1);
    grid->addWidget(capture, 1, 0);
    grid->addWidget(this, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
    return grid;
}
