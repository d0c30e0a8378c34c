/*
 * Builds the about box. The constructor creates the labels and buttons, lays them out, then
 * connects OK and Systeminfo; this order is needed because layOut and connectHandlers use the
 * pointers set by createTexts and createButtons. The texts come from ProductInfo and the
 * application version, and the mail and web labels open their targets through the desktop.
 * Systeminfo starts the program found by systemInfoProgram detached, or reports in a message box
 * that none is available.
 */
#include "workspace/frmAbout.h"

#include "platform/DialogService.h"
#include "platform/ProcessStart.h"
#include "platform/SettingsStore.h"
#include "ui/NamedControls.h"
#include "workspace/ProductInfo.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

QLabel *link(QWidget *parent, const char *name, const QString &target, const QString &text)
{
    // Only the shown text is HTML-escaped, so characters such as < appear as written; a click
    // opens the target with the desktop's handler.
    auto *label = named<QLabel>(parent, name,
                                QStringLiteral("<a href=\"%1\">%2</a>").arg(target, text.toHtmlEscaped()));
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(true);
    return label;
}

QLabel *picture(QWidget *parent, const char *name, const QPixmap &pixmap)
{
    auto *label = named<QLabel>(parent, name);
    label->setPixmap(pixmap);
    return label;
}

// The maker's mark: a plain wordmark, drawn rather than shipped as a file.
QPixmap makerPicture()
{
    // A transparent 64 by 24 pixmap, so only the drawn letters show on the dialog's background.
    QPixmap pixmap(64, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0x1f, 0x4e, 0x79));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(14);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("KORVEL"));
    return pixmap;
}

} // namespace

frmAbout::frmAbout(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("Info zu ") + ProductInfo::productName());

    createTexts();
    createButtons();
    layOut();
    connectHandlers();
}

void frmAbout::createTexts()
{
    lblTitle = named<QLabel>(this, "lblTitle", QStringLiteral("Korvel MDE-Verwaltung"));
    QFont titleFont = lblTitle->font();
    // The title is 1.4 times the default point size, for example 9 pt becomes 12.6 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);

    lblProduct = named<QLabel>(this, "lblProduct", QStringLiteral("Produktname"));
    lblVersion = named<QLabel>(this, "lblVersion",
                               ProductInfo::productName() + QStringLiteral(", Version ") +
                                   QCoreApplication::applicationVersion());
    lblRights = named<QLabel>(this, "lblRights",
                              QStringLiteral("© KORVEL Warenwirtschaft. Alle Rechte vorbehalten."));
    lnkMail = link(this, "lnkMail", QStringLiteral("mailto:") + ProductInfo::supportMail(),
                   ProductInfo::supportMail());
    lnkWeb = link(this, "lnkWeb", ProductInfo::webAddress(), ProductInfo::webAddress());
    // Scaled to the same 64 by 64 size as the drawn fallback.
    picIcon = picture(this, "picIcon", ProductInfo::icon().pixmap(64, 64));
    picMaker = picture(this, "picMaker", makerPicture());
}

void frmAbout::createButtons()
{
    cmdOK = named<QPushButton>(this, "cmdOK", QStringLiteral("OK"));
    cmdOK->setDefault(true);
    cmdSysInfo = named<QPushButton>(this, "cmdSysInfo", QStringLiteral("&Systeminfo..."));
}

void frmAbout::layOut()
{
    auto *texts = new QVBoxLayout;
    texts->addWidget(lblTitle);
    texts->addWidget(lblProduct);
    texts->addWidget(lblVersion);
    texts->addSpacing(8);
    texts->addWidget(lnkMail);
    texts->addWidget(lnkWeb);
    texts->addStretch(1);

    auto *top = new QHBoxLayout;
    top->addWidget(picIcon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);

    // Column 0 stretches and holds the maker's mark above the rights text; column 1 holds OK above
    // Systeminfo.
    auto *bottom = new QGridLayout;
    bottom->addWidget(picMaker, 0, 0, Qt::AlignLeft | Qt::AlignBottom);
    bottom->addWidget(lblRights, 1, 0, 1, 1);
    bottom->setColumnStretch(0, 1);
    bottom->addWidget(cmdOK, 0, 1);
    bottom->addWidget(cmdSysInfo, 1, 1);

    auto *outer = new QVBoxLayout(this);
    outer->addLayout(top);
    outer->addSpacing(12);
    outer->addLayout(bottom);
}

void frmAbout::connectHandlers()
{
    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);
}

void frmAbout::cmdOK_Click()
{
    accept();
}

void frmAbout::cmdSysInfo_Click()
{
    // Static, so it can also be started without this dialog; the parent only owns the error box.
    StartSysInfo(this);
}

QString frmAbout::systemInfoProgram()
{
    const QString configured = SettingsStore::read(QStringLiteral("MDEGeraet"), QStringLiteral("Parameter"),
                                                   QStringLiteral("Systeminfo"));
    // A whitespace-only setting counts as unset, but a set value is returned untrimmed.
    if (!configured.trimmed().isEmpty())
        return configured;
    static const char *const known[] = {"hardinfo", "kinfocenter", "gnome-system-monitor",
                                        "xfce4-taskmanager", "lxtask"};
    // The first name in this list found on PATH wins.
    for (const char *name : known) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

void frmAbout::StartSysInfo(QWidget *parent)
{
    const QString program = systemInfoProgram();
    // An empty program and a failed start both lead to the same message.
    if (program.isEmpty() || !ProcessStart::startDetached(program)) {
        showMessage(parent, ProductInfo::applicationTitle(),
                    QStringLiteral("Systeminformationen sind momentan nicht verfügbar"));
    }
}
