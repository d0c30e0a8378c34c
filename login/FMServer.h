#pragma once

#include <QDialog>
#include <QString>

class QAction;
class QFormLayout;
class QGroupBox;
class QHBoxLayout;
class QLineEdit;
class QMenu;
class QPoint;
class QPushButton;
class QTimer;
class QTreeWidget;

// The server list: the server entries known to the server, the connection data of
// the chosen one (the program's current connection data, kept in
// session().serverFields), storing it as this workstation's default, and
// correcting an entry on the server. Hidden, not destroyed, when the user leaves it.
class FMServer : public QDialog
{
    Q_OBJECT

public:
    explicit FMServer(QWidget *parent = nullptr);
    ~FMServer() override;

    // Id of the entry the fields show; 255: none chosen.
    int CurrentId() const;

    // Reads the list once per run, before the first show.
    void ensureLoaded();
    bool isLoaded() const { return m_loaded; }

    // session().serverFields into the text boxes.
    void showFields();
    // The five connection fields, in the order they are locked and unlocked.
    QList<QLineEdit *> connectionFields() const;
    bool fieldsLocked() const;

    void Form_Load();
    void ctList_Click();
    void ctList_MouseDown(const QPoint &position);
    void mRechts_Click(int index);
    void Sichern();
    void BUEdit_Click();
    void Lock_Timer();
    void ArchivLock_Timer();

    // The row text of an entry: id, ";", name.
    static QString rowText(const QString &id, const QString &name);

private:
    // The controls, found by these object names from outside (tests, automation).
    QTreeWidget *ctList = nullptr; // columns "Nr" and "Name"
    QLineEdit *BSERVERIP = nullptr;
    QLineEdit *BPORT = nullptr;
    QLineEdit *BFIRMA = nullptr;
    QLineEdit *BFIL = nullptr;
    QLineEdit *BNAMESPACE = nullptr;
    QLineEdit *BWJ = nullptr;
    QPushButton *BUEdit = nullptr; // checkable: checked while the fields are being edited
    QPushButton *BUZurueck = nullptr;
    QMenu *HRechts = nullptr;
    QAction *mRechts = nullptr; // "Eintrag als Standard", index 0
    QTimer *Lock = nullptr;
    QTimer *ArchivLock = nullptr;

    QGroupBox *createList();
    void createMenu();
    QFormLayout *createFields();
    QHBoxLayout *createButtons();
    void layOut(QGroupBox *listBox, QFormLayout *form, QHBoxLayout *buttons);
    void createTimers();
    void connectHandlers();

    void setFieldsLocked(bool locked);
    // Selects the row of CurrentId's entry, or none when no entry is loaded.
    void highlightCurrentEntry();
    // A German message for the first connection field that cannot be used; the
    // field gets the focus. Empty when all are fine.
    QString checkFields();
    void saveToServer();

    bool m_loaded = false;
};
