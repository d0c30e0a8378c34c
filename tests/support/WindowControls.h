/*
 * Lets tests reach each program window's controls by object name: controlNamed looks one control
 * up, and each Controls struct looks up all controls of one window in its constructor and keeps
 * plain pointers to them. Free functions such as ui, loginUi and serverListUi build such a struct
 * for a given window, so every call repeats all its lookups. typeText then drives a found widget
 * with key events, characters outside ASCII included.
 */
#pragma once

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

// Tests reach a window's controls as a user's automation does: by the object names
// the window gives them. A control that is not found ends the run at once; it was
// renamed, which is no behaviour to assert.
template <class T> T *controlNamed(const QObject &window, const char *name)
{
    // findChild searches all descendants by default, so a control nested in layouts or group boxes
    // is still found; the name is read as UTF-8 so that a name with an umlaut such as "BUZurück"
    // matches.
    T *found = window.findChild<T *>(QString::fromUtf8(name));
    // qFatal ends the whole process rather than failing one test, so no later test of the run
    // executes.
    if (!found)
        qFatal("%s has no %s named %s", qPrintable(window.objectName()), T::staticMetaObject.className(),
               name);
    return found;
}

// The controls of the main window FMStart.
struct FMStartControls
{
    // Every member is looked up here, so building the struct ends the run if any single control is
    // missing, even when a test uses only one of them.
    explicit FMStartControls(const QObject &w)
        : Text1(controlNamed<QPlainTextEdit>(w, "Text1")), BULesen(controlNamed<QPushButton>(w, "BULesen")),
          BUDatei(controlNamed<QPushButton>(w, "BUDatei")),
          BUSpeich(controlNamed<QPushButton>(w, "BUSpeich")),
          BUArtikel(controlNamed<QPushButton>(w, "BUArtikel")),
          BURegal(controlNamed<QPushButton>(w, "BURegal")),
          BUBestell(controlNamed<QPushButton>(w, "BUBestell")),
          BUAuftrag(controlNamed<QPushButton>(w, "BUAuftrag")), BUAkt(controlNamed<QPushButton>(w, "BUAkt")),
          BUDeakt(controlNamed<QPushButton>(w, "BUDeakt")),
          BUAktivKennzeichen(controlNamed<QPushButton>(w, "BUAktivKennzeichen")),
          BU_REGPL(controlNamed<QPushButton>(w, "BU_REGPL")),
          BU_ACOD(controlNamed<QPushButton>(w, "BU_ACOD")),
          BUVozoDuzoz(controlNamed<QPushButton>(w, "BUVozoDuzoz")),
          BUTest(controlNamed<QPushButton>(w, "BUTest")),
          BUAusstieg(controlNamed<QPushButton>(w, "BUAusstieg")),
          la_drucker(controlNamed<QLabel>(w, "la_drucker")),
          li_drucker(controlNamed<QComboBox>(w, "li_drucker")), Label1(controlNamed<QLabel>(w, "Label1")),
          li_art(controlNamed<QComboBox>(w, "li_art")), Timer1(controlNamed<QTimer>(w, "Timer1")),
          mLogin(controlNamed<QAction>(w, "mLogin")),
          mProgrammverlauf(controlNamed<QAction>(w, "mProgrammverlauf")),
          Beenden(controlNamed<QAction>(w, "Beenden")), HilfeUeber(controlNamed<QAction>(w, "HilfeUeber")),
          m_param(controlNamed<QAction>(w, "m_param")),
          mWiederherstellen(controlNamed<QAction>(w, "mWiederherstellen"))
    {
    }

    // Pointers into the window, which owns the controls; they stay valid only while the window and
    // its children exist.
    QPlainTextEdit *Text1;
    QPushButton *BULesen;
    QPushButton *BUDatei;
    QPushButton *BUSpeich;
    QPushButton *BUArtikel;
    QPushButton *BURegal;
    QPushButton *BUBestell;
    QPushButton *BUAuftrag;
    QPushButton *BUAkt;
    QPushButton *BUDeakt;
    QPushButton *BUAktivKennzeichen;
    QPushButton *BU_REGPL;
    QPushButton *BU_ACOD;
    QPushButton *BUVozoDuzoz;
    QPushButton *BUTest;
    QPushButton *BUAusstieg;
    QLabel *la_drucker;
    QComboBox *li_drucker;
    QLabel *Label1;
    QComboBox *li_art;
    // Timers and actions are QObject children too, so controlNamed finds them the same way it
    // finds widgets.
    QTimer *Timer1;
    QAction *mLogin;
    QAction *mProgrammverlauf;
    QAction *Beenden;
    QAction *HilfeUeber;
    QAction *m_param;
    QAction *mWiederherstellen;
};

// Each call builds a new struct with fresh lookups; a test may keep the result instead, for as
// long as the window lives.
inline FMStartControls ui(const QObject &window)
{
    return FMStartControls(window);
}

