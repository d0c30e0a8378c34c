/*
 * Edits the two device transfer settings: the start command and the data file path. The
 * constructor builds the controls, lays them out, connects the buttons and then loads the stored
 * values, in that order. Only Speichern writes the store; both buttons end by hiding the dialog.
 */
#include "workspace/FMParam.h"

#include "platform/Accessibility.h"
#include "session/AppInfo.h"
#include "session/DeviceTransfer.h"
#include "ui/NamedControls.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FMParam::FMParam(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FMParam"));
    setWindowTitle(AppInfo::productName() + QStringLiteral(" Einstellungen"));

    // Controls must exist before the layout and the connections use them, and the fields before
    // Form_Load fills them.
    createControls();
    layOut();
    connectHandlers();
    Form_Load();
}

void FMParam::createControls()
{
    txtstart = named<QLineEdit>(this, "txtstart");
    // Gives the command field room for a long command line, and with it the whole dialog.
    txtstart->setMinimumWidth(420);
    laStart = namedLabel(this, "laStart", QStringLiteral("MDE-Startaufruf:"), txtstart);
    txtdaten = named<QLineEdit>(this, "txtdaten");
    laDaten = namedLabel(this, "laDaten", QStringLiteral("MDE-Datendatei:"), txtdaten);
    nameFieldsByTheirLabels(this);
    // Neither button is the default: Enter in a field must not store a half-typed path.
    BUSpeich = named<QPushButton>(this, "BUSpeich", QStringLiteral("Speichern"));
    BUAusst = named<QPushButton>(this, "BUAusst", QStringLiteral("Ausstieg"));
}

void FMParam::layOut()
{
    auto *fields = new QGridLayout;
    fields->addWidget(laStart, 0, 0);
    fields->addWidget(txtstart, 0, 1);
    fields->addWidget(laDaten, 1, 0);
    fields->addWidget(txtdaten, 1, 1);
    // Only the field column grows when the dialog is widened.
    fields->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BUSpeich);
    buttons->addWidget(BUAusst);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    // Keeps the buttons at the bottom when the dialog is made taller.
    layout->addStretch(1);
    layout->addLayout(buttons);
}

void FMParam::connectHandlers()
{
    connect(BUSpeich, &QPushButton::clicked, this, &FMParam::BUSpeich_Click);
    connect(BUAusst, &QPushButton::clicked, this, &FMParam::BUAusst_Click);
}

void FMParam::Form_Load()
{
    // Read afresh on each opening, so the fields show what the store holds now.
    const DeviceTransfer::Settings settings = DeviceTransfer::readSettings();
    txtstart->setText(settings.command);
    txtdaten->setText(settings.dataFile);
}

void FMParam::BUSpeich_Click()
{
    DeviceTransfer::writeSettings(DeviceTransfer::Settings{txtstart->text(), txtdaten->text()});
    hide();
}

void FMParam::BUAusst_Click()
{
    hide();
}
