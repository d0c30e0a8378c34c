/*
 * Wraps libsodium for the server's credentials: argon2id password hashes, HMAC-SHA-256 lookup keys
 * and the key check, random tickets with their BLAKE2b hashes, and the server secret file. Each
 * entry point calls init, which runs sodium_init once per process. The secret that
 * loadOrCreateSecret returns is the key that lookupKey and secretCheck take.
 */
#include "server/Credentials.h"

#include "protocol/ErrorNumbers.h"
#include "server/CallFailure.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace Credentials {

namespace {

constexpr int kSecretBytes = 32;
constexpr int kTicketBytes = 32;

// Lowercase hex, two characters per byte, so a 32-byte MAC gives 64 characters.
QString hex(const unsigned char *data, size_t length)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(data), qsizetype(length)).toHex());
}

} // namespace

// call_once makes concurrent first callers wait. The result is kept, so a failed init is not tried
// again.
bool init()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = sodium_init() >= 0; });
    return ok;
}

QString hashPassword(const QString &password)
{
    if (!init())
        throw CallFailure{ErrorNumber::Internal, QStringLiteral("Die Kryptobibliothek ist nicht verfügbar.")};
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // The limits come from the header. Any nonzero return is reported as lack of memory.
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), HashOpsLimit, HashMemLimit) != 0)
        throw CallFailure{ErrorNumber::Internal,
                          QStringLiteral("Das Passwort ließ sich nicht verschlüsseln (kein Speicher).")};
    // libsodium writes a NUL-terminated string into out, and fromLatin1 reads up to that NUL.
    return QString::fromLatin1(out);
}

bool verifyPassword(const QString &hash, const QString &password)
{
    // A stored value that is not a hash of this scheme returns false without reaching libsodium,
    // so plain text never matches.
    if (!init() || !isHash(hash))
        return false;
    const QByteArray stored = hash.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(stored.constData(), utf8.constData(), quint64(utf8.size())) == 0;
}

bool isHash(const QString &stored)
{
    // The size bound keeps the string, with its terminating NUL, within the buffer size libsodium
    // uses for such strings.
    return stored.startsWith(QLatin1String("$argon2id$")) && stored.size() < crypto_pwhash_STRBYTES;
}

QString lookupKey(const QByteArray &secret, const QString &company, const QString &password)
{
    init();
    // Company and password separated by a byte neither can hold.
    const QByteArray message = company.toUtf8() + '\0' + password.toUtf8();
    unsigned char key[crypto_auth_hmacsha256_KEYBYTES] = {};
    // At most the key size is copied from the secret.
    memcpy(key, secret.constData(), size_t(qMin<qsizetype>(secret.size(), sizeof key)));
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char *>(message.constData()),
                           quint64(message.size()), key);
    // Wiped so this copy of the secret does not stay on the stack.
    sodium_memzero(key, sizeof key);
    return hex(mac, sizeof mac);
}

QByteArray loadOrCreateSecret(const QString &path, QString *error)
{
    if (!init()) {
        *error = QStringLiteral("Die Kryptobibliothek ist nicht verfügbar.");
        return {};
    }
    QFile file(path);
    // An existing file is only read, never rewritten, and it must hold exactly 32 bytes.
    if (QFileInfo::exists(path)) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1 ist nicht lesbar: %2").arg(path, file.errorString());
            return {};
        }
        const QByteArray secret = file.readAll();
        if (secret.size() != kSecretBytes) {
            *error = QStringLiteral("%1 ist beschädigt (erwartet %2 Bytes).").arg(path).arg(kSecretBytes);
            return {};
        }
        return secret;
    }
    QByteArray secret(kSecretBytes, '\0');
    randombytes_buf(secret.data(), size_t(secret.size()));
    // Owner only from the first byte on.
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the open fail if a file appeared after the exists check, so an existing secret
    // is never overwritten. A short write counts as failure, and fsync puts the secret on disk
    // before it is returned.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, secret.constData(), size_t(secret.size())) != secret.size() ||
        ::fsync(fd) != 0) {
        if (fd >= 0)
            ::close(fd);
        *error = QStringLiteral("%1 lässt sich nicht anlegen.").arg(path);
        return {};
    }
    ::close(fd);
    return secret;
}

QString secretCheck(const QByteArray &secret)
{
    init();
    // The text is fixed, so the result depends only on the secret, and the same secret always
    // gives the same check.
    static const QByteArray text("korvel-server.key");
    unsigned char key[crypto_auth_hmacsha256_KEYBYTES] = {};
    memcpy(key, secret.constData(), size_t(qMin<qsizetype>(secret.size(), sizeof key)));
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char *>(text.constData()),
                           quint64(text.size()), key);
    sodium_memzero(key, sizeof key);
    return hex(mac, sizeof mac);
}

QString newTicket()
{
    init();
    unsigned char bytes[kTicketBytes];
    randombytes_buf(bytes, sizeof bytes);
    // 32 bytes in URL-safe base64 without padding give 43 characters.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString ticketHash(const QString &ticket)
{
    init();
    const QByteArray utf8 = ticket.toUtf8();
    unsigned char out[crypto_generichash_BYTES];
    // Unkeyed BLAKE2b with crypto_generichash_BYTES output, which is 32 bytes, or 64 hex
    // characters.
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char *>(utf8.constData()),
                       quint64(utf8.size()), nullptr, 0);
    return hex(out, sizeof out);
}

} // namespace Credentials
