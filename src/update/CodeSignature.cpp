/*
 * Seals a bundle with a detached CMS signature over its serialized `CodeResources`, and checks
 * such a seal. `sign` scans the bundle, signs the record bytes with the given key and chain, and
 * writes the record and the signature into the signature folder. `verify` reads both back with
 * size caps and checks the CMS signature over the record bytes. It then validates the signer's
 * chain against the given anchors alone, and requires a code-signing extended key usage and a
 * single OU. Last, it rescans the bundle and demands it equal the sealed record. Every OpenSSL
 * call goes through the loaded `CryptoLibrary`, and RAII aliases free objects through it.
 */
#include "update/CodeSignature.h"

#include "update/CodeResources.h"
#include "update/CryptoLibrary.h"
#include "update/Sha256.h"
#include "update/UpdateFailure.h"

#include <QFile>
#include <QSaveFile>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace vexa {
namespace {

// The sealed record lists every file; a large bundle stays far below this.
constexpr qint64 maximumResourcesSize = 64 << 20;
constexpr qint64 maximumSignatureSize = 1 << 20;

// The library, once `sign` or `verify` made sure it is there.
const CryptoLibrary& crypto()
{
    // Dereferenced without a check; it is valid only after `sign` or `verify` has confirmed that
    // `get()` is non-null.
    return *CryptoLibrary::get();
}

// `Free` names a `CryptoLibrary` member holding a free function. The deleter reads it from the
// loaded library when the pointer is released.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T* pointer) const { (crypto().*Free)(pointer); }
};
using Bio = std::unique_ptr<BIO, Deleter<&CryptoLibrary::BIO_free>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<&CryptoLibrary::CMS_ContentInfo_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<&CryptoLibrary::EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<&CryptoLibrary::X509_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<&CryptoLibrary::X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<&CryptoLibrary::X509_STORE_CTX_free>>;

// OpenSSL's typed stack macros, on the bound library's untyped stack functions.
template <typename Stack> int stackSize(const Stack* stack)
{
    return crypto().OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(stack));
}

void freeCertificates(STACK_OF(X509) * stack)
{
    // Frees every certificate in the stack through `X509_free`, then the stack itself.
    crypto().OPENSSL_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(stack),
                                 reinterpret_cast<OPENSSL_sk_freefunc>(crypto().X509_free));
}

void freeOpenSsl(void* memory)
{
    // Passes this source location as the `OPENSSL_free` macro would.
    crypto().CRYPTO_free(memory, OPENSSL_FILE, OPENSSL_LINE);
}

struct CertificateStack {
    // The stack exists from construction and is freed with its certificates at scope exit,
    // including when a later step throws.
    STACK_OF(X509) * stack = reinterpret_cast<STACK_OF(X509) *>(crypto().OPENSSL_sk_new_null());
    ~CertificateStack() { freeCertificates(stack); }
};

Bio memory(const QByteArray& bytes)
{
    // A memory BIO is a read-only view that does not copy, so the QByteArray must outlive the
    // returned Bio.
    return Bio(crypto().BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
}

std::string openSslError()
{
    // Only the earliest queued error is reported. The rest are cleared so that they do not show up
    // in a later message.
    const unsigned long code = crypto().ERR_get_error();
    crypto().ERR_clear_error();
    if (code == 0) {
        return "unknown";
    }
    char text[256];
    crypto().ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::vector<Certificate> readCertificates(const QByteArray& pem)
{
    std::vector<Certificate> certificates;
    Bio bio = memory(pem);
    // The loop stops at the first failure, including the normal end of input. That end leaves a
    // "no start line" error queued, which the next line clears.
    while (X509* certificate = crypto().PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(certificate);
    }
    crypto().ERR_clear_error();
    return certificates;
}

QByteArray readBounded(const QString& path, qint64 maximum)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximum) {
        throw UpdateFailure::signature("cannot read " + path.toStdString());
    }
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and renames it on `commit`, so a failure never leaves a
    // half-written file at `path`.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// The one OU of the leaf's subject; none when there is none or more than one.
std::optional<QString> teamOf(X509* leaf)
{
    X509_NAME* subject = crypto().X509_get_subject_name(leaf);
    const int index = crypto().X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
    // The second search starts after the first match. For example, with one OU at index 3 it
    // returns -1 and the OU is accepted, while a second OU makes the result none.
    if (index < 0 || crypto().X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, index) >= 0) {
        return std::nullopt;
    }
    unsigned char* utf8 = nullptr;
    // OpenSSL allocates the UTF-8 copy, which is freed once Qt has its own copy.
    const int length = crypto().ASN1_STRING_to_UTF8(
        &utf8, crypto().X509_NAME_ENTRY_get_data(crypto().X509_NAME_get_entry(subject, index)));
    if (length < 0) {
        return std::nullopt;
    }
    const QString team = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    freeOpenSsl(utf8);
    return team;
}

