/*
 * The dialog shared by the customer and supplier searches. It holds a short-name field, extra
 * criteria that subclasses add through addCriterion, a default "Suchen" button, and a list backed
 * by PartnerListModel. The model asks the window for each row through its row source,
 * List_GetData, which reads the Traits store, and caches the built rows until setRows or redraw.
 * BUSuch_Click calls the subclass's search. A double click or Enter on a row writes that row's
 * number into Traits::chosen and closes the dialog. The m_unloaded guard runs Form_Unload once,
 * whether from closeEvent or the destructor.
 */
#include "orders/PartnerSearchWindow.h"

#include "platform/Accessibility.h"
#include "platform/DialogService.h"
#include "session/LoadedWindows.h"
#include "session/ProgramLog.h"
#include "session/ServerWork.h"
#include "session/TextConversion.h"
#include "ui/FilledGridTableView.h"
#include "ui/NamedControls.h"
#include "ui/OneLayoutDelegate.h"
#include "ui/VelmStandard.h"

#include <QBrush>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPushButton>
#include <QRegion>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Upper case as the user types, letter by letter, so ß stays ß until the field is left.
class UpperCaseValidator : public QValidator
{
public:
    using QValidator::QValidator;

    // QChar::toUpper maps one character to one, so the length and the cursor position stay valid.
    // Every input is Acceptable.
    State validate(QString &input, int &) const override
    {
        for (QChar &c : input)
            c = c.toUpper();
        return Acceptable;
    }
};

bool isEnter(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// A bit mask: Shift 1, Control 2, Alt 4. For example, Ctrl+Shift gives 3.
int shiftStateOf(Qt::KeyboardModifiers modifiers)
{
    return (modifiers.testFlag(Qt::ShiftModifier) ? 1 : 0) |
           (modifiers.testFlag(Qt::ControlModifier) ? 2 : 0) | (modifiers.testFlag(Qt::AltModifier) ? 4 : 0);
}

} // namespace

// --- PartnerListModel ---

PartnerListModel::PartnerListModel(QObject *parent) : QAbstractTableModel(parent) {}

void PartnerListModel::setTitles(const QStringList &titles)
{
    m_titles = titles;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

void PartnerListModel::setRows(int rows)
{
    beginResetModel();
    // For example, -3 gives 0 and 600 gives 500. The cache is dropped inside the reset, so no row
    // of the previous search is shown.
    m_rows = std::clamp(rows, 0, KorvelSu::kMaxPartnerHits);
    m_cache.clear();
    endResetModel();
}

void PartnerListModel::redraw()
{
    // The next data() call rebuilds each row through the row source, for example after the store
    // has changed in place.
    m_cache.clear();
    if (m_rows > 0)
        Q_EMIT dataChanged(index(0, 0), index(m_rows - 1, kColumns - 1));
}

int PartnerListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int PartnerListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

// The row argument is a store index, starting at 1. Without a row source, an empty row is built
// and cached.
const PartnerRow &PartnerListModel::cells(int row) const
{
    auto it = m_cache.find(row);
    if (it == m_cache.end()) {
        PartnerRow filled;
        if (m_source)
            m_source(row, filled);
        it = m_cache.insert(row, filled);
    }
    return *it;
}

QVariant PartnerListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || index.column() >= kColumns)
        return QVariant();
    if (role != Qt::DisplayRole && role != Qt::BackgroundRole)
        return QVariant();
    // List rows start at 0 and store rows at 1: list row 0 shows store index 1.
    const PartnerRow &row = cells(index.row() + 1);
    if (role == Qt::DisplayRole)
        return row.texts[size_t(index.column())];
    // An invalid colour gives no background, so the view's default background is used.
    return row.background.isValid() ? QVariant(QBrush(row.background)) : QVariant();
}

QVariant PartnerListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // value() answers an empty string for a section past the end of the titles.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_titles.value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags PartnerListModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// --- PartnerSearchWindow ---

PartnerSearchWindow::PartnerSearchWindow(QWidget *owner, Traits traits)
    : QDialog(owner), m_traits(std::move(traits))
{
    setObjectName(m_traits.name);
    setWindowTitle(m_traits.caption);

    createSearchRow();
    createList();
    layOut();
    connect(BUSuch, &QPushButton::clicked, this, &PartnerSearchWindow::BUSuch_Click);

    // The designed size: wide enough for the column titles at their share of the width.
    resize(1000, 460);
}

