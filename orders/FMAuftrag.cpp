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

    txtknr = new QLineEdit(this);
    txtknr->setObjectName(QStringLiteral("txtknr"));
    BUSuch = new QPushButton(this);
    BUSuch->setObjectName(QStringLiteral("BUSuch"));
    BUSuch->setIcon(searchIcon());
    BUSuch->setToolTip(QStringLiteral("Kunde suchen"));
    BUSuch->setAccessibleName(QStringLiteral("Kunde suchen"));
    infotext = new QLineEdit(this);
    infotext->setObjectName(QStringLiteral("infotext"));
    infotext->setMinimumWidth(infotext->fontMetrics().horizontalAdvance(QString(40, QLatin1Char('x'))));
    BUSpeich = new QPushButton(QStringLiteral("Speichern"), this);
    BUSpeich->setObjectName(QStringLiteral("BUSpeich"));
    BUSpeich->setDefault(true);
    BUSpeich->setEnabled(false);
    BUAuststieg = new QPushButton(QStringLiteral("Ausstieg"), this);
    BUAuststieg->setObjectName(QStringLiteral("BUAuststieg"));

    auto *customerLabel = new QLabel(QStringLiteral("Kunde:"), this);
    customerLabel->setObjectName(QStringLiteral("laKunde"));
    customerLabel->setBuddy(txtknr);
    auto *infoLabel = new QLabel(QStringLiteral("Info-Text.:"), this);
    infoLabel->setObjectName(QStringLiteral("laInfotext"));
    infoLabel->setBuddy(infotext);
    nameFieldsByTheirLabels(this);

    auto *grid = new QGridLayout;
    grid->addWidget(customerLabel, 0, 0);
    auto *customer = new QHBoxLayout;
    customer->addWidget(txtknr, 1);
    customer->addWidget(BUSuch);
    grid->addLayout(customer, 0, 1);
    grid->addWidget(infoLabel, 1, 0);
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

    connect(txtknr, &QLineEdit::textChanged, this, &FMAuftrag::txtknr_Change);
    connect(BUSuch, &QPushButton::clicked, this, &FMAuftrag::BUSuch_Click);
    connect(BUSpeich, &QPushButton::clicked, this, &FMAuftrag::BUSpeich_Click);
    connect(BUAuststieg, &QPushButton::clicked, this, &FMAuftrag::BUAuststieg_Click);
}

FMAuftrag::~FMAuftrag() = default;

void FMAuftrag::txtknr_Change()
{
    BUSpeich->setEnabled(!txtknr->text().isEmpty());
}

void FMAuftrag::BUSuch_Click()
{
    chosenCustomer.clear();
    {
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
    showMessage(this, AppInfo::productName(), reply, MessageIcon::Information);
    hide();
}

void FMAuftrag::BUAuststieg_Click()
{
    hide();
}

void FMAuftrag::reject()
{
    BUAuststieg_Click();
}
