#include "session/RecoveryFile.h"

#include "platform/TextFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

QString RecoveryFile::folder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/korvel");
}

QString RecoveryFile::currentPath()
{
    return folder() + QStringLiteral("/erfassung.txt");
}

QString RecoveryFile::previousPath()
{
    return folder() + QStringLiteral("/erfassung-vorher.txt");
}

std::optional<QString> RecoveryFile::previous()
{
    const auto bytes = TextFile::readAll(previousPath());
    if (!bytes)
        return std::nullopt;
    const QString text = QString::fromUtf8(*bytes);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> RecoveryFile::takePrevious()
{
    if (QFile::exists(currentPath())) {
        const auto bytes = TextFile::readAll(currentPath());
        // Only a copy that holds something replaces the one set aside before.
        if (bytes && !QString::fromUtf8(*bytes).trimmed().isEmpty()) {
            QFile::remove(previousPath());
            QFile::rename(currentPath(), previousPath());
        } else {
            QFile::remove(currentPath());
        }
    }
    return previous();
}

bool RecoveryFile::save(const QString &captureText)
{
    QDir().mkpath(folder());
    return TextFile::writeAll(currentPath(), captureText.toUtf8());
}
