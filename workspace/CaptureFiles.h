#pragma once

#include <QString>

#include <functional>

class QMimeData;
class QWidget;

// The capture text's files: "von Datei lesen", "in Datei Speichern" and a file dropped
// on the window. A loaded file is read as UTF-8 when it is valid UTF-8, else as
// Windows-1252, up to a size limit; a saved one is written in Windows-1252 with CR LF,
// and a character that code page cannot hold writes nothing. Every problem is said in
// a box over the window, and the capture text stays as it was.
class CaptureFiles
{
public:
    // window: owner of the boxes and file dialogs; the two functions read and set the
    // capture text (CR LF).
    CaptureFiles(QWidget *window, std::function<QString()> captureText,
                 std::function<void(const QString &)> setCaptureText);

    // Asks for a file and loads it; nothing when the user cancels.
    void open();
    // Asks for a file and writes the capture text to it; nothing when the user cancels.
    void save();
    // Loads path into the capture text; false when a problem was said instead.
    bool load(const QString &path);
    // Loads a dropped file; the dialogs propose it from then on.
    void loadDropped(const QString &path);

    // The capture file a drag brings: exactly one local .csv or .txt file; empty for
    // anything else.
    static QString droppedFile(const QMimeData *mime);

private:
    QString loadProblem(const QString &path);

    QWidget *m_window;
    std::function<QString()> m_captureText;
    std::function<void(const QString &)> m_setCaptureText;
    // The file name both file dialogs propose: the one last chosen in either.
    QString m_lastFileName;
};
