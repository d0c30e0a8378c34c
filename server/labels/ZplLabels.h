#pragma once

// Labels as ZPL for label printers driven over port 9100: one ^XA … ^XZ per copy, the
// EAN as the printer's own EAN-13 (^BE) or EAN-8 (^B8) barcode, texts in UTF-8 (^CI28).

#include "server/labels/Label.h"

#include <QByteArray>

namespace Labels {

// All copies of the runs that pass checkRun (PdfLabels.h), at 203 dpi.
QByteArray renderZpl(const std::vector<LabelRun> &runs);
// One copy of a run's label (^XA … ^XZ); empty when the run fails checkRun.
QByteArray renderZplLabel(const LabelRun &run);

} // namespace Labels
