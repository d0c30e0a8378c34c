#include "orders/FMKnrsu.h"
#include "platform/Accessibility.h"

#include "orders/OrderCalls.h"
#include "session/Connection.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TextConversion.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

namespace {

FMKnrsu *g_open = nullptr;

} // namespace

FMKnrsu::FMKnrsu(QWidget *owner)
    : PartnerSearchWindow(owner, Traits{QStringLiteral("FMKnrsu"), QStringLiteral("Suche nach Kunden"),
                                        QStringLiteral("Kurzbez.:"), QStringLiteral("KNRSULI"),
                                        QStringLiteral("KundenNr."),
                                        QStringLiteral("Ende Abbruch Suchbegriff zu Kurz"),
                                        /*lostFocusStartAndEnd*/ true, /*logKeyUp*/ true,
                                        /*logLoadFailure*/ false, &customerHits, &chosenCustomer})
{
    g_open = this;
    KNRSULI = list();

    SKGRP = new QComboBox(this);
    SKGRP->setObjectName(QStringLiteral("SKGRP"));
    SKGRP->setMinimumContentsLength(22);
    SKGRP->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    PLZ = new QLineEdit(this);
    PLZ->setObjectName(QStringLiteral("PLZ"));
    PLZ->setMaximumWidth(PLZ->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 16);
    criteriaRow()->addWidget(addLabel(QStringLiteral("laSKGRP"), QStringLiteral("K Gruppe:"), SKGRP));
    criteriaRow()->addWidget(SKGRP);
    criteriaRow()->addSpacing(12);
    criteriaRow()->addWidget(addLabel(QStringLiteral("laPLZ"), QStringLiteral("PLZ:"), PLZ));
    criteriaRow()->addWidget(PLZ);

    setTabOrder(SKBEZ, SKGRP);
    setTabOrder(SKGRP, PLZ);
    setTabOrder(PLZ, BUSuch);
    setTabOrder(BUSuch, KNRSULI);
    KNRSULI->setAccessibleName(QStringLiteral("Gefundene Kunden"));
    nameFieldsByTheirLabels(this);

    Form_Load();
}

FMKnrsu::~FMKnrsu()
{
    if (g_open == this)
        g_open = nullptr;
}

FMKnrsu *FMKnrsu::openWindow()
{
    return g_open;
}

bool FMKnrsu::fillCriteria()
{
    // The empty entry comes first here, before the server is asked.
    SKGRP->addItem(QString());
    ServerWork work(QStringLiteral("FMKnrsu.Form_Load Kundengruppen für Kundensuche"));
    try {
        work.begin();
        std::unique_ptr<ResultSet> result =
            work.connection().OpenResultSet(QStringLiteral("KV.ParKundenGruppen"), QStringLiteral("Gruppen"));
        result->Execute({session().SessionCompany, QString(), QStringLiteral("J")});
        while (result->Next()) {
            SKGRP->addItem(result->GetData(1) + QStringLiteral(" | ") +
                           ConvertText(result->GetData(2), QStringLiteral("KORVEL"), false));
        }
        CloseServerObject(result);
        work.end();
    } catch (const std::exception &caught) {
        work.fail(caught);
        return false;
    }
    return true;
}

void FMKnrsu::search()
{
    getknrsu();
}
