#pragma once

#include "session/AppInfo.h"

#include <QAccessible>
#include <QColor>
#include <QFrame>
#include <QHash>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QStaticText>
#include <QString>
#include <QStringList>

#include <optional>

class ArticleLookup;
class CaptureEdit;
class QLabel;
class QLayout;
class QTextBlock;
struct ArticleInfo;

// The column beside the capture text: for each line on screen, the name, price, shelf
// place and state of its article, at the height of the line, following the text's
// scrolling and line heights. It only reads: the text, and what is sent, stay as typed.
// Lines not asked yet, and empty ones, show nothing; an unknown article shows
// "unbekannt", a line the capture check marks "fraglich". What it knows comes from an
// ArticleLookup; its header says when the server cannot be reached.
class ArticleColumn : public QFrame
{
    Q_OBJECT

public:
    // Shown or hidden, stored in the main window's section of the program's settings
    // ("1" shown, also when nothing is stored; "0" hidden).
    inline static const QString SettingApp = AppInfo::applicationTitle();
    inline static const QString SettingSection = QStringLiteral("FMStart");
    inline static const QString SettingKey = QStringLiteral("Artikelspalte");
    static bool storedShown();
    static void storeShown(bool shown);

    ArticleColumn(CaptureEdit *editor, QWidget *parent);
    ~ArticleColumn() override;

    // The column's header, for the window to place above it.
    QLabel *header() const { return m_header; }
    // The capture text with this column beside it and the header above the column,
    // their tops level.
    QLayout *besideCapture(QWidget *capture);
    ArticleLookup &lookup() { return *m_lookup; }

    // Column, header and lookups together.
    void setShown(bool shown);
    bool isShown() const { return m_shown; }

    // The program replaced the capture text (a device read, a file load): its articles
    // are asked at once.
    void captureReplaced();
    // An article action may have changed the articles of the capture on the server.
    void askAgainForCapture();

    // A row as the column shows it.
    struct Row
    {
        int line = 0; // 0-based block number of the capture line
        QRect rect;   // in the column's coordinates
        QString key;
        const ArticleInfo *info = nullptr; // nullptr: not answered yet
        QString problem;                   // why the capture check marks the line
        QString state;                     // "unbekannt", "fraglich", "aktiv", …
        QColor stateColour;
        // For screen readers: line number, article, name and the rest.
        QString accessibleName() const;
    };
    // The rows of the lines on screen, top to bottom; with a region, only those
    // reaching into it.
    QList<Row> rows(const QRegion &within = QRegion()) const;
    QRect rowRect(int line) const;
    QString rowName(int line) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    friend class ArticleColumnAccessible;
    friend class ArticleRowAccessible;

    struct PaintedRow
    {
        int line;
        QRect rect;
    };
    Row rowOf(const QTextBlock &block, const QRectF &lineRect, int dy) const;
    // The rows reaching into `within`; `places` gets the place of every row on screen.
    QList<Row> rows(const QRegion &within, QList<PaintedRow> *places) const;
    void contentsChange(int position, int removed, int added);
    QStringList changedKeys();
    QStringList allKeys() const;
    void showReachability(bool unreachable);
    void repaintRows(const QRect &editorRect, int dy);
    void repaintChangedRows();
    int viewportTop() const; // the top of the editor's viewport in this column's coordinates
    QAccessible::Id rowAccessible(int line) const;
    void forgetRowAccessibles();
    const QStaticText &laidOut(const QString &text, int width) const;
    // The widths of a row's parts in the column's font.
    struct Widths
    {
        int gap = 0;
        int price = 0;
        int shelf = 0;
        int state = 0;
    };
    const Widths &widths() const;

    CaptureEdit *m_editor;
    ArticleLookup *m_lookup;
    QLabel *m_header;
    bool m_shown = false;
    // The lines changed since their keys were last taken (block numbers, both ends
    // included; -1: none).
    int m_changedFirst = -1;
    int m_changedLast = -1;
    int m_blockCount = 1;
    // What the column shows on screen: the place of each line's row at the last paint,
    // and the lines changed since (block numbers, both ends included; -1: none), so that
    // a change of one line repaints its row, not every row beside the text.
    QList<PaintedRow> m_painted;
    QSize m_paintedViewport;
    int m_unpaintedFirst = -1;
    int m_unpaintedLast = -1;
    bool m_linesMoved = false;
    mutable QHash<int, QAccessible::Id> m_rowAccessibles;
    // Texts of the rows laid out once, by width and text: the rows repeat a few articles,
    // and laying them out on every paint cost half as much as the capture's own paint.
    mutable QHash<QString, QStaticText> m_laidOut;
    mutable std::optional<Widths> m_widths; // worked out again after a change of font
};
