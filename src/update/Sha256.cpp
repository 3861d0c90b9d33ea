/*
 * Computes SHA-256 through the late-bound libcrypto. The constructor binds and initialises a
 * digest context, update feeds it bytes, and hexDigest finishes it. hex and hexOfFile wrap that
 * sequence for a byte array or for a file read in pieces.
 */
#include "update/Sha256.h"

#include "update/CryptoLibrary.h"
#include "support/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace vexa {
namespace {

constexpr std::size_t readSize = 65536;

} // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const
{
    // A context exists only where the library was bound.
    CryptoLibrary::get()->EVP_MD_CTX_free(context);
}

Sha256::Sha256()
{
    const CryptoLibrary* crypto = CryptoLibrary::get();
    if (crypto) {
        context_.reset(crypto->EVP_MD_CTX_new());
    }
    // Without the library, context_ stays empty and the check short-circuits before crypto is
    // used, so construction throws.
    if (!context_ || crypto->EVP_DigestInit_ex(context_.get(), crypto->EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is unavailable");
    }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size)
{
    // A zero-length update is skipped. get() is non-null here, because the constructor only
    // succeeds when the library is bound.
    if (size > 0 && CryptoLibrary::get()->EVP_DigestUpdate(context_.get(), data, size) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
}

QString Sha256::hexDigest()
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (CryptoLibrary::get()->EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
        throw std::runtime_error("SHA-256 final failed");
    }
    // SHA-256 gives 32 bytes, so the text is 64 characters long.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(length)).toHex());
}

QString Sha256::hex(const QByteArray& data)
{
    Sha256 sha;
    sha.update(data);
    return sha.hexDigest();
}

QString Sha256::hexOfFile(const QString& path)
{
    FileDescriptor file(::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        throw std::system_error(errno, std::generic_category(), "open " + path.toStdString());
    }
    Sha256 sha;
    std::array<char, readSize> buffer{};
    for (;;) {
        // An EINTR retries the read, and a read of 0 bytes means end of file.
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "read " + path.toStdString());
        }
        if (n == 0) {
            break;
        }
        sha.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return sha.hexDigest();
}

} // namespace vexa
