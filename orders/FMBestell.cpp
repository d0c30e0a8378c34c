/*
 * Collects a supplier and three coded choices (order type, delivery type and the valuation of
 * negative lines) and sends them with the capture text to the server's Bestellung call. Form_Load
 * runs from the constructor. It reads the three defaults with GetPara, fills the order and
 * delivery types from the server, and then adds the three fixed valuation entries, preselecting
 * each default it finds. Speichern is enabled by a non-empty supplier field, but BUSpeich_Click
 * still refuses to send while any of the three lists has no choice. Each activation of the window
 * puts the focus on the supplier field.
 */
#include "orders/FMBestell.h"

#include "orders/FMLnrsu.h"
#include "orders/KorvelSu.h"
#include "orders/OrderCalls.h"
#include "platform/Accessibility.h"
#include "platform/DialogService.h"
#include "session/AppInfo.h"
#include "session/Connection.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TarvokMain.h"
#include "session/TextConversion.h"
#include "session/TextHelpers.h"
#include "ui/NamedControls.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Used for all three lists, so each is sized for at least 30 characters of content.
QComboBox *choiceList(QWidget *parent, const char *name)
{
    auto *c = named<QComboBox>(parent, name);
    c->setMinimumContentsLength(30);
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return c;
}

QString getPara(ServerObject &main, const QString &name)
{
    // The second argument is the fixed "MDE"; the result goes through QVariant::toString, so a
    // null result becomes an empty string.
    QVariantList args{session().SessionCompany, QStringLiteral("MDE"), name};
    return main.call(QStringLiteral("GetPara"), args).toString();
}

// Order types and delivery types: column 2 the code, column 3 the description.
void fillTypes(QComboBox *list, const QString &query, const QString &defaultCode)
{
    // query names the listing on the TarvokMain class, ListeBart or ListeLart, and Execute filters
    // the rows by the session company.
    std::unique_ptr<ResultSet> result = mainConnection().OpenResultSet(TarvokMain::ClassName, query);
    result->Execute({session().SessionCompany});
    list->clear();
    int selected = -1;
    for (int position = 0; result->Next(); ++position) {
        const QString code = result->GetData(2);
        // The shown text is column 3 passed through ConvertText with "KORVEL"; the code from
        // column 2 is kept as the item data.
        list->addItem(ConvertText(result->GetData(3), QStringLiteral("KORVEL"), false), code);
        // Worked example: with rows coded N, E and S and default E, the index is -1 after the
        // first row, 1 after the second, and stays 1 after the third; if two rows match, the later
        // one wins.
        if (code == defaultCode)
            selected = position;
        // Adding to an empty list chooses its first entry; without a matching default
        // the list stays without a choice, also when the rows stop half-way.
        list->setCurrentIndex(selected);
    }
    // Reached only when all rows were read; an exception from Execute or Next leaves this function
    // without a try and reaches the caller's handler.
    CloseServerObject(result);
}

} // namespace

FMBestell::FMBestell(QWidget *owner, std::function<QString()> captureText)
    : QDialog(owner), m_captureText(std::move(captureText))
{
    setObjectName(QStringLiteral("FMBestell"));
    setWindowTitle(QStringLiteral("KORVEL - MDE-Gerät Bestellung"));

    createFields();
    createButtons();
    layOut();
    connectHandlers();
    Form_Load();
}

void FMBestell::createFields()
{
    txtlnr = named<QLineEdit>(this, "txtlnr");
    BUSuch = searchButton(this, QStringLiteral("Lieferant suchen"));
    libart = choiceList(this, "libart");
    lilart = choiceList(this, "lilart");
    libew = choiceList(this, "libew");
    laLieferant = namedLabel(this, "laLieferant", QStringLiteral("Lieferant:"), txtlnr);
    laBestellart = namedLabel(this, "laBestellart", QStringLiteral("Bestellart:"), libart);
    laLieferart = namedLabel(this, "laLieferart", QStringLiteral("Lieferart:"), lilart);
    laBewertung =
        namedLabel(this, "laBewertung", QStringLiteral("Bewertung Bestellung neg. Positionen:"), libew);
    nameFieldsByTheirLabels(this);
}

void FMBestell::createButtons()
{
    BUSpeich = named<QPushButton>(this, "BUSpeich", QStringLiteral("Speichern"));
    BUSpeich->setDefault(true);
    BUSpeich->setEnabled(false);
    BUAuststieg = named<QPushButton>(this, "BUAuststieg", QStringLiteral("Ausstieg"));
}

void FMBestell::layOut()
{
    auto *grid = new QGridLayout;
    grid->addWidget(laLieferant, 0, 0);
    auto *supplier = new QHBoxLayout;
    supplier->addWidget(txtlnr, 1);
    supplier->addWidget(BUSuch);
    grid->addLayout(supplier, 0, 1);
    grid->addWidget(laBestellart, 1, 0);
    grid->addWidget(libart, 1, 1);
    grid->addWidget(laLieferart, 2, 0);
    grid->addWidget(lilart, 2, 1);
    grid->addWidget(laBewertung, 3, 0);
    grid->addWidget(libew, 3, 1);
    grid->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BUSpeich);
    buttons->addWidget(BUAuststieg);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

