#pragma once

#include "orders/PartnerSearchWindow.h"

class QComboBox;

// The customer search "Suche nach Kunden": short name, customer group and postcode;
// the chosen number goes to chosenCustomer.
class FMKnrsu : public PartnerSearchWindow
{
    Q_OBJECT

public:
    explicit FMKnrsu(QWidget *owner = nullptr);
    ~FMKnrsu() override;

    // The customer search that is open now (searches are modal, so at most one).
    static FMKnrsu *openWindow();

    QComboBox *SKGRP = nullptr;
    QLineEdit *PLZ = nullptr;
    QTableView *KNRSULI = nullptr;

    void KNRSULI_GetData(int row, PartnerRow &cells) { List_GetData(row, cells); }
    void KNRSULI_DblClick() { List_DblClick(); }

protected:
    bool fillCriteria() override;
    void search() override;
};
