#include "update/CodeSignature.h"

#include "update/CodeResources.h"
#include "update/UpdateFailure.h"

#include <QFile>
#include <QSaveFile>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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

template <auto Free> struct Deleter {
    template <typename T> void operator()(T* pointer) const { Free(pointer); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;

struct CertificateStack {
    STACK_OF(X509) * stack = sk_X509_new_null();
    ~CertificateStack() { sk_X509_pop_free(stack, X509_free); }
};

Bio memory(const QByteArray& bytes)
{
    return Bio(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
}

std::string openSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::vector<Certificate> readCertificates(const QByteArray& pem)
{
    std::vector<Certificate> certificates;
    Bio bio = memory(pem);
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(certificate);
    }
    ERR_clear_error();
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
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// The one OU of the leaf's subject; none when there is none or more than one.
std::optional<QString> teamOf(X509* leaf)
{
    X509_NAME* subject = X509_get_subject_name(leaf);
    const int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
    if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, index) >= 0) {
        return std::nullopt;
    }
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length < 0) {
        return std::nullopt;
    }
    const QString team = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
    return team;
}

} // namespace

void CodeSignature::sign(const QString& bundlePath, const QString& identifier, const QString& version,
                         const QByteArray& privateKeyPem, const QByteArray& certificateChainPem)
{
    Bio keyBio = memory(privateKeyPem);
    Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    std::vector<Certificate> chain = readCertificates(certificateChainPem);
    if (!key || chain.empty()) {
        throw std::runtime_error("signing key or certificate unreadable: " + openSslError());
    }
    QFile::remove(bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::resourcesPath));
    QFile::remove(bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::signaturePath));
    const QByteArray resources = CodeResources::scan(bundlePath, identifier, version).serialize();

    CertificateStack intermediates;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        X509_up_ref(chain[i].get());
        sk_X509_push(intermediates.stack, chain[i].get());
    }
    Bio content = memory(resources);
    Cms cms(CMS_sign(chain.front().get(), key.get(), intermediates.stack, content.get(), CMS_BINARY | CMS_DETACHED));
    if (!cms) {
        throw std::runtime_error("signing failed: " + openSslError());
    }
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0) {
        throw std::runtime_error("signature encoding failed: " + openSslError());
    }
    const QByteArray signature(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);

    std::error_code error;
    std::filesystem::create_directories(
        (bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::signatureFolder)).toStdString(), error);
    writeFile(bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::resourcesPath), resources);
    writeFile(bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::signaturePath), signature);
}

CodeSignature::Information CodeSignature::verify(const QString& bundlePath, const QByteArray& trustAnchorsPem,
                                                 CertificateTime time)
{
    const std::vector<Certificate> anchors = readCertificates(trustAnchorsPem);
    if (anchors.empty()) {
        throw UpdateFailure::signature("no trust anchor");
    }
    const QByteArray resources =
        readBounded(bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::resourcesPath), maximumResourcesSize);
    const QByteArray signature =
        readBounded(bundlePath + QLatin1Char('/') + QLatin1String(CodeResources::signaturePath), maximumSignatureSize);

    Bio signatureBio = memory(signature);
    Cms cms(d2i_CMS_bio(signatureBio.get(), nullptr));
    if (!cms) {
        throw UpdateFailure::signature("signature unreadable: " + openSslError());
    }
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
        throw UpdateFailure::signature("signature needs exactly one signer");
    }
    // First the signature over the sealed record; the signer's chain is checked on its own below so
    // that it is judged as code signing, against our anchors only.
    Bio content = memory(resources);
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        throw UpdateFailure::signature("signature does not verify: " + openSslError());
    }
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    X509* leaf = signers && sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    if (!leaf) {
        sk_X509_free(signers);
        throw UpdateFailure::signature("no signer certificate");
    }
    Certificate leafReference(leaf);
    X509_up_ref(leaf);
    sk_X509_free(signers);

    Store store(X509_STORE_new());
    for (const Certificate& anchor : anchors) {
        X509_STORE_add_cert(store.get(), anchor.get());
    }
    STACK_OF(X509)* embedded = CMS_get1_certs(cms.get());
    StoreContext context(X509_STORE_CTX_new());
    bool chained = X509_STORE_CTX_init(context.get(), store.get(), leaf, embedded) == 1 &&
                   X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY) == 1;
    if (chained && time == CertificateTime::ignored) {
        X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(context.get()), X509_V_FLAG_NO_CHECK_TIME);
    }
    chained = chained && X509_verify_cert(context.get()) == 1;
    const int chainError = X509_STORE_CTX_get_error(context.get());
    sk_X509_pop_free(embedded, X509_free);
    if (!chained) {
        throw UpdateFailure::signature(std::string("certificate chain refused: ") +
                                       X509_verify_cert_error_string(chainError));
    }
    if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) == 0) {
        throw UpdateFailure::signature("signer is not a code-signing certificate");
    }
    const std::optional<QString> team = teamOf(leaf);
    if (!team) {
        throw UpdateFailure::signature("signer certificate has no single team");
    }

    const CodeResources sealed = CodeResources::parse(resources);
    CodeResources present;
    try {
        present = CodeResources::scan(bundlePath, sealed.identifier, sealed.version);
    } catch (const std::system_error& error) {
        throw UpdateFailure::signature(std::string("bundle unreadable: ") + error.what());
    }
    if (present != sealed) {
        throw UpdateFailure::signature("bundle contents differ from the sealed resources");
    }
    return Information{sealed.identifier, sealed.version, *team};
}

} // namespace vexa
