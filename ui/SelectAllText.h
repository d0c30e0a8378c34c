#pragma once

// Selects the whole text of an input control and, unless keepFocus, focuses it.
// Works with every control that offers text(), setSelection() and setFocus().
template <class Control> void SelectAllText(Control *control, bool keepFocus)
{
    if (!control)
        return;
    control->setSelection(0, static_cast<int>(control->text().size()));
    if (!keepFocus)
        control->setFocus();
}
