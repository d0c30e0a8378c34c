#pragma once

// Labels as PDF: one page per copy, each page the size of its label, written by
// LabelPdfWriter. Needs a QGuiApplication for the fonts and the text layout
// (korvel-server starts one on the offscreen platform).

#include "server/labels/Label.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QIODevice;

namespace Labels {

// Empty when the run can be printed; else why not ("Etikettenart „30“ hat kein
// Layout", a bad EAN).
QString checkRun(const LabelRun &run);

// The PDF of all copies of runs that pass checkRun, written to device (open for
// writing) page by page, so a job of many labels never sits in memory as a whole.
// false and a reason when no PDF can be made at all, or when stop() said so between
// two pages.
bool renderPdf(const std::vector<LabelRun> &runs, const QString &title, QIODevice *device, QString *error,
               const std::function<bool()> &stop = {});
// The same PDF in memory.
std::optional<QByteArray> renderPdf(const std::vector<LabelRun> &runs, const QString &title, QString *error);

} // namespace Labels
