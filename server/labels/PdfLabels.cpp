#include "server/labels/PdfLabels.h"

#include "server/labels/Barcode.h"
#include "server/labels/LabelPdfWriter.h"
#include "server/labels/ShapedText.h"

#include <QBuffer>
#include <QGuiApplication>

#include <map>
#include <optional>
#include <utility>

namespace Labels {

namespace {

constexpr qreal kMinimumPoints = 4;

qreal dots(qreal mm)
{
    return mm * LabelPdfWriter::kDotsPerInch / 25.4;
}

QRectF dots(const QRectF &mm)
{
    return QRectF(dots(mm.x()), dots(mm.y()), dots(mm.width()), dots(mm.height()));
}

QFont labelFont()
{
    // The system's sans serif face; DejaVu Sans on a plain Debian.
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// A font resolved for the pages' dots.
QFont resolved(const QFont &font)
{
    return QFont(font, LabelPdfWriter::dotsDevice());
}

// What one rendering looks up again and again, made once: the fonts (a QFont made anew
// finds its face again; a kept one has it), the size each field's text was fitted to,
// and the shaped texts. A text that repeats (the shelf, the date, every copy of a
// label, the digits of the barcodes) is fitted and shaped once. Within one rendering
// only: fonts belong to the thread that uses them.
class LabelFonts
{
public:
    const QFont &text(qreal pt, bool bold)
    {
        const auto key = std::make_pair(pt, bold);
        auto it = m_text.find(key);
        if (it == m_text.end()) {
            QFont font = labelFont();
            font.setBold(bold);
            font.setPointSizeF(pt);
            it = m_text.emplace(key, resolved(font)).first;
        }
        return it->second;
    }
    // The size text was fitted to in placement's area; nullopt the first time.
    std::optional<qreal> fitted(const Placement &placement, const QString &text) const
    {
        const auto it = m_fitted.find(std::make_pair(&placement, text));
        return it == m_fitted.end() ? std::nullopt : std::optional<qreal>(it->second);
    }
    void setFitted(const Placement &placement, const QString &text, qreal pt)
    {
        m_fitted.emplace(std::make_pair(&placement, text), pt);
    }
    // The text last drawn in placement's area; else nullptr.
    const ShapedText *lastShaped(const Placement &placement, const QString &text) const
    {
        const auto it = m_lastShaped.find(&placement);
        return it != m_lastShaped.end() && it->second.first == text ? &it->second.second : nullptr;
    }
    const ShapedText &keepShaped(const Placement &placement, const QString &text, ShapedText shaped)
    {
        auto &kept = m_lastShaped[&placement];
        kept = std::make_pair(text, std::move(shaped));
        return kept.second;
    }
    // The digits under a barcode: few different groups (the maker's prefix is on many
    // articles), kept up to a bound so a long job does not grow without end.
    const ShapedText &digits(int pixelSize, const QString &text)
    {
        const auto key = std::make_pair(pixelSize, text);
        auto it = m_digitTexts.find(key);
        if (it == m_digitTexts.end()) {
            if (m_digitTexts.size() >= kKeptDigitTexts)
                m_digitTexts.clear();
            it = m_digitTexts.emplace(key, ShapedText::onBaseline(text, digitFont(pixelSize))).first;
        }
        return it->second;
    }

private:
    static constexpr size_t kKeptDigitTexts = 1024;

    const QFont &digitFont(int pixelSize)
    {
        auto it = m_digits.find(pixelSize);
        if (it == m_digits.end()) {
            QFont font(m_family);
            font.setPixelSize(pixelSize);
            it = m_digits.emplace(pixelSize, resolved(font)).first;
        }
        return it->second;
    }

    QString m_family = labelFont().family();
    std::map<std::pair<qreal, bool>, QFont> m_text;
    std::map<int, QFont> m_digits;
    std::map<std::pair<const Placement *, QString>, qreal> m_fitted;
    std::map<const Placement *, std::pair<QString, ShapedText>> m_lastShaped;
    std::map<std::pair<int, QString>, ShapedText> m_digitTexts;
};

// Draws text into area, shrinking the font until it fits; names may wrap. The text is
// shaped once for fitting and drawing together.
void drawFitted(LabelPdfWriter &writer, const QRectF &area, const Placement &placement, const QString &text,
                LabelFonts &fonts)
{
    const int flags = placement.align | (placement.field == Field::Name ? Qt::TextWordWrap : 0);
    if (const ShapedText *shaped = fonts.lastShaped(placement, text)) {
        shaped->draw(writer);
        return;
    }
    const std::optional<qreal> known = fonts.fitted(placement, text);
    for (qreal pt = known.value_or(placement.pt);; pt -= 0.5) {
        ShapedText shaped = ShapedText::inArea(text, fonts.text(pt, placement.bold), area, flags);
        const QSizeF needed = shaped.neededSize();
        if (known || pt - 0.5 < kMinimumPoints ||
            (needed.width() <= area.width() && needed.height() <= area.height())) {
            if (!known)
                fonts.setFitted(placement, text, pt);
            fonts.keepShaped(placement, text, std::move(shaped)).draw(writer);
            return;
        }
    }
}

// The barcodes of a run's layout, in the order of its placements; false and the
// reason when one cannot be made.
bool prepareBarcodes(const LabelRun &run, std::vector<BarcodeShapes> *barcodes, QString *error)
{
    for (const Placement &placement : run.layout->fields) {
        if (placement.field != Field::Barcode)
            continue;
        std::optional<BarcodeShapes> shapes = eanShapes(run.data.ean, dots(placement.mm), error);
        if (!shapes)
            return false;
        barcodes->push_back(std::move(*shapes));
    }
    return true;
}

void drawLabel(LabelPdfWriter &writer, const LabelRun &run, const std::vector<BarcodeShapes> &barcodes,
               LabelFonts &fonts)
{
    size_t barcode = 0;
    const auto digits = [&fonts](int pixelSize, const QString &text) -> const ShapedText & {
        return fonts.digits(pixelSize, text);
    };
    for (const Placement &placement : run.layout->fields) {
        if (placement.field == Field::Barcode) {
            drawBarcode(writer, barcodes[barcode++], digits);
            continue;
        }
        const QString text = fieldText(placement, run.data);
        if (!text.isEmpty())
            drawFitted(writer, dots(placement.mm), placement, text, fonts);
    }
}

} // namespace

QString checkRun(const LabelRun &run)
{
    if (!run.layout)
        return QStringLiteral("Etikettenart hat kein Layout");
    std::vector<BarcodeShapes> barcodes;
    QString error;
    prepareBarcodes(run, &barcodes, &error);
    return error;
}

bool renderPdf(const std::vector<LabelRun> &runs, const QString &title, QIODevice *device, QString *error,
               const std::function<bool()> &stop)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        *error =
            QStringLiteral("PDF-Ausgabe ist in diesem Programm nicht verf\u00fcgbar (keine QGuiApplication)");
        return false;
    }
    LabelPdfWriter writer(device, title);
    LabelFonts fonts;
    for (const LabelRun &run : runs) {
        // Runs that fail checkRun are left out; the barcodes serve every copy.
        std::vector<BarcodeShapes> barcodes;
        QString ignored;
        if (!run.layout || !prepareBarcodes(run, &barcodes, &ignored))
            continue;
        for (int copy = 0; copy < run.copies; ++copy) {
            if (stop && stop()) {
                *error = QStringLiteral("abgebrochen");
                return false;
            }
            writer.beginPage(run.layout->mm);
            drawLabel(writer, run, barcodes, fonts);
            if (!writer.endPage()) {
                *error = writer.errorString();
                return false;
            }
        }
    }
    if (writer.pageCount() == 0) {
        *error = QStringLiteral("kein druckbares Etikett");
        return false;
    }
    if (!writer.finish()) {
        *error = writer.errorString();
        return false;
    }
    return true;
}

std::optional<QByteArray> renderPdf(const std::vector<LabelRun> &runs, const QString &title, QString *error)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!renderPdf(runs, title, &buffer, error))
        return std::nullopt;
    return bytes;
}

} // namespace Labels
