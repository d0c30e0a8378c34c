// FMStart's start-up (login, caption, label lists) and the repeated login.
#include "workspace/FMStart.h"

void FMStart::Form_Load()
{
}

void FMStart::mLogin_Click()
{
}
