#pragma once

#include <QStringList>
#include <QWidget>

class QTreeWidget;
class QTreeWidgetItem;

// The program log window: a live view of ProgramLog, newest row first. It is created
// hidden on first use and stays loaded; closing it with the close box only hides it.
class frmProgrammverlauf : public QWidget
{
    Q_OBJECT

public:
    static frmProgrammverlauf &instance();
    // Shows the log (non-modal) and brings it to the front.
    static void showLog();

    void Form_Load();
    // True when the close was refused (the user's close box only hides the window).
    bool Form_QueryUnload(bool byUser);
    void Form_Unload();

    QTreeWidget *Verlauf = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    frmProgrammverlauf();

    void rowsChanged();
    void fillAll();
    static QTreeWidgetItem *makeItem(const QStringList &columns);
};