QString fingerprintOf(X509* certificate)
{
    unsigned char* der = nullptr;
    // With a null output pointer, `i2d_X509` allocates the DER buffer. The fingerprint is the
    // SHA-256 of that DER encoding.
    const int length = crypto().i2d_X509(certificate, &der);
    if (length <= 0) {
        throw UpdateFailure::signature("signer certificate unreadable");
    }
    const QString fingerprint = Sha256::hex(QByteArray(reinterpret_cast<const char*>(der), length));
    freeOpenSsl(der);
    return fingerprint;
}

} // namespace

void CodeSignature::sign(const QString& bundlePath, const QString& identifier, const QString& version,
                         const QByteArray& privateKeyPem, const QByteArray& certificateChainPem)
{
    if (!CryptoLibrary::get()) {
        throw std::runtime_error("OpenSSL's libcrypto is not installed");
    }
    Bio keyBio = memory(privateKeyPem);
    Key key(crypto().PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    std::vector<Certificate> chain = readCertificates(certificateChainPem);
    if (!key || chain.empty()) {
        throw std::runtime_error("signing key or certificate unreadable: " + openSslError());
    }
    QFile::remove(bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::resourcesPath));
    QFile::remove(bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::signaturePath));
    const QByteArray resources = CodeResources::scan(bundlePath, identifier, version).serialize();

    CertificateStack intermediates;
    // `chain[0]` is the leaf and the rest are embedded as intermediates. Each is up-ref'd because
    // the stack's free drops a reference while the vector still owns one.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        crypto().X509_up_ref(chain[i].get());
        crypto().OPENSSL_sk_push(reinterpret_cast<OPENSSL_STACK*>(intermediates.stack), chain[i].get());
    }
    Bio content = memory(resources);
    // DETACHED leaves the record out of the signature, so verification must supply its bytes.
    // BINARY stops line-ending translation, so exactly those bytes are signed.
    Cms cms(crypto().CMS_sign(chain.front().get(), key.get(), intermediates.stack, content.get(),
                              CMS_BINARY | CMS_DETACHED));
    if (!cms) {
        throw std::runtime_error("signing failed: " + openSslError());
    }
    unsigned char* der = nullptr;
    const int length = crypto().i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0) {
        throw std::runtime_error("signature encoding failed: " + openSslError());
    }
    const QByteArray signature(reinterpret_cast<const char*>(der), length);
    freeOpenSsl(der);

    std::error_code error;
    // The error code is not checked; a folder that could not be created shows up as the write
    // below failing.
    std::filesystem::create_directories(
        (bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::signatureFolder)).toStdString(), error);
    writeFile(bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::resourcesPath), resources);
    writeFile(bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::signaturePath), signature);
}