void PartnerSearchWindow::createSearchRow()
{
    SKBEZ = named<QLineEdit>(this, "SKBEZ");
    // The same limit as normalisedShortName, so typed and normalised text fit alike.
    SKBEZ->setMaxLength(kShortNameLength);
    SKBEZ->setValidator(new UpperCaseValidator(SKBEZ));
    SKBEZ->setMinimumWidth(
        SKBEZ->fontMetrics().horizontalAdvance(QString(kShortNameLength, QLatin1Char('W'))) + 12);
    SKBEZ->installEventFilter(this);
    m_shortNameLabel = namedLabel(this, "laSKBEZ", m_traits.shortNameLabel, SKBEZ);

    BUSuch = named<QPushButton>(this, "BUSuch", QStringLiteral("Suchen"));
    BUSuch->setDefault(true);
    // Starting at SKBEZ, the first addCriterion adds no spacing, and Tab goes from the short name
    // to the first criterion.
    m_lastCriterion = SKBEZ;
}

void PartnerSearchWindow::createList()
{
    m_model = new PartnerListModel(this);
    m_model->setTitles({m_traits.firstColumnTitle, QStringLiteral("K Bezeichnung"), QStringLiteral("Name"),
                        QStringLiteral("PLZ"), QStringLiteral("Straße"), QString()});
    // The destructor resets this source so that late row requests do not reach the window.
    m_model->setRowSource([this](int row, PartnerRow &cells) { List_GetData(row, cells); });

    // The grid as filled rectangles: a search repaints the whole list.
    m_list = new FilledGridTableView(this);
    m_list->setObjectName(m_traits.listName);
    m_list->setAccessibleName(m_traits.listAccessibleName);
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setTabKeyNavigation(false);
    m_list->setWordWrap(false);
    m_list->setItemDelegate(new OneLayoutDelegate(m_list));
    m_list->verticalHeader()->hide();
    // One line of text per row, so a search shows as many rows as the list can hold.
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 6);
    m_list->horizontalHeader()->setHighlightSections(false);
    m_list->horizontalHeader()->setSectionsClickable(false);
    // Filters on the list and its viewport catch Enter on a row and double clicks.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    setTabOrder(BUSuch, m_list);
}

void PartnerSearchWindow::layOut()
{
    auto *top = new QHBoxLayout;
    top->addWidget(m_shortNameLabel);
    top->addWidget(SKBEZ);
    // Left empty here; addCriterion fills it between the short name and "Suchen".
    m_criteria = new QHBoxLayout;
    top->addSpacing(12);
    top->addLayout(m_criteria);
    top->addSpacing(12);
    top->addWidget(BUSuch);
    top->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
}

PartnerSearchWindow::~PartnerSearchWindow()
{
    // Children outlive this body: no event or row request may reach the half-destroyed window.
    SKBEZ->removeEventFilter(this);
    m_list->removeEventFilter(this);
    m_list->viewport()->removeEventFilter(this);
    // With no source, cells() builds only empty rows.
    m_model->setRowSource({});
    // Skipped when closeEvent has already unloaded.
    if (!m_unloaded)
        Form_Unload();
}

void PartnerSearchWindow::addCriterion(const char *labelName, const QString &labelText, QWidget *field)
{
    // Spacing goes only between criteria, not before the first one.
    if (m_lastCriterion != SKBEZ)
        m_criteria->addSpacing(12);
    m_criteria->addWidget(namedLabel(this, labelName, labelText, field));
    m_criteria->addWidget(field);
    // Tab goes through the criteria in the order they stand, then to "Suchen".
    setTabOrder(m_lastCriterion, field);
    setTabOrder(field, BUSuch);
    m_lastCriterion = field;
    nameFieldsByTheirLabels(this);
}

QString PartnerSearchWindow::shortName() const
{
    return SKBEZ->text();
}

QString PartnerSearchWindow::source(const QString &handler) const
{
    return m_traits.name + QLatin1Char('.') + handler;
}

void PartnerSearchWindow::setRowCount(int rows)
{
    m_model->setRows(rows);
}

int PartnerSearchWindow::rowCount() const
{
    return m_model->rows();
}

int PartnerSearchWindow::currentRow() const
{
    const QModelIndex current = m_list->currentIndex();
    // Returns a 1-based row, the store index, or 0 when there is no current row.
    return current.isValid() ? current.row() + 1 : 0;
}

void PartnerSearchWindow::setCurrentRow(int row)
{
    // Any row outside 1..rowCount clears the current row.
    if (row < 1 || row > rowCount())
        m_list->setCurrentIndex(QModelIndex());
    else
        m_list->setCurrentIndex(m_model->index(row - 1, 0));
}

