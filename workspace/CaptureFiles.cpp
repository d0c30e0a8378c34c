/*
 * Loads capture files into the capture text and saves the text to them, reporting every failure in
 * a critical message box over the window. open() and loadDropped() remember the path and call
 * load(). load() shows a wait cursor around loadProblem() and shows any problem text it returns.
 * loadProblem() opens the file, bounds its size, decodes it and hands the text to the setter.
 * save() asks for a path, encodes the text with Capture::toSavedFile() and writes it with
 * TextFile::writeAll(). Both dialogs share m_lastFileName, so each proposes the file last chosen
 * in either.
 */
#include "workspace/CaptureFiles.h"

#include "platform/DialogService.h"
#include "platform/TextFile.h"
#include "session/AppInfo.h"
#include "session/Capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QScopeGuard>
#include <QUrl>
#include <QWidget>

namespace {

// The title of every message box these files show.
const QString kTitle = AppInfo::productName();
// Far beyond any capture (100,000 lines are about 2 MiB), small enough to load safely.
constexpr qint64 kMaxCaptureFileBytes = 64 * 1024 * 1024;
// Both the open and the save dialog offer this filter, CSV first.
const QString kFileFilter = QStringLiteral("*.csv (*.csv);;*.txt (*.txt);;*.* (*)");
// Added to each load failure: m_setCaptureText is only reached after every check has passed, so
// the text is still the old one.
const QString kUnchanged = QStringLiteral("\n\nDie Erfassung bleibt unverändert.");

QString unreadable(const QString &shown, const QFile &file)
{
    return QStringLiteral("Die Datei „%1“ konnte nicht gelesen werden.\n%2").arg(shown, file.errorString()) +
           kUnchanged;
}

QString tooLarge(const QString &shown, qint64 size, const QLocale &locale)
{
    return QStringLiteral("Die Datei „%1“ ist %2 groß und kann nicht geladen werden; "
                          "eine Erfassungsdatei darf höchstens %3 groß sein.")
               .arg(shown,
                    locale.formattedDataSize(size, 1) + QStringLiteral(" (") + locale.toString(size) +
                        QStringLiteral(" Bytes)"),
                    locale.formattedDataSize(kMaxCaptureFileBytes, 0)) +
           kUnchanged;
}

QString unsavable(const Capture::SaveProblem &problem, const QString &path)
{
    // The code is padded to four hex digits with zeros, so a character with code 0x3A9 shows as
    // "U+03A9".
    return QStringLiteral("Die Zeile %1 enthält das Zeichen „%2“ (U+%3), das in einer "
                          "Windows-1252-Datei nicht gespeichert werden kann.\n"
                          "Die Datei „%4“ wurde nicht geschrieben.")
        .arg(problem.line)
        .arg(problem.character)
        .arg(problem.character.unicode(), 4, 16, QLatin1Char('0'))
        .arg(QDir::toNativeSeparators(path));
}

} // namespace

CaptureFiles::CaptureFiles(QWidget *window, std::function<QString()> captureText,
                           std::function<void(const QString &)> setCaptureText)
    : m_window(window), m_captureText(std::move(captureText)), m_setCaptureText(std::move(setCaptureText))
{
}

void CaptureFiles::open()
{
    const std::optional<QString> path = DialogService::instance().openFile(
        m_window, FileRequest{QStringLiteral("Öffnen"), m_lastFileName, kFileFilter, QString()});
    // A cancelled dialog leaves everything as it was, including the proposed file name.
    if (!path || path->isEmpty())
        return;
    // The path is remembered before loading, so the next dialog proposes it even when the load
    // fails.
    m_lastFileName = *path;
    load(*path);
}

void CaptureFiles::loadDropped(const QString &path)
{
    m_lastFileName = path;
    load(path);
}

bool CaptureFiles::load(const QString &path)
{
    QString problem;
    {
        // Reading, decoding and showing a large file takes a while.
        DialogService::instance().setWaitCursor(true);
        // The guard restores the normal cursor however loadProblem ends, also when an exception
        // leaves it.
        const auto restore = qScopeGuard([] { DialogService::instance().setWaitCursor(false); });
        problem = loadProblem(path);
    }
    if (!problem.isEmpty()) {
        showMessage(m_window, kTitle, problem, MessageIcon::Critical);
        return false;
    }
    return true;
}

QString CaptureFiles::loadProblem(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(shown, file);
    // The stated size rejects a large regular file before anything is read; the capped read below
    // covers a size that is not stated or that grows.
    if (file.size() > kMaxCaptureFileBytes)
        return tooLarge(shown, file.size(), m_window->locale());
    // At most one byte beyond the limit: a device or a file that grows while we read
    // must not fill the memory either.
    const QByteArray bytes = file.read(kMaxCaptureFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return unreadable(shown, file);
    if (bytes.size() > kMaxCaptureFileBytes)
        return tooLarge(shown, bytes.size(), m_window->locale());
    // Running out of memory while decoding or setting the text becomes a message; any other
    // exception propagates.
    try {
        m_setCaptureText(Capture::fromLoadedFile(Capture::decodeLoadedFile(bytes)));
    } catch (const std::bad_alloc &) {
        return QStringLiteral("Für die Datei „%1“ reicht der Arbeitsspeicher nicht.").arg(shown) + kUnchanged;
    }
    return QString();
}

void CaptureFiles::save()
{
    const std::optional<QString> path = DialogService::instance().saveFile(
        m_window,
        FileRequest{QStringLiteral("Speichern unter"), m_lastFileName, kFileFilter, QStringLiteral("CSV")});
    if (!path || path->isEmpty())
        return;
    // Remembered before encoding, so after a failed save the dialog proposes the same file again.
    m_lastFileName = *path;

    QByteArray bytes;
    Capture::SaveProblem problem;
    // When a character cannot be encoded, nothing is written and any existing file keeps its
    // contents.
    if (!Capture::toSavedFile(m_captureText(), &bytes, &problem)) {
        showMessage(m_window, kTitle, unsavable(problem, *path), MessageIcon::Critical);
        return;
    }
    QString error;
    if (!TextFile::writeAll(*path, bytes, &error)) {
        showMessage(m_window, kTitle,
                    QStringLiteral("Die Datei „%1“ konnte nicht geschrieben werden.\n%2")
                        .arg(QDir::toNativeSeparators(*path), error),
                    MessageIcon::Critical);
    }
}

QString CaptureFiles::droppedFile(const QMimeData *mime)
{
    // Dragging two files gives an empty result, so the editor handles the drop itself.
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1)
        return QString();
    const QUrl url = mime->urls().constFirst();
    if (!url.isLocalFile())
        return QString();
    const QString file = url.toLocalFile();
    // The suffix is lowered first, so "Liste.CSV" counts as a capture file.
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix != QLatin1String("csv") && suffix != QLatin1String("txt"))
        return QString();
    return file;
}
