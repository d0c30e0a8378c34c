#include "workspace/frmProgrammverlauf.h"

#include "session/LoadedWindows.h"
#include "session/ProgramLog.h"
#include "ui/VelmStandard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QPointer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QPointer<frmProgrammverlauf> g_instance;

} // namespace

frmProgrammverlauf &frmProgrammverlauf::instance()
{
    if (!g_instance) {
        g_instance = new frmProgrammverlauf;
        // Widgets must go before the application object does.
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, g_instance.data(), &QObject::deleteLater);
    }
    return *g_instance;
}

void frmProgrammverlauf::showLog()
{
    frmProgrammverlauf &log = instance();
    if (log.windowState() & Qt::WindowMinimized)
        log.setWindowState(log.windowState() & ~Qt::WindowMinimized);
    log.show();
    log.raise();
    log.activateWindow();
}

frmProgrammverlauf::frmProgrammverlauf() : QWidget(nullptr, Qt::Window)
{
    setObjectName(QStringLiteral("frmProgrammverlauf"));
    setWindowTitle(QStringLiteral("Programmverlauf"));

    Verlauf = new QTreeWidget(this);
    Verlauf->setObjectName(QStringLiteral("Verlauf"));
    Verlauf->setColumnCount(3);
    Verlauf->setHeaderLabels(
        {QStringLiteral("Programmteil"), QStringLiteral("Text"), QStringLiteral("Parameter")});
    Verlauf->setRootIsDecorated(false);
    Verlauf->setUniformRowHeights(true);
    Verlauf->setAllColumnsShowFocus(true);
    Verlauf->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Verlauf->header()->setStretchLastSection(true);
    Verlauf->setColumnWidth(0, 220);
    Verlauf->setColumnWidth(1, 220);

    // The list always fills the whole window.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Verlauf);
    resize(720, 360);

    fillAll();
    connect(&ProgramLog::instance(), &ProgramLog::changed, this, &frmProgrammverlauf::rowsChanged);
    Verlauf->setAccessibleName(QStringLiteral("Programmverlauf"));

    Form_Load();
}

void frmProgrammverlauf::Form_Load()
{
    LoadedWindows::add(this, [this] { Form_Unload(); });
    getWindowPos(this);
}

bool frmProgrammverlauf::Form_QueryUnload(bool byUser)
{
    if (!byUser)
        return false;
    // The user only hides the log; its rows stay for the next look. The position is
    // kept now, because the program usually ends without unloading this window.
    setWindowPos(this);
    hide();
    return true;
}

void frmProgrammverlauf::Form_Unload()
{
    LoadedWindows::remove(this);
    setWindowPos(this);
}

void frmProgrammverlauf::closeEvent(QCloseEvent *event)
{
    // The close box arrives as a spontaneous event; close() from the program does not.
    if (Form_QueryUnload(event->spontaneous())) {
        event->ignore();
        return;
    }
    Form_Unload();
    event->accept();
}

QTreeWidgetItem *frmProgrammverlauf::makeItem(const QStringList &columns)
{
    // A text holding ";" has spread over the following columns; whatever is left
    // after the last column stays readable there instead of being dropped.
    QStringList texts = columns.mid(0, 2);
    if (columns.size() > 2)
        texts.append(columns.mid(2).join(QLatin1Char(';')));
    return new QTreeWidgetItem(texts);
}

void frmProgrammverlauf::fillAll()
{
    const ProgramLog &log = ProgramLog::instance();
    QList<QTreeWidgetItem *> items;
    items.reserve(log.rowCount());
    for (int i = 0; i < log.rowCount(); ++i)
        items.append(makeItem(log.row(i)));
    Verlauf->clear();
    Verlauf->addTopLevelItems(items);
}

void frmProgrammverlauf::rowsChanged()
{
    // One new row at the top and at most one dropped at the bottom: constant work per
    // entry, whether the window is shown or not.
    const ProgramLog &log = ProgramLog::instance();
    if (log.rowCount() == 0) {
        Verlauf->clear();
        return;
    }
    Verlauf->insertTopLevelItem(0, makeItem(log.row(0)));
    while (Verlauf->topLevelItemCount() > log.rowCount())
        delete Verlauf->takeTopLevelItem(Verlauf->topLevelItemCount() - 1);
    if (Verlauf->topLevelItemCount() != log.rowCount())
        fillAll();
}