CodeSignature::Information CodeSignature::verify(const QString& bundlePath, const QByteArray& trustAnchorsPem,
                                                 CertificateTime time)
{
    if (!CryptoLibrary::get()) {
        throw UpdateFailure::signature("OpenSSL's libcrypto is not installed");
    }
    const std::vector<Certificate> anchors = readCertificates(trustAnchorsPem);
    // An empty anchor list would leave nothing to trust, so verification refuses outright.
    if (anchors.empty()) {
        throw UpdateFailure::signature("no trust anchor");
    }
    const QByteArray resources =
        readBounded(bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::resourcesPath), maximumResourcesSize);
    const QByteArray signature =
        readBounded(bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::signaturePath), maximumSignatureSize);

    Bio signatureBio = memory(signature);
    Cms cms(crypto().d2i_CMS_bio(signatureBio.get(), nullptr));
    if (!cms) {
        throw UpdateFailure::signature("signature unreadable: " + openSslError());
    }
    if (stackSize(crypto().CMS_get0_SignerInfos(cms.get())) != 1) {
        throw UpdateFailure::signature("signature needs exactly one signer");
    }
    // First the signature over the sealed record; the signer's chain is checked on its own below so
    // that it is judged as code signing, against our anchors only.
    Bio content = memory(resources);
    // NO_SIGNER_CERT_VERIFY limits this call to the signature over the record bytes. The chain is
    // judged separately below, against the anchors.
    if (crypto().CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                            CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        throw UpdateFailure::signature("signature does not verify: " + openSslError());
    }
    // The signers stack does not own its certificates, so it is released with `sk_free`. The leaf
    // gets its own reference first, so it outlives the stack.
    STACK_OF(X509)* signers = crypto().CMS_get0_signers(cms.get());
    X509* leaf = signers && stackSize(signers) == 1
                     ? static_cast<X509*>(crypto().OPENSSL_sk_value(reinterpret_cast<OPENSSL_STACK*>(signers), 0))
                     : nullptr;
    if (!leaf) {
        crypto().OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(signers));
        throw UpdateFailure::signature("no signer certificate");
    }
    Certificate leafReference(leaf);
    crypto().X509_up_ref(leaf);
    crypto().OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(signers));

    // Only the given anchors go into the store; no default trust locations are loaded.
    Store store(crypto().X509_STORE_new());
    for (const Certificate& anchor : anchors) {
        crypto().X509_STORE_add_cert(store.get(), anchor.get());
    }
    // `get1` returns a new stack holding its own references, which is why it is freed with
    // `freeCertificates`. That happens before any throw below.
    STACK_OF(X509)* embedded = crypto().CMS_get1_certs(cms.get());
    StoreContext context(crypto().X509_STORE_CTX_new());
    bool chained = crypto().X509_STORE_CTX_init(context.get(), store.get(), leaf, embedded) == 1 &&
                   crypto().X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY) == 1;
    if (chained && time == CertificateTime::ignored) {
        // When certificate time is ignored, expired or not-yet-valid certificates still pass.
        crypto().X509_VERIFY_PARAM_set_flags(crypto().X509_STORE_CTX_get0_param(context.get()),
                                             X509_V_FLAG_NO_CHECK_TIME);
    }
    chained = chained && crypto().X509_verify_cert(context.get()) == 1;
    // The error is read before the embedded certificates are freed, for the message below.
    const int chainError = crypto().X509_STORE_CTX_get_error(context.get());
    freeCertificates(embedded);
    if (!chained) {
        throw UpdateFailure::signature(std::string("certificate chain refused: ") +
                                       crypto().X509_verify_cert_error_string(chainError));
    }
    // Without the extension flag, `X509_get_extended_key_usage` reports every usage. So the
    // extension must be present and must contain code signing.
    if ((crypto().X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) == 0 ||
        (crypto().X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) == 0) {
        throw UpdateFailure::signature("signer is not a code-signing certificate");
    }
    const std::optional<QString> team = teamOf(leaf);
    if (!team) {
        throw UpdateFailure::signature("signer certificate has no single team");
    }

    // The record is trusted only now, after its signature and signer have passed.
    const CodeResources sealed = CodeResources::parse(resources);
    CodeResources present;
    try {
        // Scanning with the sealed identifier and version makes those equal by construction, so
        // the comparison judges files and folders only.
        present = CodeResources::scan(bundlePath, sealed.identifier, sealed.version);
    } catch (const std::system_error& error) {
        throw UpdateFailure::signature(std::string("bundle unreadable: ") + error.what());
    }
    if (present != sealed) {
        throw UpdateFailure::signature("bundle contents differ from the sealed resources");
    }
    // The fingerprint identifies the exact signer certificate beyond its team.
    return Information{sealed.identifier, sealed.version, *team, fingerprintOf(leaf)};
}

} // namespace vexa
