/*
 * Creates and checks PBKDF2-HMAC-SHA256 hashes stored as four '$'-separated fields. create() draws
 * a random salt and derives a key. verify() parses the stored text with split() and derives again
 * with the stored salt and iteration count, so both paths go through derive().
 */
#include "PasswordHash.h"

#include "ServiceError.h"

#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <optional>

namespace vexa::service {

namespace {

constexpr int saltBytes = 16;
constexpr int keyBytes = 32;
const QString scheme = QStringLiteral("pbkdf2-sha256");

struct Parts {
    int iterations;
    QByteArray salt;
    QByteArray key;
};

std::optional<Parts> split(const QString& encoded)
{
    const QStringList fields = encoded.split(QLatin1Char('$'));
    // Any other field count or scheme name makes the text malformed.
    if (fields.size() != 4 || fields[0] != scheme) {
        return std::nullopt;
    }
    bool ok = false;
    const int iterations = fields[1].toInt(&ok);
    // This is the same range create() enforces, so a stored count cannot make a check almost free
    // or stall it.
    if (!ok || iterations < PasswordHash::minimumIterations || iterations > PasswordHash::maximumIterations) {
        return std::nullopt;
    }
    const auto salt = QByteArray::fromBase64Encoding(fields[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto key = QByteArray::fromBase64Encoding(fields[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Invalid base64 fails instead of being skipped, and the key must be exactly 32 bytes, which
    // lets verify() compare a fixed length.
    if (!salt || !key || salt.decoded.size() < 8 || key.decoded.size() != keyBytes) {
        return std::nullopt;
    }
    return Parts{iterations, salt.decoded, key.decoded};
}

QByteArray derive(const QString& password, const QByteArray& salt, int iterations)
{
    const QByteArray secret = password.toUtf8();
    QByteArray key(keyBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations,
                          EVP_sha256(), keyBytes, reinterpret_cast<unsigned char*>(key.data())) != 1) {
        // The failure is thrown, and create() and verify() pass it on to their callers.
        throw ServiceError("password hashing failed");
    }
    return key;
}

} // namespace

QString PasswordHash::create(const QString& password, int iterations)
{
    if (iterations < minimumIterations || iterations > maximumIterations) {
        throw ServiceError("password hash iteration count out of range");
    }
    QByteArray salt(saltBytes, '\0');
    // Without random bytes no hash is made; creation throws rather than use a salt it could not
    // fill.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), saltBytes) != 1) {
        throw ServiceError("no random bytes for a password salt");
    }
    const QByteArray key = derive(password, salt, iterations);
    return QStringList{scheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(key.toBase64())}
        .join(QLatin1Char('$'));
}

bool PasswordHash::isWellFormed(const QString& encoded)
{
    return split(encoded).has_value();
}

bool PasswordHash::verify(const QString& password, const QString& encoded)
{
    const auto parts = split(encoded);
    if (!parts) {
        return false;
    }
    const QByteArray key = derive(password, parts->salt, parts->iterations);
    // Both sides are 32 bytes here, and CRYPTO_memcmp takes the same time wherever they differ.
    return CRYPTO_memcmp(key.constData(), parts->key.constData(), keyBytes) == 0;
}

void PasswordHash::releaseThreadState()
{
    OPENSSL_thread_stop();
}

} // namespace vexa::service