void PartnerSearchWindow::redraw()
{
    m_model->redraw();
}

// Example: a list 800 pixels wide at 15 twips per pixel is 12000 twips, and 25% gives
// 12000×25/100/15 = 200 pixels. A result of 12.5 rounds to 12. The result is clamped to the qint16
// range, and a non-positive scale gives 0.
int PartnerSearchWindow::columnWidthPixels(double listWidthTwips, int percent, double twipsPerPixel)
{
    if (twipsPerPixel <= 0)
        return 0;
    // nearbyint rounds halves to even in the default rounding mode.
    const double pixels = std::nearbyint(listWidthTwips * percent / 100.0 / twipsPerPixel);
    return static_cast<int>(
        std::clamp<double>(pixels, std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max()));
}

void PartnerSearchWindow::setColumns()
{
    // The list has its final width only once the layout has placed it.
    layout()->activate();
    // Converting to twips and back leaves width×percent/100, rounded.
    const double twipsPerPixel = ScreenMetrics::primary().twipsPerPixel;
    const double listWidthTwips = m_list->width() * twipsPerPixel;
    for (int column = 0; column < int(kColumnPercent.size()); ++column)
        m_list->setColumnWidth(
            column, columnWidthPixels(listWidthTwips, kColumnPercent[size_t(column)], twipsPerPixel));
}

void PartnerSearchWindow::Form_Load()
{
    const QString log = source(QStringLiteral("Form_Load"));
    WriteLog(log, QStringLiteral("Start"));
    // Registers the window together with the callback that unloads it.
    LoadedWindows::add(this, [this] { Form_Unload(); });
    getWindowPos(this);
    setColumns();
    // On failure, "Ende" is not logged; "Ende mit Fehler" is logged only when Traits sets
    // logLoadFailure, as FMLnrsu does.
    if (!fillCriteria()) {
        if (m_traits.logLoadFailure)
            WriteLog(log, QStringLiteral("Ende mit Fehler"), QString(), 0);
        return;
    }
    WriteLog(log, QStringLiteral("Ende"));
}

void PartnerSearchWindow::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    // Only a paint of the window's own surface counts (shown, uncovered, resized); a
    // control repainting itself must not pull the focus back.
    QRegion own(rect());
    // The dialog's own area is its rectangle minus every visible direct child that is not a
    // separate window.
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && !child->isWindow())
            own -= child->geometry();
    }
    // m_paintQueued allows at most one queued Form_Paint while a burst of paints arrives.
    if (!m_paintQueued && event->region().intersects(own)) {
        m_paintQueued = true;
        // After the paint: moving the focus repaints controls.
        QTimer::singleShot(0, this, [this] {
            m_paintQueued = false;
            Form_Paint();
        });
    }
}

void PartnerSearchWindow::Form_Paint()
{
    WriteLog(source(QStringLiteral("Form_Paint")), QStringLiteral("Start/Ende"));
    // Focus moves only into a visible, enabled field.
    if (SKBEZ->isVisible() && SKBEZ->isEnabled())
        SKBEZ->setFocus(Qt::OtherFocusReason);
}

QString PartnerSearchWindow::normalisedShortName(const QString &text)
{
    // The result is cut after the conversion, which can change the length, so the field's length
    // limit holds.
    return ConvertText(text, QStringLiteral("KORVELSUCHE"), true).left(kShortNameLength);
}

void PartnerSearchWindow::normaliseShortName()
{
    const QString normalised = normalisedShortName(SKBEZ->text());
    // setText only runs on a change: setText moves the cursor to the end and drops the undo
    // history.
    if (normalised != SKBEZ->text())
        SKBEZ->setText(normalised);
}

void PartnerSearchWindow::SKBEZ_LostFocus()
{
    const QString log = source(QStringLiteral("SKBEZ_LostFocus"));
    // With lostFocusStartAndEnd, as in FMKnrsu, there are two entries; otherwise one "Start/Ende"
    // entry.
    WriteLog(log, m_traits.lostFocusStartAndEnd ? QStringLiteral("Start") : QStringLiteral("Start/Ende"));
    normaliseShortName();
    if (m_traits.lostFocusStartAndEnd)
        WriteLog(log, QStringLiteral("Ende"));
}

void PartnerSearchWindow::SKBEZ_KeyUp(int keyCode, int shift)
{
    if (m_traits.logKeyUp) {
        // Logs the Unicode value of the code's first digit. For example, key code 65 gives "6",
        // which is logged as 54.
        const QString digits = QString::number(keyCode);
        WriteLog(source(QStringLiteral("SKBEZ_KeyUp")), QStringLiteral("Start/Ende"),
                 QString::number(digits.at(0).unicode()));
    }
    // 13 is what keyCodeOf gives for both Return and Enter.
    if (keyCode == 13)
        normaliseShortName();
}

