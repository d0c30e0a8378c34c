#pragma once

#include "platform/CacheFactory.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The user's details read at login.
struct UserRecord
{
    QString BERGRP; // permission group
    QString PNAME;  // the person's name, display form
    QString PNR;    // personnel number
    QString DW;     // phone extension
    QString ABTNR;  // department number
    QString ABTBEZ; // department name, display form
    QString HAbtNr; // main department number
    QString Fax;
    QString EMail;
};

// The fields of the server list: the program's current connection data. The
// window shows them; the session reads and writes them here.
struct ServerFields
{
    QString BFIRMA = QStringLiteral("1");
    QString BFIL = QStringLiteral("0");
    QString BSERVERIP;
    QString BPORT = QStringLiteral("1973");
    QString BNAMESPACE = QStringLiteral("KORVEL");
    QString BWJ = QStringLiteral("0");
    int CurrentId = 255; // id of the entry shown; 255: none chosen
};

// One set per program run.
struct SessionValues
{
    static QString defaultServerAddress();

    QString SessionCompany = QStringLiteral("1");
    QString SessionBranch = QStringLiteral("0");
    QString SessionLocation;
    QString SessionDefaultLocation;
    QString SessionUser;
    QString SessionPassword;
    QString SessionUserDisplay;
    UserRecord SessionUserRecord;
    QString SessionServerAddress = defaultServerAddress();
    QString SessionPort = QStringLiteral("1973");
    QString SessionNamespace = QStringLiteral("KORVEL");
    QString SessionConnectionString;
    QString SessionServerEntry;
    QString SessionWJ;
    QString SessionCommandLine;
    bool commandLineTaken = false; // the program's command line was taken at the first login
    bool connectCancelled = false; // the last connect was stopped with "Abbrechen"
    // Connection data the user corrected in the server list after they could not be
    // used at all; they stand in for the stored ones until a login with them succeeds,
    // which stores them as the default.
    std::optional<ServerFields> correctedConnection;

    std::unique_ptr<CacheFactory> MainConnection;
    std::unique_ptr<CacheFactory> ArchiveConnection;
    int BusyCount = 0;

    ServerFields serverFields{QStringLiteral("1"), QStringLiteral("0"), defaultServerAddress()};

    // The pause between connect attempts (1000 hundredths); tests put their own
    // wait here to see each pause without spending it.
    std::function<void(int hundredths)> connectWait;

    // "cn_iptcp:" + address + "[" + port + "]:" + namespace
    QString connectionString() const;
    void buildConnectionString() { SessionConnectionString = connectionString(); }
};

SessionValues &session();
// A fresh set of values (tests; a new program run).
void resetSession();
