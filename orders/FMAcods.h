#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;

// "KORVEL - MDE-Gerät Artikelcode setzen": one article code, chosen from the server's
// list, for all articles of the capture text (Tarvok.Main Artikelcode).
class FMAcods : public QDialog
{
    Q_OBJECT

public:
    // captureText: the main window's capture text with CR LF, read when saving.
    FMAcods(QWidget *owner, std::function<QString()> captureText);
    ~FMAcods() override;

    void Form_Load();
    // The two choice events of the list.
    void liacod_Click();
    void liacod_Change();
    void BUSpeich_Click();

private:
    // The controls, found by these object names from outside (tests, automation).
    QLabel *laArtikelcode = nullptr;
    QComboBox *liacod = nullptr;
    QPushButton *BUSpeich = nullptr;

    void createControls();
    void layOut();
    void connectHandlers();
    void connectChoiceHandlers();

    std::function<QString()> m_captureText;
};
