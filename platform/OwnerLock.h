#pragma once

#include <QString>

// A lock on a file that lasts while this process holds it, and not a moment longer:
// the system frees it when the process ends, however it ends (a crash, a kill, a
// power cut), so a lock never outlives its owner and needs no age or process-id
// guesswork.
class OwnerLock
{
public:
    explicit OwnerLock(const QString &path);
    ~OwnerLock();

    // Creates the file when needed. False when another holder has it.
    bool tryLock();
    // Frees the lock and removes the file.
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // Whether some holder (this process included) has the lock on this file now.
    static bool isHeld(const QString &path);

    OwnerLock(const OwnerLock &) = delete;
    OwnerLock &operator=(const OwnerLock &) = delete;

private:
    QString m_path;
    int m_fd = -1;
};
