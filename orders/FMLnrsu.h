#pragma once

#include "orders/PartnerSearchWindow.h"

class QComboBox;

// The supplier search "Suche nach Lieferant": short name and collective account; the
// chosen number goes to chosenSupplier.
class FMLnrsu : public PartnerSearchWindow
{
    Q_OBJECT

public:
    explicit FMLnrsu(QWidget *owner = nullptr);
    ~FMLnrsu() override;

    // The supplier search that is open now (searches are modal, so at most one).
    static FMLnrsu *openWindow();

    // The chosen entry of the collective accounts, "account | name" or "".
    QString collectiveAccountEntry() const;

    void LNRSULI_GetData(int row, PartnerRow &cells) { List_GetData(row, cells); }
    void LNRSULI_DblClick() { List_DblClick(); }

protected:
    bool fillCriteria() override;
    void search() override;

private:
    // The criterion, found by its object name from outside (tests, automation).
    QComboBox *SSKTOK = nullptr;
};

// The supplier search with the criteria of the open FMLnrsu, into supplierHits and the
// list LNRSULI (lookup module "KorvelSu"). Does nothing while no supplier search is open.
void getlnrsu();
