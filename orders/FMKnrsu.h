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

    // The chosen entry of the customer groups, "group | name" or "", and the postcode.
    QString customerGroupEntry() const;
    QString postcode() const;

    void KNRSULI_GetData(int row, PartnerRow &cells) { List_GetData(row, cells); }
    void KNRSULI_DblClick() { List_DblClick(); }

protected:
    bool fillCriteria() override;
    void search() override;

private:
    // The criteria, found by their object names from outside (tests, automation).
    QComboBox *SKGRP = nullptr;
    QLineEdit *PLZ = nullptr;
};

// The customer search with the criteria of the open FMKnrsu, into customerHits and the
// list KNRSULI (lookup module "KorvelSu"). Does nothing while no customer search is open.
void getknrsu();
