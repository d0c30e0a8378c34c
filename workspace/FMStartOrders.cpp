// FMStart's dialog actions: purchase order, customer order, article code.
#include "workspace/FMStart.h"

void FMStart::BUBestell_Click()
{
}

void FMStart::BUAuftrag_Click()
{
}

void FMStart::BU_ACOD_Click()
{
}
