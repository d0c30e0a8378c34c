/*
 * The supplier search window. It builds on PartnerSearchWindow and adds one extra criterion: a
 * collective-account combo box filled from the server while loading. The constructor stores itself
 * in g_open, which openWindow returns. getlnrsu reads the short name and account from that window
 * and runs runPartnerSearch into supplierHits, then sets the window's row count. Form_Load is
 * called after SSKTOK exists, because its fillCriteria call clears and refills that box.
 */
#include "orders/FMLnrsu.h"

#include "session/Connection.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TextConversion.h"
#include "ui/NamedControls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

namespace {

// The window whose criteria getlnrsu reads. The constructor sets it, and the destructor clears it
// only while it still points at that window.
FMLnrsu *g_open = nullptr;
// The lookup module's name for the search in the program log.
const QString kSearchSource = QStringLiteral("KorvelSU.getlnrsu");

} // namespace

FMLnrsu::FMLnrsu(QWidget *owner)
    : PartnerSearchWindow(owner, Traits{.name = QStringLiteral("FMLnrsu"),
                                        .caption = QStringLiteral("Suche nach Lieferant"),
                                        .shortNameLabel = QStringLiteral("Kurzbezeichnung:"),
                                        .listName = QStringLiteral("LNRSULI"),
                                        .listAccessibleName = QStringLiteral("Gefundene Lieferanten"),
                                        .firstColumnTitle = QStringLiteral("Lieferant.Nr."),
                                        .abortText = QStringLiteral("Ende Abbruch Suchbegriff zu kurz"),
                                        .logLoadFailure = true,
                                        .store = &supplierHits,
                                        .chosen = &chosenSupplier})
{
    g_open = this;
    SSKTOK = named<QComboBox>(this, "SSKTOK");
    SSKTOK->setMinimumContentsLength(28);
    SSKTOK->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    addCriterion("laSSKTOK", QStringLiteral("SAKonto:"), SSKTOK);
    // Called here, so that the virtual fillCriteria reaches this class's override with SSKTOK in
    // place.
    Form_Load();
}

FMLnrsu::~FMLnrsu()
{
    // Destroying an older window after a newer one registered keeps the newer pointer.
    if (g_open == this)
        g_open = nullptr;
}

FMLnrsu *FMLnrsu::openWindow()
{
    return g_open;
}

QString FMLnrsu::collectiveAccountEntry() const
{
    return SSKTOK->currentText();
}

bool FMLnrsu::fillCriteria()
{
    ServerWork work(QStringLiteral("FMLnrsu.Form_Load Lieferantensuche: Lieferantenarten"));
    try {
        work.begin();
        // Clearing first means a second load does not duplicate the accounts.
        SSKTOK->clear();
        std::unique_ptr<ResultSet> result = work.connection().OpenResultSet(
            QStringLiteral("KV.KontoSammelKontoKreis"), QStringLiteral("SaKontoBez"));
        // The empty entry comes first, so that no account can be chosen.
        SSKTOK->addItem(QString());
        // The parameters are the company, "L" and two empty strings.
        result->Execute({session().SessionCompany, QStringLiteral("L"), QString(), QString()});
        while (result->Next()) {
            // An entry "4711 | name" gives collectiveAccountOf "4711 ", keeping the blank before
            // the bar.
            SSKTOK->addItem(result->GetData(1) + QStringLiteral(" | ") +
                            ConvertText(result->GetData(2), QStringLiteral("KORVEL"), false));
        }
        CloseServerObject(result);
        work.end();
    } catch (const std::exception &caught) {
        work.fail(caught);
        // Accounts read before the exception stay in the box.
        return false;
    }
    return true;
}

void FMLnrsu::search()
{
    getlnrsu();
}

void getlnrsu()
{
    FMLnrsu *window = FMLnrsu::openWindow();
    if (!window)
        return;
    // Only four parameters here, with no postcode. The empty account entry gives "".
    const QVariantList args{session().SessionCompany, QStringLiteral("L"), window->shortName(),
                            collectiveAccountOf(window->collectiveAccountEntry())};
    // showRows runs only after the whole search has succeeded.
    runPartnerSearch(
        args, supplierHits, [window](int rows) { window->setRowCount(rows); }, kSearchSource,
        QStringLiteral("KorvelSu.getlnrsu Suche Lieferantennummer"));
}
