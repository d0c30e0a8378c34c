#include "session/RecoveryFile.h"

#include "platform/OwnerLock.h"
#include "platform/TextFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

namespace {

// The lock beside a copy: "erfassung-123.txt" is held by "erfassung-123.lock".
QString lockPathOf(const QString &copyPath)
{
    QString path = copyPath;
    path.chop(4); // ".txt"
    return path + QStringLiteral(".lock");
}

struct OwnCopy
{
    QString folder;
    QString path;
    std::unique_ptr<OwnerLock> lock;
};

OwnCopy &ownCopy()
{
    static OwnCopy copy;
    return copy;
}

// Claims this client's copy in the current folder (tests switch folders).
const OwnCopy &claim()
{
    OwnCopy &own = ownCopy();
    const QString folder = RecoveryFile::folder();
    if (own.folder == folder && own.lock && own.lock->isLocked())
        return own;
    own.lock.reset();
    own.folder = folder;
    // The copies hold whatever was captured: the folder is the user's alone.
    if (QDir().mkpath(folder))
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString base =
        folder + QStringLiteral("/erfassung-") + QString::number(QCoreApplication::applicationPid());
    own.path = base + QStringLiteral(".txt");
    own.lock = std::make_unique<OwnerLock>(lockPathOf(own.path));
    own.lock->tryLock();
    // A copy under our process id was left by an earlier client that had the same id:
    // it stays restorable under another name.
    if (QFile::exists(own.path)) {
        QFile::rename(own.path, base + QLatin1Char('-') +
                                    QString::number(QDateTime::currentMSecsSinceEpoch()) +
                                    QStringLiteral(".txt"));
    }
    return own;
}

// A copy whose lock nobody holds belongs to no running client.
bool ownerIsGone(const QString &copyPath)
{
    const QString lockPath = lockPathOf(copyPath);
    if (OwnerLock::isHeld(lockPath))
        return false;
    QFile::remove(lockPath);
    return true;
}

QString textOf(const QString &path)
{
    const auto bytes = TextFile::readAll(path);
    return bytes ? QString::fromUtf8(*bytes) : QString();
}

} // namespace

QString RecoveryFile::folder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/korvel");
}

QString RecoveryFile::currentPath()
{
    return claim().path;
}

bool RecoveryFile::save(const QString &captureText)
{
    return TextFile::writePrivate(currentPath(), captureText.toUtf8());
}

QList<RecoveryFile::Copy> RecoveryFile::leftBehind()
{
    const QString own = currentPath();
    // Also the single copy ("erfassung.txt", "erfassung-vorher.txt") of earlier versions.
    const QFileInfoList files = QDir(folder()).entryInfoList({QStringLiteral("erfassung*.txt")}, QDir::Files);
    QList<Copy> copies;
    for (const QFileInfo &file : files) {
        const QString path = file.absoluteFilePath();
        if (path == QFileInfo(own).absoluteFilePath() || !ownerIsGone(path))
            continue;
        const QString text = textOf(path);
        if (text.trimmed().isEmpty()) {
            QFile::remove(path);
            continue;
        }
        copies.append(Copy{path, file.lastModified(), text});
    }
    std::stable_sort(copies.begin(), copies.end(),
                     [](const Copy &a, const Copy &b) { return a.saved > b.saved; });
    while (copies.size() > kKept)
        QFile::remove(copies.takeLast().path);
    return copies;
}

std::optional<QString> RecoveryFile::takeOver(const Copy &copy)
{
    // Renamed first: of two clients restoring the same copy only one gets it.
    const QString taken = currentPath() + QStringLiteral(".uebernommen");
    QFile::remove(taken);
    if (!QFile::rename(copy.path, taken))
        return std::nullopt;
    const QString text = textOf(taken);
    // Ours now: kept as this client's copy before the taken file goes.
    if (!save(text))
        return std::nullopt;
    QFile::remove(taken);
    return text;
}
