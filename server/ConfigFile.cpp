/*
 * Turns the configuration file into the same option list the command line gives. The file must
 * exist, be a regular file and be at most 64 KiB before it is read. Blank and '#' lines are
 * skipped, and reading stops at the first bad line with a message naming file and line.
 */
#include "server/ConfigFile.h"

#include <QFile>
#include <QFileInfo>

namespace ConfigFile {

namespace {

// Compared with the size QFileInfo reports, before any byte is read.
constexpr qint64 kMaxFileBytes = 64 * 1024;

} // namespace

// Built once, on the first call. This order is also the order the unknown-name message lists.
const QStringList &knownNames()
{
    static const QStringList names{
        QStringLiteral("data"),          QStringLiteral("key"),
        QStringLiteral("listen"),        QStringLiteral("tls-cert"),
        QStringLiteral("tls-key"),       QStringLiteral("tls-client-ca"),
        QStringLiteral("idle-timeout"),  QStringLiteral("max-connections"),
        QStringLiteral("label-folder"),  QStringLiteral("workers"),
        QStringLiteral("print-timeout"), QStringLiteral("stop-timeout"),
        QStringLiteral("database"),      QStringLiteral("database-password-file"),
    };
    return names;
}

std::optional<QStringList> read(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("Konfigurationsdatei %1 fehlt.").arg(path);
        return std::nullopt;
    }
    if (!info.isFile()) {
        *error = QStringLiteral("Konfigurationsdatei %1 ist keine Datei.").arg(path);
        return std::nullopt;
    }
    if (info.size() > kMaxFileBytes) {
        *error = QStringLiteral("Konfigurationsdatei %1 ist größer als 64 KiB.").arg(path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Konfigurationsdatei %1 ist nicht lesbar: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QStringList arguments;
    // Lines are split on '\n' only. trimmed() below also drops a trailing '\r'.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Lines count from 1 in messages. The lambda builds the location text only when an error
        // is reported.
        const auto where = [&]() { return QStringLiteral("%1, Zeile %2").arg(path).arg(i + 1); };
        // The first '=' splits, so a value may hold more: "database = host=db user=k" gives name
        // "database" and value "host=db user=k".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            *error = QStringLiteral("%1: erwartet NAME = WERT, gefunden „%2“.").arg(where(), line);
            return std::nullopt;
        }
        const QString name = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (!knownNames().contains(name)) {
            *error = QStringLiteral("%1: unbekannte Einstellung „%2“ (bekannt: %3).")
                         .arg(where(), name, knownNames().join(QStringLiteral(", ")));
            return std::nullopt;
        }
        if (value.isEmpty()) {
            *error = QStringLiteral("%1: „%2“ ohne Wert.").arg(where(), name);
            return std::nullopt;
        }
        arguments << QStringLiteral("--") + name << value;
    }
    return arguments;
}

} // namespace ConfigFile