// The controls of the server list FMServer.
struct FMServerControls
{
    explicit FMServerControls(const QObject &w)
        : ctList(controlNamed<QTreeWidget>(w, "ctList")), BSERVERIP(controlNamed<QLineEdit>(w, "BSERVERIP")),
          BPORT(controlNamed<QLineEdit>(w, "BPORT")), BFIRMA(controlNamed<QLineEdit>(w, "BFIRMA")),
          BFIL(controlNamed<QLineEdit>(w, "BFIL")), BNAMESPACE(controlNamed<QLineEdit>(w, "BNAMESPACE")),
          BWJ(controlNamed<QLineEdit>(w, "BWJ")), BUEdit(controlNamed<QPushButton>(w, "BUEdit")),
          BUZurueck(controlNamed<QPushButton>(w, "BUZurück")), HRechts(controlNamed<QMenu>(w, "HRechts")),
          mRechts(controlNamed<QAction>(w, "mRechts")), Lock(controlNamed<QTimer>(w, "Lock")),
          ArchivLock(controlNamed<QTimer>(w, "ArchivLock"))
    {
    }

    QTreeWidget *ctList;
    QLineEdit *BSERVERIP;
    QLineEdit *BPORT;
    QLineEdit *BFIRMA;
    QLineEdit *BFIL;
    QLineEdit *BNAMESPACE;
    QLineEdit *BWJ;
    QPushButton *BUEdit;
    // Looked up under the name "BUZurück"; only the member name spells the umlaut out.
    QPushButton *BUZurueck;
    QMenu *HRechts;
    QAction *mRechts;
    QTimer *Lock;
    QTimer *ArchivLock;
};

inline FMServerControls serverListUi(const QObject &window)
{
    return FMServerControls(window);
}

// The controls of the login dialog FMPass.
struct FMPassControls
{
    // typePassword and logIn of the login fixture reach BPASSWORT and BUSpeich through this
    // struct, building it anew for each access.
    explicit FMPassControls(const QObject &w)
        : laStandort(controlNamed<QLabel>(w, "laStandort")),
          co_standort(controlNamed<QComboBox>(w, "co_standort")),
          laPasswort(controlNamed<QLabel>(w, "laPasswort")),
          BPASSWORT(controlNamed<QLineEdit>(w, "BPASSWORT")), laUser(controlNamed<QLabel>(w, "laUser")),
          BUSER(controlNamed<QLineEdit>(w, "BUSER")), BUSpeich(controlNamed<QPushButton>(w, "BUSpeich")),
          cmdServer(controlNamed<QPushButton>(w, "cmdServer")),
          BUAusst(controlNamed<QPushButton>(w, "BUAusst"))
    {
    }

    QLabel *laStandort;
    QComboBox *co_standort;
    QLabel *laPasswort;
    QLineEdit *BPASSWORT;
    QLabel *laUser;
    QLineEdit *BUSER;
    QPushButton *BUSpeich;
    QPushButton *cmdServer;
    QPushButton *BUAusst;
};

inline FMPassControls loginUi(const QObject &window)
{
    return FMPassControls(window);
}

// The controls of the purchase order FMBestell.
struct FMBestellControls
{
    // Names such as BUSuch, BUSpeich and BUAuststieg recur in several windows; each struct
    // searches only the window it is given, so they never collide.
    explicit FMBestellControls(const QObject &w)
        : txtlnr(controlNamed<QLineEdit>(w, "txtlnr")), BUSuch(controlNamed<QPushButton>(w, "BUSuch")),
          libart(controlNamed<QComboBox>(w, "libart")), lilart(controlNamed<QComboBox>(w, "lilart")),
          libew(controlNamed<QComboBox>(w, "libew")), BUSpeich(controlNamed<QPushButton>(w, "BUSpeich")),
          BUAuststieg(controlNamed<QPushButton>(w, "BUAuststieg"))
    {
    }

    QLineEdit *txtlnr;
    QPushButton *BUSuch;
    QComboBox *libart;
    QComboBox *lilart;
    QComboBox *libew;
    QPushButton *BUSpeich;
    QPushButton *BUAuststieg;
};

inline FMBestellControls purchaseOrderUi(const QObject &window)
{
    return FMBestellControls(window);
}

// The controls of the customer order FMAuftrag.
struct FMAuftragControls
{
    explicit FMAuftragControls(const QObject &w)
        : txtknr(controlNamed<QLineEdit>(w, "txtknr")), BUSuch(controlNamed<QPushButton>(w, "BUSuch")),
          infotext(controlNamed<QLineEdit>(w, "infotext")),
          BUSpeich(controlNamed<QPushButton>(w, "BUSpeich")),
          BUAuststieg(controlNamed<QPushButton>(w, "BUAuststieg"))
    {
    }

    QLineEdit *txtknr;
    QPushButton *BUSuch;
    QLineEdit *infotext;
    QPushButton *BUSpeich;
    QPushButton *BUAuststieg;
};

