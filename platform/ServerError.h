#pragma once

#include <QString>

#include <exception>

// How every failure of the server interface reaches its caller: a number and a German
// text. The server's own numbers (M errors, the 5000s) are in protocol/ErrorNumbers.h;
// the client's own are below.
struct ServerError : std::exception
{
    ServerError(qint32 number, QString text, bool outcomeUnknown = false)
        : number(number), text(std::move(text)), outcomeUnknown(outcomeUnknown)
    {
    }
    const char *what() const noexcept override { return "server error"; }

    qint32 number;
    QString text;
    // The request had been sent when the connection broke or timed out: the server
    // may have carried it out.
    bool outcomeUnknown;
};

// The client's own error numbers (the 10000s, after the socket errors they resemble).
namespace ClientError {
inline constexpr qint32 Cancelled = 10004;       // the user pressed "Abbrechen" while waiting
inline constexpr qint32 StaleObject = 10009;     // object or result set closed, or of an earlier connection
inline constexpr qint32 TlsRefused = 10013;      // encrypted connection refused or its settings unusable
inline constexpr qint32 InvalidContext = 10022;  // company or branch not a number; nothing was sent
inline constexpr qint32 Busy = 10036;            // a request is under way on the connection; nothing was sent
inline constexpr qint32 RequestTooLarge = 10040; // request above the frame limit; nothing was sent
inline constexpr qint32 BadAnswer = 10050;       // answer that breaks the wire format
inline constexpr qint32 ConnectionLost = 10054;  // connection broken during a call
inline constexpr qint32 NotConnected = 10057;    // no connection
inline constexpr qint32 TimedOut = 10060;        // no answer within the time limit
} // namespace ClientError
