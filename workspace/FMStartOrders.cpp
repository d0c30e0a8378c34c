// FMStart's dialog actions: purchase order, customer order, article code.
#include "workspace/FMStart.h"

#include "orders/FMAcods.h"
#include "orders/FMAuftrag.h"
#include "orders/FMBestell.h"
#include "platform/DialogService.h"
#include "workspace/ArticleColumn.h"

// Each dialog is made anew, reads the capture text itself while it is open, and is
// gone once it has closed.

void FMStart::BUBestell_Click()
{
    FMBestell dialog(this, [this] { return captureText(); });
    DialogService::instance().execModal(&dialog);
}

void FMStart::BUAuftrag_Click()
{
    FMAuftrag dialog(this, [this] { return captureText(); });
    DialogService::instance().execModal(&dialog);
}

void FMStart::BU_ACOD_Click()
{
    FMAcods dialog(this, [this] { return captureText(); });
    DialogService::instance().execModal(&dialog);
    // The dialog may have set the code of the capture's articles.
    m_articles->askAgainForCapture();
}
