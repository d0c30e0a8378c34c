#pragma once

// Labels as PDF through Qt's painter: one page per copy, each page the size of its
// label. Needs a QGuiApplication (korvel-server starts one on the offscreen platform).

#include "server/labels/Label.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace Labels {

// Empty when the run can be printed; else why not ("Etikettenart „30“ hat kein
// Layout", a bad EAN).
QString checkRun(const LabelRun &run);

// The PDF of all copies of runs that pass checkRun; nullopt and a reason when no PDF
// can be made at all.
std::optional<QByteArray> renderPdf(const std::vector<LabelRun> &runs, const QString &title, QString *error);

} // namespace Labels
