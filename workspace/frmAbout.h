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

    QLabel *lblTitle = nullptr;
    QLabel *lblProduct = nullptr;
    QLabel *lblRights = nullptr;
    QLabel *lnkMail = nullptr;
    QLabel *lnkWeb = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdSysInfo = nullptr;
};
