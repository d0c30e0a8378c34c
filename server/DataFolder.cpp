/*
 * Guards a server's data folder. DataLock holds an exclusive flock on a file inside the folder for
 * as long as the object lives. It also writes the holder's role and process id there, so a refused
 * second process can name the holder. tryLock calls DataFolder::create first. checkOwner compares
 * the folder's owner with the effective user, and tightenModes narrows folders and data files to
 * owner-only modes, reporting each change it made.
 */
#include "server/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString userName(uid_t uid)
{
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

// Owner only, if it was more.
bool restrict(const QString &path, mode_t wanted, QStringList *changed)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    // lstat, not stat, so a symlink is left alone instead of its target being changed. A missing
    // path, or a mode with no group or other bits, also returns false. Example: 0644 has 044 there
    // and becomes wanted, while 0600 stays as it is.
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0)
        return false;
    if (::chmod(native.constData(), wanted) != 0)
        return false;
    changed->append(
        QStringLiteral("%1 auf %2").arg(path, QString::number(wanted, 8).prepend(QLatin1Char('0'))));
    return true;
}

} // namespace

DataLock::~DataLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // frees the flock
}

QString DataLock::filePath(const QString &dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("korvel-server.lock"));
}

bool DataLock::tryLock(const QString &dataDir, const QString &role, QString *error)
{
    if (m_fd >= 0)
        return true;
    if (!DataFolder::create(dataDir, error))
        return false;
    const QString path = filePath(dataDir);
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail if the lock path is a symlink. O_CLOEXEC keeps the
    // descriptor, and so the lock, out of programs this process executes.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = QStringLiteral("%1 lässt sich nicht öffnen: %2").arg(path, systemError());
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved because pread and close below may change it before the message is built.
        const int why = errno;
        char buffer[256] = {};
        // The holder's text is read before the descriptor is closed, at most 255 bytes so the
        // zeroed buffer stays NUL-terminated.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        ::close(fd);
        if (why != EWOULDBLOCK) {
            errno = why;
            *error = QStringLiteral("%1 lässt sich nicht sperren: %2").arg(path, systemError());
            return false;
        }
        const QString holder =
            n > 0 ? QString::fromUtf8(buffer, n).trimmed() : QStringLiteral("ein anderer Prozess");
        *error =
            QStringLiteral("Das Datenverzeichnis %1 ist in Gebrauch (%2); ein zweiter Server auf denselben "
                           "Daten würde sie beschädigen.")
                .arg(dataDir, holder);
        return false;
    }
    // Who holds it, for the message of the next one.
    const QByteArray text = QStringLiteral("%1, Prozess %2\n").arg(role).arg(::getpid()).toUtf8();
    // Truncated first so a shorter line does not leave the tail of an older, longer one. A failed
    // write still leaves the lock held and returns true.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.constData(), size_t(text.size()), 0);
    }
    // The descriptor stays open in m_fd, because closing it would release the lock.
    m_fd = fd;
    return true;
}

namespace DataFolder {

bool create(const QString &dataDir, QString *error)
{
    const QFileInfo info(dataDir);
    // An existing folder is accepted as it is; only tightenModes narrows its mode.
    if (info.isDir())
        return true;
    if (info.exists()) {
        *error = QStringLiteral("%1 ist kein Verzeichnis.").arg(dataDir);
        return false;
    }
    // mkpath honours the umask; the folder itself is made 0700 whatever it is.
    if (!QDir().mkpath(dataDir) || ::chmod(QFile::encodeName(dataDir).constData(), 0700) != 0) {
        *error = QStringLiteral("Das Datenverzeichnis %1 lässt sich nicht anlegen: %2")
                     .arg(dataDir, systemError());
        return false;
    }
    return true;
}

bool checkOwner(const QString &dataDir, QString *error)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(dataDir).constData(), &st) != 0)
        return true; // made by us in a moment
    if (st.st_uid == ::geteuid())
        return true;
    const QString owner = userName(st.st_uid);
    *error = QStringLiteral("Das Datenverzeichnis %1 gehört dem Benutzer %2, nicht %3. Als dieser Benutzer "
                            "aufrufen, damit jede neue Datei ihm gehört: sudo -u %2 korvel-server …")
                 .arg(dataDir, owner, userName(::geteuid()));
    return false;
}

QStringList tightenModes(const QString &dataDir)
{
    QStringList changed;
    // The return values are ignored: a path that is missing, a symlink or already narrow is simply
    // not listed.
    restrict(dataDir, 0700, &changed);
    const QDir data(dataDir);
    restrict(data.filePath(QStringLiteral("namespaces")), 0700, &changed);
    QStringList files;
    for (const QString &name : data.entryList({QStringLiteral("audit.db*"), QStringLiteral("server.key"),
                                               QStringLiteral("korvel-server.lock")},
                                              QDir::Files))
        files.append(data.filePath(name));
    const QDir namespaces(data.filePath(QStringLiteral("namespaces")));
    for (const QString &name : namespaces.entryList({QStringLiteral("*.db*")}, QDir::Files))
        files.append(namespaces.filePath(name));
    for (const QString &file : files)
        restrict(file, 0600, &changed);
    return changed;
}

} // namespace DataFolder
