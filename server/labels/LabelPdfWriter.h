#pragma once

// A small PDF 1.4 writer for label pages: filled rectangles, text as glyph runs of
// laid-out lines (TrueType fonts embedded as subsets of the glyphs used, with a
// ToUnicode map so the text can be found and copied) and rectangular clips. Pages
// go to the device as they are finished; fonts, the page tree and the index follow
// at the end, so a job of many labels never sits in memory whole.
//
// Units: dots of kDotsPerInch, origin at the page's top left, y downwards — the
// units of the label layouts and of a QTextLayout whose font was made for dotsDevice().

#include <QByteArray>
#include <QGlyphRun>
#include <QList>
#include <QPaintDevice>
#include <QPointF>
#include <QRawFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QIODevice;
class QTextLine;

namespace Labels {

class LabelPdfWriter
{
public:
    static constexpr int kDotsPerInch = 600;

    // A paint device of kDotsPerInch for QFont(font, dotsDevice()): a font laid out
    // for the pages. Nothing can be painted on it.
    static const QPaintDevice *dotsDevice();

    // device: open for writing; title goes into the document's information.
    LabelPdfWriter(QIODevice *device, const QString &title);
    ~LabelPdfWriter();
    LabelPdfWriter(const LabelPdfWriter &) = delete;
    LabelPdfWriter &operator=(const LabelPdfWriter &) = delete;

    void beginPage(const QSizeF &mm);
    // false when the page could not be written (see errorString).
    bool endPage();
    // Fonts, page tree, information, index; false when writing failed.
    bool finish();
    QString errorString() const { return m_error; }
    int pageCount() const { return int(m_pages.size()); }

    void fillRects(const std::vector<QRectF> &rects);
    // The glyph runs of line (from QTextLine::glyphRuns), drawn as QTextLine::draw
    // would draw them at origin.
    // text: the text of line's layout.
    void drawGlyphRuns(const QList<QGlyphRun> &runs, const QTextLine &line, const QString &text,
                       const QPointF &origin);
    // Until popClip, nothing is drawn outside rect.
    void pushClip(const QRectF &rect);
    void popClip();

private:
    struct Face;

    Face &faceOf(const QRawFont &font);
    void drawOutlines(const QGlyphRun &run, const QPointF &origin);
    void learnCharacters(const QTextLine &line, const QString &text);
    void write(const char *bytes, qsizetype size);
    void write(const QByteArray &bytes) { write(bytes.constData(), bytes.size()); }
    void flush();
    int newObject();
    void beginObject(int id);
    bool writeFont(Face &face, int type0);

    QIODevice *m_device;
    QString m_title;
    QString m_error;
    QByteArray m_out;              // written bytes not yet handed to the device
    qint64 m_written = 0;          // bytes of the file so far, m_out included
    std::vector<qint64> m_offsets; // of each object, by number - 1
    std::vector<int> m_pages;      // page objects
    std::string m_content;         // the page being drawn
    QSizeF m_pagePoints;
    bool m_started = false;
    std::vector<std::unique_ptr<Face>> m_faces;
    std::vector<std::pair<QRawFont, Face *>> m_seenFonts; // each size of a face, found again quickly
};

} // namespace Labels