inline FMAuftragControls customerOrderUi(const QObject &window)
{
    return FMAuftragControls(window);
}

// The controls of the article code dialog FMAcods.
struct FMAcodsControls
{
    explicit FMAcodsControls(const QObject &w)
        : liacod(controlNamed<QComboBox>(w, "liacod")), BUSpeich(controlNamed<QPushButton>(w, "BUSpeich"))
    {
    }

    QComboBox *liacod;
    QPushButton *BUSpeich;
};

inline FMAcodsControls articleCodeUi(const QObject &window)
{
    return FMAcodsControls(window);
}

// The controls the supplier and customer searches FMLnrsu and FMKnrsu share (their
// criteria differ: SSKTOK, or SKGRP and PLZ; the list is the window's list()).
struct SearchControls
{
    // Holds only the two controls both search windows have, so the struct can be built on either;
    // each window's own criteria fields are not looked up.
    explicit SearchControls(const QObject &w)
        : SKBEZ(controlNamed<QLineEdit>(w, "SKBEZ")), BUSuch(controlNamed<QPushButton>(w, "BUSuch"))
    {
    }

    QLineEdit *SKBEZ;
    QPushButton *BUSuch;
};

inline SearchControls searchUi(const QObject &window)
{
    return SearchControls(window);
}

// The controls of the device settings FMParam.
struct FMParamControls
{
    explicit FMParamControls(const QObject &w)
        : laStart(controlNamed<QLabel>(w, "laStart")), txtstart(controlNamed<QLineEdit>(w, "txtstart")),
          laDaten(controlNamed<QLabel>(w, "laDaten")), txtdaten(controlNamed<QLineEdit>(w, "txtdaten")),
          BUSpeich(controlNamed<QPushButton>(w, "BUSpeich")), BUAusst(controlNamed<QPushButton>(w, "BUAusst"))
    {
    }

    QLabel *laStart;
    QLineEdit *txtstart;
    QLabel *laDaten;
    QLineEdit *txtdaten;
    QPushButton *BUSpeich;
    QPushButton *BUAusst;
};

// Like the other builders, this requires every listed control, the labels included, to exist in
// the window.
inline FMParamControls settingsUi(const QObject &window)
{
    return FMParamControls(window);
}

// The controls of the question dialog frmFrage.
struct frmFrageControls
{
    // The window must contain both the text field and the combo box for the answer, or building
    // the struct ends the run.
    explicit frmFrageControls(const QObject &w)
        : lblFrage(controlNamed<QLabel>(w, "lblFrage")), txtAntwort(controlNamed<QLineEdit>(w, "txtAntwort")),
          cmbAntwort(controlNamed<QComboBox>(w, "cmbAntwort")),
          OKButton(controlNamed<QPushButton>(w, "OKButton")),
          CancelButton(controlNamed<QPushButton>(w, "CancelButton"))
    {
    }

    QLabel *lblFrage;
    QLineEdit *txtAntwort;
    QComboBox *cmbAntwort;
    QPushButton *OKButton;
    QPushButton *CancelButton;
};

inline frmFrageControls questionUi(const QObject &window)
{
    return frmFrageControls(window);
}

// The controls of the about box frmAbout.
struct frmAboutControls
{
    // lnkMail and lnkWeb are looked up as QLabel, so a window where they are some other widget
    // type ends the run.
    explicit frmAboutControls(const QObject &w)
        : lblTitle(controlNamed<QLabel>(w, "lblTitle")), lblProduct(controlNamed<QLabel>(w, "lblProduct")),
          lblRights(controlNamed<QLabel>(w, "lblRights")), lnkMail(controlNamed<QLabel>(w, "lnkMail")),
          lnkWeb(controlNamed<QLabel>(w, "lnkWeb")), cmdOK(controlNamed<QPushButton>(w, "cmdOK")),
          cmdSysInfo(controlNamed<QPushButton>(w, "cmdSysInfo"))
    {
    }

    QLabel *lblTitle;
    QLabel *lblProduct;
    QLabel *lblRights;
    QLabel *lnkMail;
    QLabel *lnkWeb;
    QPushButton *cmdOK;
    QPushButton *cmdSysInfo;
};

inline frmAboutControls aboutUi(const QObject &window)
{
    return frmAboutControls(window);
}

// Types text key by key as a user does: a line break as Return, ASCII as its key
// (QTest::keyClicks stops at the first character outside ASCII), anything else as
// the text of an unnamed key.
inline void typeText(QWidget *widget, const QString &text)
{
    // Iteration goes by UTF-16 unit, so a character outside the Basic Multilingual Plane is sent
    // as two separate key events; "Müller\n" gives clicks for M, an unnamed key with text ü, then
    // l, l, e, r and finally Return.
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            QTest::keyClick(widget, Qt::Key_Return);
        else if (c.unicode() < 128)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::KeyAction::Click, widget, Qt::Key_unknown, c, Qt::NoModifier);
    }
}
