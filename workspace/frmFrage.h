#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Asks the user one question. Create a fresh instance, call Setzen (which shows the
// dialog modally and returns once it is hidden), read Antwort, destroy the instance.
// A cancel (Abbrechen, Esc, close box) answers kAbbruch.
class frmFrage : public QDialog
{
    Q_OBJECT

public:
    static inline const QString kAbbruch = QStringLiteral("$$ABBRUCH$$");

    // Shown without owner; the parent is there for the rare caller that needs one.
    explicit frmFrage(QWidget *parent = nullptr);
    ~frmFrage() override;

    // offeredAnswers: "n|a1|...|an" (n = 0..255) shows a combo box with a1..an; an
    // empty text shows the free-text box. Password mode masks the input with "*" and
    // keeps the answer out of the program log.
    void Setzen(const QString &title, const QString &question, bool passwordMode,
                const QString &defaultAnswer, const QString &offeredAnswers);

    QString Antwort;

    void Form_Load();
    void Form_Activate();
    void OKButton_Click();
    void CancelButton_Click();
    // reason 0: the user's close box or system menu (refused, counts as cancel);
    // 1: the program. Returns true when the unload is refused.
    bool Form_QueryUnload(int reason);
    void Form_Unload();

    // The offered answers of "n|a1|...|an": n is clamped to 0..255 and to the fields
    // that follow; a count that is not a number offers nothing.
    static QStringList offeredAnswerList(const QString &offeredAnswers);

public Q_SLOTS:
    // Esc runs the cancel button.
    void reject() override;

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The controls, found by these object names from outside (tests, automation).
    QLabel *lblFrage = nullptr;
    QLineEdit *txtAntwort = nullptr;
    QComboBox *cmbAntwort = nullptr;
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;

    void createControls();
    void layOut();
    void connectHandlers();

    QString m_question;
    bool m_password = false;
    bool m_unloaded = false;
};
