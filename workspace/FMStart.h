#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>

class CaptureEdit;
class CaptureFiles;
class CaptureStatus;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QAction;
class QMimeData;
class QWidget;

// The capture workspace and start window of the program.
class FMStart : public QMainWindow
{
    Q_OBJECT

public:
    explicit FMStart(QWidget *parent = nullptr);
    ~FMStart() override;

    // The capture text with CR LF line ends; the editor itself keeps LF.
    QString captureText() const;
    void setCaptureText(const QString &text);

    // Start-up when the window loads (before it is shown).
    void Form_Load();

    // Handlers, named after their control and event.
    void Text1_Change();
    void Text1_KeyUp(int key);
    void BULesen_Click();
    void BUDatei_Click();
    void BUSpeich_Click();
    void BUAusstieg_Click();
    // The server actions on the capture text.
    void BUArtikel_Click();
    void BURegal_Click();
    void BUAkt_Click();
    void BUDeakt_Click();
    void BUVozoDuzoz_Click();
    void BU_REGPL_Click();
    void BUTest_Click();
    void BUAktivKennzeichen_Click();
    // What the label actions send: the current printer and the label type code.
    QString printerText() const;
    QString labelTypeCode() const;
    // The three dialog actions.
    void BUBestell_Click();
    void BUAuftrag_Click();
    void BU_ACOD_Click();
    void Beenden_Click();
    void HilfeUeber_Click();
    void m_param_Click();
    void mLogin_Click();
    void mProgrammverlauf_Click();
    void Timer1_Timer();
    void Form_Activate();
    void Form_Unload();
    // What the unload keeps when the program ends another way (Ende): the recovery
    // copy of the capture text, the connection closed; no beep, no end of its own.
    void unloadForEnd();

    // Loads a capture file as "von Datei lesen" does (also for a file dropped on the window).
    bool loadCaptureFile(const QString &path);
    // "Letzte Erfassung wiederherstellen": the capture text of the last run.
    void mWiederherstellen_Click();
    // The status line's figures as shown: lines, quantity sum, server.
    QString statusLinesText() const;
    QString statusQuantityText() const;
    QString statusServerText() const;
    void refreshServerState();

    bool isWaitingForDevice() const { return m_waitingForDevice; }

    QList<QPushButton *> actionButtons() const;

    // A server reply shown by Timer1 once the current handler has returned; the last
    // one stays readable.
    void showReplyLater(const QString &reply);
    QString pendingMessage() const { return PendingMessage; }

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The controls, found by these object names from outside (tests, automation).
    CaptureEdit *Text1 = nullptr;
    QPushButton *BULesen = nullptr;
    QPushButton *BUDatei = nullptr;
    QPushButton *BUSpeich = nullptr;
    QPushButton *BUArtikel = nullptr;
    QPushButton *BURegal = nullptr;
    QPushButton *BUBestell = nullptr;
    QPushButton *BUAuftrag = nullptr;
    QPushButton *BUAkt = nullptr;
    QPushButton *BUDeakt = nullptr;
    QPushButton *BUAktivKennzeichen = nullptr;
    QPushButton *BU_REGPL = nullptr;
    QPushButton *BU_ACOD = nullptr;
    QPushButton *BUVozoDuzoz = nullptr;
    QPushButton *BUTest = nullptr;
    QPushButton *BUAusstieg = nullptr;
    QLabel *la_drucker = nullptr;
    QComboBox *li_drucker = nullptr;
    QLabel *Label1 = nullptr;
    QComboBox *li_art = nullptr;
    QTimer *Timer1 = nullptr;
    QAction *mLogin = nullptr;
    QAction *mProgrammverlauf = nullptr;
    QAction *Beenden = nullptr;
    QAction *HilfeUeber = nullptr;
    QAction *m_param = nullptr;
    QAction *mWiederherstellen = nullptr;

    // A server reply waiting for Timer1.
    QString PendingMessage;

    struct ArticleAction;
    void runArticleAction(const ArticleAction &action);
    bool waitForDevice(const QString &signalFile);

    void buildUi();
    void createMenus();
    void createInputs(QWidget *central);
    void createButtons(QWidget *central);
    void layOut(QWidget *central);
    void createTimers();
    void connectHandlers();
    void setupFunctionKeys();
    void scheduleRecoverySave();
    QString acceptedDrop(const QMimeData *mime) const;

    std::unique_ptr<CaptureFiles> m_files;
    CaptureStatus *m_status = nullptr;
    QTimer *m_recoveryTimer = nullptr;
    bool m_waitingForDevice = false;
    bool m_unloading = false;
    // Focus on activation: at start, and when our own window (a dialog, a box) hands back.
    bool m_activatedOnce = false;
    bool m_leftForOwnWindow = false;
    QPointer<QWidget> m_about;
};
