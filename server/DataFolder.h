#pragma once

#include <QString>

// The data folder: who may use it and who may read it.
//
// One server per folder: a server holds DATA/korvel-server.lock (flock) while it
// runs, so a second one on the same folder ends with a message instead of writing
// beside it. The system frees the lock when the process ends, however it ends.
// Administration commands take it when it is free (then they may change the schema)
// and work beside a running server when it is not.
//
// Readable by the server's account only: the folder is 0700 and its files 0600
// (the server's umask is 077; what an older version left more open is closed at
// start).
class DataLock
{
public:
    DataLock() = default;
    ~DataLock();

    // Takes the lock of dataDir, creating the folder (0700) when needed. role says
    // who holds it ("Server", "korvel-server restore"), for the message another
    // one gets. False and the reason, naming the holder, when it is taken.
    bool tryLock(const QString &dataDir, const QString &role, QString *error);
    bool isLocked() const { return m_fd >= 0; }

    static QString filePath(const QString &dataDir);

    DataLock(const DataLock &) = delete;
    DataLock &operator=(const DataLock &) = delete;

private:
    int m_fd = -1;
};

namespace DataFolder {

// Creates the folder 0700 when it is missing. False and a reason when that fails.
bool create(const QString &dataDir, QString *error);

// A folder that belongs to another account is not ours to write to: root working in
// the service's folder would leave files the service cannot open. False and a
// message naming the owner and how to call the program as that user.
bool checkOwner(const QString &dataDir, QString *error);

// Closes what an older version left open: the folder to 0700, the databases, their
// logs and the key beside them to 0600. Answers what it changed, for the log.
QStringList tightenModes(const QString &dataDir);

} // namespace DataFolder
