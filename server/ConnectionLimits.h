#pragma once

#include <QString>

#include <optional>

// What a connection may cost the server: per address, before the login, per request,
// in the audit, and for guessing passwords. Every figure has an option of its own;
// server/README.md gives the defaults and why. The limits hold per server process.
struct ConnectionLimits
{
    // Connections (jobs) from one address at once; IPv6 addresses count by their /64.
    int maxPerAddress = 64;
    // TLS: handshakes from one address at once, and the time one may take.
    int maxHandshakesPerAddress = 16;
    int handshakeTimeoutSeconds = 5;
    // Before the login: the time to log in, the largest frame, and the refused
    // requests in a row that close the connection.
    int loginTimeoutSeconds = 30;
    int maxLoginFrameBytes = 64 * 1024;
    int maxRefusals = 10;
    // A request's arguments: how many, and characters per argument.
    int maxArguments = 32;
    int maxArgumentLength = 4 * 1024 * 1024;
    // Answers not yet taken by the peer; past this the job reads no further request.
    int maxUnsentBytes = 1024 * 1024;
    // Characters of one audit row as a whole; a stranger's texts longer than
    // strangerTextLength go in as their length and SHA-256.
    int maxAuditRowLength = 256 * 1024;
    int strangerTextLength = 256;
    // Failed password proofs: free ones per connection, then a delay starting at
    // missDelayMs that doubles with each further one (up to 16 times); at most
    // missesPerMinute from one address, past that the connection is closed.
    int freeMisses = 3;
    int missDelayMs = 1000;
    int missesPerMinute = 30;

    // Whether arg is one of the options above ("--max-per-address", ...).
    static bool isOption(const QString &arg);
    // Sets the option from its value; false and a German reason when it is not valid.
    bool set(const QString &arg, const std::optional<QString> &value, QString *error);
    // The lines of the options for the usage text.
    static QString usage();
};
