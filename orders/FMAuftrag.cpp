/*
 * Collects a customer number and an info text and sends them, with the user's personnel code and
 * the capture text, to the server's Auftrag call. Speichern is enabled only while the customer
 * field holds text, which txtknr_Change tracks. The search button fills that field from the
 * customer search dialog. A successful save shows the server's reply and hides the dialog, while a
 * failure leaves it open. Esc, the close box and Ausstieg all just hide it without clearing the
 * fields.
 */
#include "orders/FMAuftrag.h"

#include "orders/FMKnrsu.h"
#include "orders/KorvelSu.h"
#include "orders/OrderCalls.h"
#include "platform/Accessibility.h"
#include "platform/DialogService.h"
#include "session/AppInfo.h"
#include "session/Connection.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TarvokMain.h"
#include "session/TextHelpers.h"
#include "ui/NamedControls.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

FMAuftrag::FMAuftrag(QWidget *owner, std::function<QString()> captureText)
    : QDialog(owner), m_captureText(std::move(captureText))
{
    setObjectName(QStringLiteral("FMAuftrag"));
    setWindowTitle(QStringLiteral("KORVEL - MDE-Gerät Auftrag"));

    createFields();
    createButtons();
    layOut();
    connectHandlers();
}

void FMAuftrag::createFields()
{
    txtknr = named<QLineEdit>(this, "txtknr");
    BUSuch = searchButton(this, QStringLiteral("Kunde suchen"));
    infotext = named<QLineEdit>(this, "infotext");
    // The minimum is the width of 40 'x' characters in the field's own font, so the layout cannot
    // shrink it below that.
    infotext->setMinimumWidth(infotext->fontMetrics().horizontalAdvance(QString(40, QLatin1Char('x'))));
    laKunde = namedLabel(this, "laKunde", QStringLiteral("Kunde:"), txtknr);
    laInfotext = namedLabel(this, "laInfotext", QStringLiteral("Info-Text.:"), infotext);
    nameFieldsByTheirLabels(this);
}

void FMAuftrag::createButtons()
{
    BUSpeich = named<QPushButton>(this, "BUSpeich", QStringLiteral("Speichern"));
    BUSpeich->setDefault(true);
    BUSpeich->setEnabled(false);
    BUAuststieg = named<QPushButton>(this, "BUAuststieg", QStringLiteral("Ausstieg"));
}

void FMAuftrag::layOut()
{
    auto *grid = new QGridLayout;
    grid->addWidget(laKunde, 0, 0);
    auto *customer = new QHBoxLayout;
    customer->addWidget(txtknr, 1);
    customer->addWidget(BUSuch);
    grid->addLayout(customer, 0, 1);
    grid->addWidget(laInfotext, 1, 0);
    grid->addWidget(infotext, 1, 1);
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

void FMAuftrag::connectHandlers()
{
    connect(txtknr, &QLineEdit::textChanged, this, &FMAuftrag::txtknr_Change);
    connect(BUSuch, &QPushButton::clicked, this, &FMAuftrag::BUSuch_Click);
    connect(BUSpeich, &QPushButton::clicked, this, &FMAuftrag::BUSpeich_Click);
    connect(BUAuststieg, &QPushButton::clicked, this, &FMAuftrag::BUAuststieg_Click);
}

FMAuftrag::~FMAuftrag() = default;

void FMAuftrag::txtknr_Change()
{
    // Runs on every text change, whether typed or set by BUSuch_Click; any non-empty text, even
    // spaces, enables Speichern.
    BUSpeich->setEnabled(!txtknr->text().isEmpty());
}

void FMAuftrag::BUSuch_Click()
{
    // Cleared first so that a search closed without a pick writes an empty field, which through
    // textChanged disables Speichern.
    chosenCustomer.clear();
    {
        // The search dialog lives only inside this block and is destroyed before chosenCustomer is
        // read.
        FMKnrsu search(this);
        DialogService::instance().execModal(&search);
    }
    txtknr->setText(chosenCustomer);
}

void FMAuftrag::BUSpeich_Click()
{
    QString reply;
    // Only the connection is made sure of; no bracket.
    ServerWork work(QStringLiteral("FMAuftrag.BUSpeich_Click Auftrag"), ServerWork::Hold::ConnectionOnly);
    try {
        work.begin();
        // Unlike Bestellung, the personnel code comes before the partner.
        reply = TarvokMain::call(
            QStringLiteral("Auftrag"),
            {session().SessionCompany, StrPiece(session().SessionUserDisplay, QStringLiteral("|"), 1),
             txtknr->text(), infotext->text(), m_captureText ? m_captureText() : QString()});
    } catch (const std::exception &caught) {
        // The dialog stays open with customer and info text.
        work.fail(caught);
        return;
    }
    // The box is titled with the product name and shows the server's reply as returned.
    showMessage(this, AppInfo::productName(), reply, MessageIcon::Information);
    hide();
}

void FMAuftrag::BUAuststieg_Click()
{
    hide();
}

void FMAuftrag::reject()
{
    // Replaces QDialog::reject, so the dialog is hidden without its result being set to Rejected.
    BUAuststieg_Click();
}
