/*
 * Reads one password, either as a line from standard input or by prompting twice at the terminal
 * with echo off and comparing the two answers. readLine keeps one byte past kMaxBytes, so read can
 * refuse an overlong password without storing the whole line. Failures return nullopt with a
 * German message written through error.
 */
#include "server/admin/PasswordInput.h"

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace PasswordInput {

namespace {

constexpr size_t kMaxBytes = 1024;

// One line from the stream, without its line end; nullopt at the end of input.
std::optional<std::string> readLine(std::FILE *in)
{
    std::string line;
    int c = 0;
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
        // Stores up to kMaxBytes + 1 bytes and drops the rest: a 2000-byte line keeps 1025, enough
        // for read to refuse it as too long.
        if (line.size() <= kMaxBytes)
            line.push_back(char(c));
    }
    // Only EOF with nothing read counts as no input; a last line without a newline is still
    // returned.
    if (c == EOF && line.empty())
        return std::nullopt;
    // Strips the carriage return of a CRLF line end.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Echo off while the password is typed, back on however the read ends.
class NoEcho
{
public:
    explicit NoEcho(int fd) : m_fd(fd)
    {
        // On a non-terminal tcgetattr fails, nothing changes, and the destructor then restores
        // nothing.
        if (::tcgetattr(fd, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            // TCSAFLUSH also discards input typed before the prompt.
            m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~NoEcho()
    {
        if (m_active)
            ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }

private:
    int m_fd;
    termios m_saved = {};
    bool m_active = false;
};

std::optional<std::string> prompt(const QString &text)
{
    std::fprintf(stderr, "%s", text.toUtf8().constData());
    std::fflush(stderr);
    std::optional<std::string> line;
    {
        // The scope ends before the newline is written, so echo is back by then.
        NoEcho quiet(STDIN_FILENO);
        line = readLine(stdin);
    }
    // Stands in for the Enter key the terminal did not echo.
    std::fprintf(stderr, "\n");
    return line;
}

} // namespace

std::optional<QString> read(const QString &who, bool fromStdin, QString *error)
{
    std::optional<std::string> line;
    if (fromStdin) {
        line = readLine(stdin);
        if (!line) {
            *error = QStringLiteral("Auf der Standardeingabe kam kein Passwort.");
            return std::nullopt;
        }
    } else {
        if (!::isatty(STDIN_FILENO)) {
            *error =
                QStringLiteral("Kein Terminal für die Passworteingabe: das Passwort mit --password-stdin "
                               "auf der Standardeingabe übergeben.");
            return std::nullopt;
        }
        line = prompt(QStringLiteral("Neues Passwort für %1: ").arg(who));
        const std::optional<std::string> again = prompt(QStringLiteral("Passwort wiederholen: "));
        // End of input at either prompt is reported as the same mismatch.
        if (!line || !again || *line != *again) {
            *error = QStringLiteral("Die beiden Eingaben stimmen nicht überein; nichts geändert.");
            return std::nullopt;
        }
    }
    // Checked after both paths, so a piped password has the same byte limit as a typed one.
    if (line->size() > kMaxBytes) {
        *error = QStringLiteral("Das Passwort ist länger als %1 Bytes.").arg(kMaxBytes);
        return std::nullopt;
    }
    return QString::fromUtf8(line->data(), qsizetype(line->size()));
}

} // namespace PasswordInput
