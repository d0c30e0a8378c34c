#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The device transfer settings: the transfer program's command line and the path of
// the file it writes. Nothing is validated; the next transfer reads the values afresh.
class FMParam : public QDialog
{
    Q_OBJECT

public:
    // Loads the stored values (Form_Load) before it returns.
    explicit FMParam(QWidget *owner);

    // Fills the fields from the store; an absent setting gives an empty field.
    void Form_Load();
    // Stores both fields exactly as typed, then hides the dialog.
    void BUSpeich_Click();
    // Hides the dialog without storing anything.
    void BUAusst_Click();

private:
    // The controls, found by these object names from outside (tests, automation).
    QLabel *laStart = nullptr;
    QLineEdit *txtstart = nullptr;
    QLabel *laDaten = nullptr;
    QLineEdit *txtdaten = nullptr;
    QPushButton *BUSpeich = nullptr;
    QPushButton *BUAusst = nullptr;

    void createControls();
    void layOut();
    void connectHandlers();
};
