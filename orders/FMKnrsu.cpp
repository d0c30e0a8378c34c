/*
 * The customer search window. It builds on PartnerSearchWindow and adds two extra criteria: a
 * customer-group combo box filled from the server while loading, and a postcode field. The
 * constructor stores itself in g_open. openWindow hands that pointer to getknrsu, which reads the
 * criteria from it and passes them to runPartnerSearch together with customerHits. Form_Load is
 * called only after both criteria exist, because its fillCriteria call fills SKGRP.
 */
#include "orders/FMKnrsu.h"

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

// The window whose criteria getknrsu reads. The constructor sets it, and the destructor clears it
// only while it still points at that window.
FMKnrsu *g_open = nullptr;
// The lookup module's name for the search in the program log.
const QString kSearchSource = QStringLiteral("KorvelSU.getknrsu");

} // namespace

FMKnrsu::FMKnrsu(QWidget *owner)
    : PartnerSearchWindow(owner, Traits{.name = QStringLiteral("FMKnrsu"),
                                        .caption = QStringLiteral("Suche nach Kunden"),
                                        .shortNameLabel = QStringLiteral("Kurzbez.:"),
                                        .listName = QStringLiteral("KNRSULI"),
                                        .listAccessibleName = QStringLiteral("Gefundene Kunden"),
                                        .firstColumnTitle = QStringLiteral("KundenNr."),
                                        .abortText = QStringLiteral("Ende Abbruch Suchbegriff zu Kurz"),
                                        .lostFocusStartAndEnd = true,
                                        .logKeyUp = true,
                                        .store = &customerHits,
                                        .chosen = &chosenCustomer})
{
    g_open = this;
    SKGRP = named<QComboBox>(this, "SKGRP");
    SKGRP->setMinimumContentsLength(22);
    SKGRP->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    PLZ = named<QLineEdit>(this, "PLZ");
    // Wide enough for eight zero digits, plus 16 pixels of margin.
    PLZ->setMaximumWidth(PLZ->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 16);
    addCriterion("laSKGRP", QStringLiteral("K Gruppe:"), SKGRP);
    addCriterion("laPLZ", QStringLiteral("PLZ:"), PLZ);
    // Called here and not in the base constructor: Form_Load calls the virtual fillCriteria, which
    // reaches this class's override only once this constructor runs and SKGRP exists.
    Form_Load();
}

FMKnrsu::~FMKnrsu()
{
    // A window destroyed after another one has registered leaves the newer pointer in place.
    if (g_open == this)
        g_open = nullptr;
}

FMKnrsu *FMKnrsu::openWindow()
{
    return g_open;
}

QString FMKnrsu::customerGroupEntry() const
{
    return SKGRP->currentText();
}

QString FMKnrsu::postcode() const
{
    return PLZ->text();
}

bool FMKnrsu::fillCriteria()
{
    // The empty entry comes first here, before the server is asked.
    SKGRP->addItem(QString());
    // Between begin and end, any std::exception goes to fail. fillCriteria then answers false, and
    // Form_Load skips its closing log entry.
    ServerWork work(QStringLiteral("FMKnrsu.Form_Load Kundengruppen für Kundensuche"));
    try {
        work.begin();
        std::unique_ptr<ResultSet> result =
            work.connection().OpenResultSet(QStringLiteral("KV.ParKundenGruppen"), QStringLiteral("Gruppen"));
        // The parameters are the session company, an empty string and "J".
        result->Execute({session().SessionCompany, QString(), QStringLiteral("J")});
        while (result->Next()) {
            // Each entry reads "group | name". For a group "7", the entry "7 | …" later gives
            // customerGroupOf "7 ".
            SKGRP->addItem(result->GetData(1) + QStringLiteral(" | ") +
                           ConvertText(result->GetData(2), QStringLiteral("KORVEL"), false));
        }
        CloseServerObject(result);
        work.end();
    } catch (const std::exception &caught) {
        work.fail(caught);
        // Groups added before the exception stay in the list, after the empty entry.
        return false;
    }
    return true;
}

void FMKnrsu::search()
{
    getknrsu();
}

void getknrsu()
{
    FMKnrsu *window = FMKnrsu::openWindow();
    if (!window)
        return;
    // The parameters are the company, "K", the short name, the group and the postcode. The empty
    // group entry gives "" through customerGroupOf.
    const QVariantList args{session().SessionCompany, QStringLiteral("K"), window->shortName(),
                            customerGroupOf(window->customerGroupEntry()), window->postcode()};
    // The lambda runs inside runPartnerSearch, only after a successful search, and resets the
    // window's list to the new row count.
    runPartnerSearch(
        args, customerHits, [window](int rows) { window->setRowCount(rows); }, kSearchSource,
        QStringLiteral("KorvelSu getknrsu Kundennummer Suche"));
}
