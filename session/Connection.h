#pragma once

#include "platform/CacheFactory.h"

#include <QString>

#include <memory>

// The connection to the server: connect with retries and the job's context,
// disconnect, closing server objects, waiting, the password scrambling and the
// orderly end of the program (module "cacheapi").

namespace ConnectAttempts {
// The pause between two connect attempts.
inline constexpr int PauseHundredths = 1000;
// After the server list has been offered once, this many further failed attempts
// give up (the message, then the program ends through the login dialog's exit).
inline constexpr int AfterServerList = 3;
} // namespace ConnectAttempts

// Makes sure session().MainConnection stands; on every new connection the job
// learns company, branch, user and location (a failure there closes the connection
// again). keepTrying: never count, never give up. "Abbrechen" during an attempt or a
// pause stops the attempts and throws ServerError(ClientError::Cancelled).
void Connect(bool keepTrying = false);
void Disconnect();
void ArchiveDisconnect();

// Closes the object on the server (a failure does not matter) and empties it.
void CloseServerObject(std::unique_ptr<ServerObject> &object);
void CloseServerObject(std::unique_ptr<ResultSet> &resultSet);

// Each character's Windows-1252 code XOR 3; applying it twice gives the text back.
QString Scramble(const QString &text);

// Unloads all windows and ends the program.
void Ende();

// Waits while the user interface keeps working; measured on a monotonic clock. text:
// what the window shows meanwhile; "Abbrechen" ends the wait early. Answers the time
// passed in whole seconds.
int WaitHundredths(int hundredths, const QString &text = QString());

// An M string literal: the text in double quotes, inner quotes doubled.
QString mString(const QString &text);
// The three context commands; throws ServerError(InvalidContext) when company or
// branch is not made of digits, so no setting can smuggle M code into the line.
QString contextCommand(const QString &company, const QString &branch, const QString &user);
QString locationCommand(const QString &location);
