#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The purchase order "KORVEL - MDE-Gerät Bestellung": supplier, order type, delivery
// type and the valuation of negative lines; "Speichern" sends the capture text with
// these choices to Tarvok.Main Bestellung and shows the reply.
class FMBestell : public QDialog
{
    Q_OBJECT

public:
    // captureText: the main window's capture text with CR LF, read when saving.
    FMBestell(QWidget *owner, std::function<QString()> captureText);
    ~FMBestell() override;

    void Form_Load();
    void Form_Activate();
    void txtlnr_Change();
    void BUSuch_Click();
    void BUSpeich_Click();
    void BUAuststieg_Click();

public Q_SLOTS:
    // Esc and the close box leave like "Ausstieg".
    void reject() override;

protected:
    bool event(QEvent *event) override;

private:
    // The controls, found by these object names from outside (tests, automation).
    QLabel *laLieferant = nullptr;
    QLineEdit *txtlnr = nullptr;
    QPushButton *BUSuch = nullptr;
    QLabel *laBestellart = nullptr;
    QComboBox *libart = nullptr;
    QLabel *laLieferart = nullptr;
    QComboBox *lilart = nullptr;
    QLabel *laBewertung = nullptr;
    QComboBox *libew = nullptr;
    QPushButton *BUSpeich = nullptr;
    QPushButton *BUAuststieg = nullptr;

    void createFields();
    void createButtons();
    void layOut();
    void connectHandlers();

    std::function<QString()> m_captureText;
};
