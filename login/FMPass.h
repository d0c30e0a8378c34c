#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The login dialog: location, password, the way to the server list, and the way
// out of the program. One instance lives for the whole run; it is hidden after a
// login, and any unload of it ends the program.
class FMPass : public QDialog
{
    Q_OBJECT

public:
    explicit FMPass(QWidget *parent = nullptr);
    ~FMPass() override;

    // True while no default server entry is stored: every activation asks for one.
    bool KeinDefaultEintrag = false;

    // The password box: all of it selected and focused, its text; the user box.
    void selectPassword();
    QString passwordText() const;
    void setUserField(const QString &user);

    // Reads the locations once per run, before the first show.
    void ensureLoaded();
    bool isLoaded() const { return m_loaded; }

    // The main window whose caption a repeated login rewrites.
    void setMainWindow(QWidget *window) { m_mainWindow = window; }
    QWidget *mainWindow() const { return m_mainWindow; }

    void Form_Load();
    void Form_Activate();
    void co_standort_Click(int index);
    void cmdServer_Click();
    void BUSpeich_Click();
    void BUAusst_Click();
    // reason 0: the user's close box; 1: the program.
    void Form_QueryUnload(int reason);
    void Form_Unload();
    // Part of the program end: stores the position, ends nothing itself.
    void unloadForEnd();

    // The workstation as the server knows it: CLIENTNAME (remote session), else
    // COMPUTERNAME, else the host name; lower case.
    static QString workstationName();
    // The caption after a repeated login: the part before the first "[", cut after
    // its last ":", then one blank and the name.
    static QString captionWithUser(const QString &caption, const QString &name);

public Q_SLOTS:
    // Esc would end the program through "Abbruch"; it does nothing here.
    void reject() override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The controls, found by these object names from outside (tests, automation).
    QLabel *laStandort = nullptr;
    QComboBox *co_standort = nullptr; // item data: the location code
    QLabel *laPasswort = nullptr;
    QLineEdit *BPASSWORT = nullptr;
    QLabel *laUser = nullptr;
    QLineEdit *BUSER = nullptr; // kept for older callers; never shown
    QPushButton *BUSpeich = nullptr;
    QPushButton *cmdServer = nullptr;
    QPushButton *BUAusst = nullptr;

    void createFields();
    void createButtons();
    void layOut();
    void connectHandlers();
    void fillLocations(const QString &list);

    bool m_loaded = false;
    bool m_unloaded = false;
    bool m_activatePending = false;
    bool m_inActivate = false;
    QPointer<QWidget> m_mainWindow;
};
