#pragma once

#include <QByteArray>
#include <QString>

// Passwords, lookup keys and login tickets. Everything cryptographic comes from
// libsodium; nothing here is hand-made.
//
// - A password rests only as an argon2id hash (crypto_pwhash_str) with its own salt.
//   The limits below keep one verify at about 20 ms on a small machine (2 cores),
//   around 100 ms when it is busy.
// - A lookup key finds the user a password belongs to without trying every hash:
//   HMAC-SHA-256 of company and password under the server secret (--key, by default DATA/server.key).
//   Without the secret the key says nothing; with it, one hash is verified per login.
// - A ticket is 32 random bytes; the server keeps only its BLAKE2b hash.
namespace Credentials {

// argon2id limits: 2 passes over 19 MiB.
inline constexpr unsigned long long HashOpsLimit = 2;
inline constexpr size_t HashMemLimit = 19u * 1024u * 1024u;

// Initialises libsodium once (thread-safe); false when it cannot be used.
bool init();

// The argon2id hash string of a password; throws CallFailure when hashing fails.
QString hashPassword(const QString &password);
bool verifyPassword(const QString &hash, const QString &password);
// True for a stored value that is a hash of this scheme (older data held plain text).
bool isHash(const QString &stored);

// Hex HMAC-SHA-256 of company and password under the secret.
QString lookupKey(const QByteArray &secret, const QString &company, const QString &password);

// The server secret in path: read, or made (32 random bytes, mode 0600) when missing.
// Empty and a reason on failure.
QByteArray loadOrCreateSecret(const QString &path, QString *error);

// A value that tells whether data belong to this secret without saying anything
// about it (HMAC of a fixed text); each namespace keeps the one it was made with.
QString secretCheck(const QByteArray &secret);

QString newTicket();
QString ticketHash(const QString &ticket);

} // namespace Credentials
