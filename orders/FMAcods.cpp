/*
 * Lets the user pick one article code from a server list and send it with the capture text to the
 * server. The constructor builds the combo box and the Speichern button, loads the list, and only
 * then wires the choice signals, so Speichern starts disabled and is enabled by the user's first
 * choice. Form_Load fills the list from the KV.ParACOD result set for the session company, and
 * each entry carries its code as item data. BUSpeich_Click sends the company, the capture text and
 * that code through TarvokMain::call, shows the reply and hides the dialog.
 */
#include "orders/FMAcods.h"

#include "orders/OrderCalls.h"
#include "platform/Accessibility.h"
#include "platform/DialogService.h"
#include "session/AppInfo.h"
#include "session/Connection.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TarvokMain.h"
#include "ui/NamedControls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

FMAcods::FMAcods(QWidget *owner, std::function<QString()> captureText)
    : QDialog(owner), m_captureText(std::move(captureText))
{
    setObjectName(QStringLiteral("FMAcods"));
    setWindowTitle(QStringLiteral("KORVEL - MDE-Gerät Artikelcode setzen"));

    createControls();
    layOut();
    connectHandlers();
    // Adding the first item to an empty QComboBox makes it current and emits currentIndexChanged;
    // because the choice handlers are not yet connected, that does not enable Speichern.
    Form_Load();
    // Connected after loading: filling the list is no choice of the user.
    connectChoiceHandlers();
}

void FMAcods::createControls()
{
    liacod = named<QComboBox>(this, "liacod");
    liacod->setMinimumContentsLength(30);
    liacod->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    laArtikelcode = namedLabel(this, "laArtikelcode", QStringLiteral("Artikelcode:"), liacod);
    BUSpeich = named<QPushButton>(this, "BUSpeich", QStringLiteral("Speichern"));
    BUSpeich->setDefault(true);
    BUSpeich->setEnabled(false);
    nameFieldsByTheirLabels(this);
}

void FMAcods::layOut()
{
    auto *row = new QHBoxLayout;
    row->addWidget(laArtikelcode);
    row->addWidget(liacod, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BUSpeich);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

void FMAcods::connectHandlers()
{
    connect(BUSpeich, &QPushButton::clicked, this, &FMAcods::BUSpeich_Click);
}

void FMAcods::connectChoiceHandlers()
{
    connect(liacod, &QComboBox::activated, this, &FMAcods::liacod_Click);
    connect(liacod, &QComboBox::currentIndexChanged, this, &FMAcods::liacod_Change);
}

FMAcods::~FMAcods() = default;

void FMAcods::Form_Load()
{
    ServerWork work(QStringLiteral("FMAcods.Form_Load Liste"));
    try {
        work.begin();
        liacod->clear();
        std::unique_ptr<ResultSet> result =
            work.connection().OpenResultSet(QStringLiteral("KV.ParACOD"), QStringLiteral("Liste"));
        result->Execute({session().SessionCompany});
        // Each row is shown as "code description", e.g. code 12 with text Obst shows "12 Obst";
        // the bare code is stored as item data of the row just added (count() - 1).
        while (result->Next()) {
            const QString code = result->GetData(1);
            liacod->addItem(code + QLatin1Char(' ') + result->GetData(2));
            liacod->setItemData(liacod->count() - 1, code);
        }
        CloseServerObject(result);
        work.end();
    } catch (const std::exception &caught) {
        // Rows added before the failure stay in the list, and the constructor still completes.
        work.fail(caught);
    }
    // No entry is chosen when the dialog opens.
    liacod->setCurrentIndex(-1);
}

// activated also fires when the user picks the entry that is already current, which
// currentIndexChanged does not report; nothing here disables Speichern again.
void FMAcods::liacod_Click()
{
    if (liacod->currentIndex() >= 0)
        BUSpeich->setEnabled(true);
}

// Reached for any index change after loading, also by keyboard; index -1 leaves the button as it
// is.
void FMAcods::liacod_Change()
{
    if (liacod->currentIndex() >= 0)
        BUSpeich->setEnabled(true);
}

void FMAcods::BUSpeich_Click()
{
    // With no entry chosen, requireChoice returns false and nothing is sent to the server.
    if (!requireChoice(this, liacod, QStringLiteral("Bitte wählen Sie einen Artikelcode aus.")))
        return;
    QString reply;
    ServerWork work(QStringLiteral("FMAcods.BUSpeich_Click Artikelcode"));
    try {
        work.begin();
        reply = TarvokMain::call(
            QStringLiteral("Artikelcode"),
            {session().SessionCompany, m_captureText ? m_captureText() : QString(), chosenCode(liacod)});
        work.end();
    } catch (const std::exception &caught) {
        // After a failure the dialog stays open with its choice, and no reply box is shown.
        work.fail(caught);
        return;
    }
    showMessage(this, AppInfo::productName(), reply, MessageIcon::Information);
    hide();
}
