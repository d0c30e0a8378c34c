#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// The customer order "KORVEL - MDE-Gerät Auftrag": customer and an information text;
// "Speichern" sends the capture text to Tarvok.Main Auftrag and shows the reply.
class FMAuftrag : public QDialog
{
    Q_OBJECT

public:
    // captureText: the main window's capture text with CR LF, read when saving.
    FMAuftrag(QWidget *owner, std::function<QString()> captureText);
    ~FMAuftrag() override;

    void txtknr_Change();
    void BUSuch_Click();
    void BUSpeich_Click();
    void BUAuststieg_Click();

public Q_SLOTS:
    // Esc and the close box leave like "Ausstieg".
    void reject() override;

private:
    // The controls, found by these object names from outside (tests, automation).
    QLabel *laKunde = nullptr;
    QLineEdit *txtknr = nullptr;
    QPushButton *BUSuch = nullptr;
    QLabel *laInfotext = nullptr;
    QLineEdit *infotext = nullptr;
    QPushButton *BUSpeich = nullptr;
    QPushButton *BUAuststieg = nullptr;

    void createFields();
    void createButtons();
    void layOut();
    void connectHandlers();

    std::function<QString()> m_captureText;
};
