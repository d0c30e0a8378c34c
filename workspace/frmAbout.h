#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The information window of "Hilfe über ...".
class frmAbout : public QDialog
{
    Q_OBJECT

public:
    explicit frmAbout(QWidget *parent = nullptr);

    void cmdOK_Click();
    void cmdSysInfo_Click();

    // The system information program: the one named in the settings, else the first
    // of the usual ones found on PATH; empty when there is none.
    static QString systemInfoProgram();
    static void StartSysInfo(QWidget *parent);

private:
    // The controls, found by these object names from outside (tests, automation).
    QLabel *lblTitle = nullptr;
    QLabel *lblProduct = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *lblRights = nullptr;
    QLabel *lnkMail = nullptr;
    QLabel *lnkWeb = nullptr;
    QLabel *picIcon = nullptr;
    QLabel *picMaker = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdSysInfo = nullptr;

    void createTexts();
    void createButtons();
    void layOut();
    void connectHandlers();
};