// Letters and digits keep Qt's value, which is their upper-case ASCII code. F1..F12 map to
// 112..123, so F5 gives 116. Unlisted keys give 0.
int PartnerSearchWindow::keyCodeOf(int qtKey)
{
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return qtKey;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return 112 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
        return 18;
    default:
        return 0;
    }
}

void PartnerSearchWindow::BUSuch_Click()
{
    const QString log = source(QStringLiteral("BUSuch_Click"));
    WriteLog(log, QStringLiteral("Start"));
    // The check runs on the text as typed. The abort log entry carries that empty text.
    if (SKBEZ->text().isEmpty()) {
        showMessage(this, QStringLiteral("Fehler: Suchbegriffseingabe"),
                    QStringLiteral("Der Suchbegriff muss mindestens 1 Zeichen Lang sein"));
        WriteLog(log, m_traits.abortText, SKBEZ->text());
        return;
    }
    WaitCursor wait;
    search();
    // The wait cursor ends before the final log entry.
    wait.end();
    WriteLog(log, QStringLiteral("Ende"));
}

void PartnerSearchWindow::List_GetData(int row, PartnerRow &cells)
{
    const QString log = source(m_traits.listName + QStringLiteral("_GetData"));
    WriteLog(log, QStringLiteral("Start"), QString::number(row));
    // Only rows of the store; anything else stays an empty row.
    static const PartnerHit none;
    const PartnerHit &hit =
        row >= 0 && row <= KorvelSu::kMaxPartnerHits ? (*m_traits.store)[size_t(row)] : none;
    // Alternates by store index, so the first list row (index 1) takes kOddRow.
    cells.background = row % 2 == 0 ? kEvenRow : kOddRow;
    cells.texts = {hit.number,
                   hit.shortName,
                   ConvertText(hit.name, QStringLiteral("KORVEL"), false),
                   hit.postcode,
                   ConvertText(hit.street, QStringLiteral("KORVEL"), false),
                   QString()};
    WriteLog(log, QStringLiteral("Ende"));
}

void PartnerSearchWindow::List_DblClick()
{
    const QString log = source(m_traits.listName + QStringLiteral("_DblClick"));
    WriteLog(log, QStringLiteral("Start"));
    // No current row (an empty list) hands back "".
    const int row = currentRow();
    *m_traits.chosen = row >= 1 && row <= rowCount() ? (*m_traits.store)[size_t(row)].number : QString();
    // close() reaches closeEvent, which unloads before the final log entry.
    close();
    WriteLog(log, QStringLiteral("Ende"), *m_traits.chosen);
}

void PartnerSearchWindow::Form_Unload()
{
    // Close and destructor can both get here; the window unloads only once.
    if (m_unloaded)
        return;
    m_unloaded = true;
    LoadedWindows::remove(this);
    setWindowPos(this);
}

void PartnerSearchWindow::reject()
{
    // Escape goes through close(), so closeEvent runs Form_Unload.
    close();
}

void PartnerSearchWindow::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    event->accept();
}

bool PartnerSearchWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == SKBEZ) {
        if (event->type() == QEvent::FocusOut) {
            // Leaving the field normalises the short name.
            SKBEZ_LostFocus();
        } else if (event->type() == QEvent::KeyPress) {
            // Before "Suchen" runs as the default button: the search takes the normalised key.
            if (isEnter(static_cast<QKeyEvent *>(event)))
                normaliseShortName();
        } else if (event->type() == QEvent::KeyRelease) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Auto-repeated releases are skipped, so a held key logs once.
            if (!key->isAutoRepeat())
                SKBEZ_KeyUp(keyCodeOf(key->key()), shiftStateOf(key->modifiers()));
        }
        // Answering false lets the field still receive every event it filters.
        return false;
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        // Enter on a row chooses it, as a double click does, instead of searching again.
        if (isEnter(static_cast<QKeyEvent *>(event)) && currentRow() > 0) {
            List_DblClick();
            return true;
        }
        return false;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // Maps the click in viewport coordinates to the cell under it.
        const QModelIndex at = m_list->indexAt(mouse->position().toPoint());
        // Beside the rows of a filled list nothing is chosen; an empty list hands back "".
        if (!at.isValid() && rowCount() > 0)
            return true;
        if (at.isValid())
            m_list->setCurrentIndex(at);
        List_DblClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
