#pragma once

#include "orders/KorvelSu.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDialog>
#include <QHash>
#include <QStringList>

#include <array>
#include <functional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

// The cells of one list row as the window's row handler fills them.
struct PartnerRow
{
    std::array<QString, 6> texts;
    QColor background;
};

// The virtual list of the searches: it knows only its row count and asks its window
// for each row it is about to show. A row is asked for once until the next row count
// or redraw, so scrolling and repainting stay cheap.
class PartnerListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kColumns = 6;
    // row from 1
    using RowSource = std::function<void(int row, PartnerRow &cells)>;

    explicit PartnerListModel(QObject *parent = nullptr);

    void setTitles(const QStringList &titles);
    void setRowSource(RowSource source) { m_source = std::move(source); }
    void setRows(int rows);
    int rows() const { return m_rows; }
    void redraw();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    const PartnerRow &cells(int row) const;

    QStringList m_titles;
    RowSource m_source;
    int m_rows = 0;
    mutable QHash<int, PartnerRow> m_cache;
};

// The supplier and customer searches (FMLnrsu, FMKnrsu): a short name, the narrowing
// criteria of the subclass, "Suchen", and the hit list; a double click on a row hands
// its number back to the caller and closes the window.
class PartnerSearchWindow : public QDialog
{
    Q_OBJECT

public:
    ~PartnerSearchWindow() override;

    // Column widths in percent of the list width; column 6 keeps its own width.
    static constexpr std::array<int, 5> kColumnPercent{8, 20, 30, 8, 44};
    static constexpr int kShortNameLength = 18;
    static inline const QColor kOddRow{255, 255, 180};
    static inline const QColor kEvenRow{255, 255, 255};

    // The short name the search looks for, as the field holds it.
    QString shortName() const;
    QTableView *list() const { return m_list; }
    PartnerListModel *listModel() const { return m_model; }

    // The list as the lookup module uses it; rows count from 1, 0 means no current row.
    void setRowCount(int rows);
    int rowCount() const;
    int currentRow() const;
    void setCurrentRow(int row);
    void redraw();

    // Handlers; those of the list carry the list's name in the program log.
    void Form_Load();
    void Form_Paint();
    void SKBEZ_LostFocus();
    // keyCode and shift as the keyboard reports them to the old client (13 = Enter;
    // shift 1, control 2, alt 4).
    void SKBEZ_KeyUp(int keyCode, int shift);
    void BUSuch_Click();
    void List_GetData(int row, PartnerRow &cells);
    void List_DblClick();
    void Form_Unload();

    // The search key the short-name field holds after leaving it.
    static QString normalisedShortName(const QString &text);
    // Pixels of a column of `percent` for a list `listWidthTwips` wide, to the nearest
    // whole number (halves to even), kept in the signed 16-bit range.
    static int columnWidthPixels(double listWidthTwips, int percent, double twipsPerPixel);
    // The old client's key code of a Qt key (letters and digits as their ASCII code).
    static int keyCodeOf(int qtKey);

public Q_SLOTS:
    // Esc: closed without a choice.
    void reject() override;

protected:
    struct Traits
    {
        QString name; // window name: log sources and stored position
        QString caption;
        QString shortNameLabel;
        QString listName; // "LNRSULI" / "KNRSULI"
        QString listAccessibleName;
        QString firstColumnTitle;
        QString abortText;                 // log text of a too short search term
        bool lostFocusStartAndEnd = false; // "Start" and "Ende" instead of one "Start/Ende"
        bool logKeyUp = false;
        bool logLoadFailure = false; // "Ende mit Fehler" after a failed criteria list
        PartnerHitStore *store = nullptr;
        QString *chosen = nullptr;
    };

    PartnerSearchWindow(QWidget *owner, Traits traits);

    // Fills the criteria list from the server; false after a failure, which has been
    // reported and leaves the entries added so far.
    virtual bool fillCriteria() = 0;
    // The lookup module's search for this window.
    virtual void search() = 0;

    // The subclass puts its criteria between the short name and "Suchen", each with
    // its label, in the order the user tabs through them.
    void addCriterion(const char *labelName, const QString &labelText, QWidget *field);
    QString source(const QString &handler) const;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void createSearchRow();
    void createList();
    void layOut();
    void normaliseShortName();
    void setColumns();

    QLineEdit *SKBEZ = nullptr;
    QLabel *m_shortNameLabel = nullptr;
    QPushButton *BUSuch = nullptr;
    QWidget *m_lastCriterion = nullptr;

    const Traits m_traits;
    QTableView *m_list = nullptr;
    PartnerListModel *m_model = nullptr;
    QHBoxLayout *m_criteria = nullptr;
    bool m_unloaded = false;
    bool m_paintQueued = false;
};
