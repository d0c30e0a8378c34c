#include "orders/FMLnrsu.h"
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

FMLnrsu *g_open = nullptr;

} // namespace

FMLnrsu::FMLnrsu(QWidget *owner)
    : PartnerSearchWindow(owner, Traits{QStringLiteral("FMLnrsu"), QStringLiteral("Suche nach Lieferant"),
                                        QStringLiteral("Kurzbezeichnung:"), QStringLiteral("LNRSULI"),
                                        QStringLiteral("Lieferant.Nr."),
                                        QStringLiteral("Ende Abbruch Suchbegriff zu kurz"),
                                        /*lostFocusStartAndEnd*/ false, /*logKeyUp*/ false,
                                        /*logLoadFailure*/ true, &supplierHits, &chosenSupplier})
{
    g_open = this;
    LNRSULI = list();

    SSKTOK = new QComboBox(this);
    SSKTOK->setObjectName(QStringLiteral("SSKTOK"));
    SSKTOK->setMinimumContentsLength(28);
    SSKTOK->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    criteriaRow()->addWidget(addLabel(QStringLiteral("laSSKTOK"), QStringLiteral("SAKonto:"), SSKTOK));
    criteriaRow()->addWidget(SSKTOK);

    setTabOrder(SKBEZ, SSKTOK);
    setTabOrder(SSKTOK, BUSuch);
    setTabOrder(BUSuch, LNRSULI);
    LNRSULI->setAccessibleName(QStringLiteral("Gefundene Lieferanten"));
    nameFieldsByTheirLabels(this);

    Form_Load();
}

FMLnrsu::~FMLnrsu()
{
    if (g_open == this)
        g_open = nullptr;
}

FMLnrsu *FMLnrsu::openWindow()
{
    return g_open;
}

bool FMLnrsu::fillCriteria()
{
    ServerWork work(QStringLiteral("FMLnrsu.Form_Load Lieferantensuche: Lieferantenarten"));
    try {
        work.begin();
        SSKTOK->clear();
        std::unique_ptr<ResultSet> result = work.connection().OpenResultSet(
            QStringLiteral("KV.KontoSammelKontoKreis"), QStringLiteral("SaKontoBez"));
        SSKTOK->addItem(QString());
        result->Execute({session().SessionCompany, QStringLiteral("L"), QString(), QString()});
        while (result->Next()) {
            SSKTOK->addItem(result->GetData(1) + QStringLiteral(" | ") +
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

void FMLnrsu::search()
{
    getlnrsu();
}
