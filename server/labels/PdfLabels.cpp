#include "server/labels/PdfLabels.h"

#include "server/labels/Barcode.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace Labels {

namespace {

constexpr int Resolution = 600; // dots per inch of the painter's units
constexpr qreal MinimumPoints = 4;

qreal dots(qreal mm)
{
    return mm * Resolution / 25.4;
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

// Draws text into area, shrinking the font until it fits; names may wrap.
void drawFitted(QPainter &painter, const QRectF &area, const Placement &placement, const QString &text)
{
    QFont font = labelFont();
    font.setBold(placement.bold);
    const int flags = placement.align | (placement.field == Field::Name ? Qt::TextWordWrap : 0);
    for (qreal pt = placement.pt;; pt -= 0.5) {
        font.setPointSizeF(pt);
        const QRectF needed = QFontMetricsF(font, painter.device()).boundingRect(area, flags, text);
        if (pt - 0.5 < MinimumPoints || (needed.width() <= area.width() && needed.height() <= area.height()))
            break;
    }
    painter.setFont(font);
    painter.drawText(area, flags, text);
}

void drawLabel(QPainter &painter, const Layout &layout, const LabelData &data)
{
    painter.setPen(Qt::black);
    for (const Placement &placement : layout.fields) {
        const QRectF area = dots(placement.mm);
        if (placement.field == Field::Barcode) {
            QString error;
            if (const auto shapes = eanShapes(data.ean, area, &error))
                drawBarcode(painter, *shapes, labelFont().family());
            continue;
        }
        const QString text = fieldText(placement, data);
        if (!text.isEmpty())
            drawFitted(painter, area, placement, text);
    }
}

QPageSize pageSize(const Layout &layout)
{
    return QPageSize(layout.mm, QPageSize::Millimeter, layout.title, QPageSize::ExactMatch);
}

} // namespace

QString checkRun(const LabelRun &run)
{
    if (!run.layout)
        return QStringLiteral("Etikettenart hat kein Layout");
    for (const Placement &placement : run.layout->fields) {
        if (placement.field != Field::Barcode)
            continue;
        QString error;
        if (!eanShapes(run.data.ean, dots(placement.mm), &error))
            return error;
    }
    return QString();
}

std::optional<QByteArray> renderPdf(const std::vector<LabelRun> &runs, const QString &title, QString *error)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        *error =
            QStringLiteral("PDF-Ausgabe ist in diesem Programm nicht verf\u00fcgbar (keine QGuiApplication)");
        return std::nullopt;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(Resolution);
    writer.setCreator(QStringLiteral("KORVEL korvel-server"));
    writer.setTitle(title);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);

    QPainter painter;
    const Layout *current = nullptr;
    for (const LabelRun &run : runs) {
        if (!checkRun(run).isEmpty())
            continue;
        for (int copy = 0; copy < run.copies; ++copy) {
            if (run.layout != current) {
                writer.setPageSize(pageSize(*run.layout));
                current = run.layout;
            }
            if (!painter.isActive()) {
                if (!painter.begin(&writer)) {
                    *error = QStringLiteral("PDF l\u00e4sst sich nicht anlegen");
                    return std::nullopt;
                }
            } else if (!writer.newPage()) {
                *error = QStringLiteral("PDF: neue Seite nicht m\u00f6glich");
                return std::nullopt;
            }
            drawLabel(painter, *run.layout, run.data);
        }
    }
    if (!painter.isActive()) {
        *error = QStringLiteral("kein druckbares Etikett");
        return std::nullopt;
    }
    painter.end();
    return bytes;
}

} // namespace Labels