void FMBestell::connectHandlers()
{
    connect(txtlnr, &QLineEdit::textChanged, this, &FMBestell::txtlnr_Change);
    connect(BUSuch, &QPushButton::clicked, this, &FMBestell::BUSuch_Click);
    connect(BUSpeich, &QPushButton::clicked, this, &FMBestell::BUSpeich_Click);
    connect(BUAuststieg, &QPushButton::clicked, this, &FMBestell::BUAuststieg_Click);
}

FMBestell::~FMBestell() = default;

void FMBestell::Form_Load()
{
    QString defaultValuation;
    ServerWork work(QStringLiteral("FMBestell.Form_Load "), ServerWork::Hold::ConnectionOnly);
    work.setStep(QStringLiteral("GetPara"));
    try {
        work.begin();
        // One TarvokMain object serves all three GetPara calls and is released before the listings
        // open their own result sets.
        std::unique_ptr<ServerObject> main = work.connection().New(TarvokMain::ClassName);
        const QString defaultOrderType = getPara(*main, QStringLiteral("DefBestart"));
        const QString defaultDeliveryType = getPara(*main, QStringLiteral("DefLiefart"));
        // Declared outside the try so the valuation list below can use it; if a failure comes
        // before DefBew is read, it stays unset and matches none of the codes.
        defaultValuation = getPara(*main, QStringLiteral("DefBew"));
        main.reset();
        work.setStep(QStringLiteral("ListeBart"));
        // A failure in GetPara skips both listings, and a failure in ListeBart skips ListeLart, so
        // those lists can stay empty or partly filled.
        fillTypes(libart, QStringLiteral("ListeBart"), defaultOrderType);
        work.setStep(QStringLiteral("ListeLart"));
        fillTypes(lilart, QStringLiteral("ListeLart"), defaultDeliveryType);
    } catch (const std::exception &caught) {
        // The dialog still opens; a list left without a choice refuses saving.
        work.fail(caught);
    }

    // Always the same three, so they are there even when the server failed above.
    libew->clear();
    libew->addItem(QStringLiteral("durchschnittlicher Einstand"), QStringLiteral("D"));
    libew->addItem(QStringLiteral("letzter Einstand"), QStringLiteral("L"));
    libew->addItem(QStringLiteral("aktueller Einstand"), QStringLiteral("A"));
    // The codes map to their fixed positions: D to 0, L to 1, A to 2; any other default leaves the
    // valuation without a choice, which BUSpeich_Click then refuses.
    libew->setCurrentIndex(defaultValuation == QLatin1String("D")   ? 0
                           : defaultValuation == QLatin1String("L") ? 1
                           : defaultValuation == QLatin1String("A") ? 2
                                                                    : -1);
}

bool FMBestell::event(QEvent *event)
{
    // WindowActivate comes at every activation, including when the window becomes active again
    // after the supplier search, so txtlnr gets the focus each time.
    if (event->type() == QEvent::WindowActivate)
        Form_Activate();
    // The base handler still runs, so the event is processed as usual.
    return QDialog::event(event);
}

void FMBestell::Form_Activate()
{
    txtlnr->setFocus(Qt::ActiveWindowFocusReason);
}

void FMBestell::txtlnr_Change()
{
    // Any non-empty text enables Speichern; the three lists are checked only when saving.
    BUSpeich->setEnabled(!txtlnr->text().isEmpty());
}

void FMBestell::BUSuch_Click()
{
    // Cleared before the search so that a search closed without a pick empties the field, which
    // also disables Speichern.
    chosenSupplier.clear();
    {
        // Destroyed at the end of this block, before chosenSupplier is read.
        FMLnrsu search(this);
        DialogService::instance().execModal(&search);
    }
    txtlnr->setText(chosenSupplier);
}

void FMBestell::BUSpeich_Click()
{
    // Checked in screen order; the first list without a choice stops the save, and its message
    // names that list.
    if (!requireChoice(this, libart, QStringLiteral("Bitte wählen Sie eine Bestellart aus.")) ||
        !requireChoice(this, lilart, QStringLiteral("Bitte wählen Sie eine Lieferart aus.")) ||
        !requireChoice(this, libew,
                       QStringLiteral("Bitte wählen Sie eine Bewertung für negative Positionen aus.")))
        return;

    QString reply;
    ServerWork work(QStringLiteral("FMBestell.BUSpeich_Click Bestellung"), ServerWork::Hold::ConnectionOnly);
    try {
        work.begin();
        // Arguments in order: company, supplier, piece 1 of SessionUserDisplay split at "|",
        // capture text, then the codes of valuation, delivery type and order type, which is the
        // reverse of the screen order.
        reply = TarvokMain::call(QStringLiteral("Bestellung"),
                                 {session().SessionCompany, txtlnr->text(),
                                  StrPiece(session().SessionUserDisplay, QStringLiteral("|"), 1),
                                  m_captureText ? m_captureText() : QString(), chosenCode(libew),
                                  chosenCode(lilart), chosenCode(libart)});
    } catch (const std::exception &caught) {
        // The dialog stays open with the user's choices; the report says whether the
        // server may have taken the order all the same.
        work.fail(caught);
        return;
    }
    // The reply box is titled with AppInfo::deviceBoxTitle and shows the server's reply as
    // returned.
    showMessage(this, AppInfo::deviceBoxTitle(), reply, MessageIcon::Information);
    hide();
}

void FMBestell::BUAuststieg_Click()
{
    hide();
}

void FMBestell::reject()
{
    // Replaces QDialog::reject: the dialog is only hidden, and its result is not set to Rejected.
    BUAuststieg_Click();
}
