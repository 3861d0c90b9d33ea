/*
 * Generates P-256 keys and X.509 certificates with OpenSSL and returns them as PEM pairs.
 * authority makes a self-signed CA. leaf parses the issuer's PEM back into OpenSSL objects, builds
 * a certificate around a fresh key and signs it with the issuer's key. tlsServer is leaf preset
 * for a loopback server. The anonymous-namespace helpers convert between PEM and OpenSSL objects
 * through memory BIOs and fill in the shared certificate fields.
 */
#include "TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace vexa::test {
namespace {

QByteArray pemOf(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    // The key is written as unencrypted PEM: no cipher and no passphrase are passed.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The BIO owns its buffer, so the bytes are copied into the QByteArray before the BIO is
    // freed.
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

QByteArray pemOf(X509* certificate)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

EVP_PKEY* readKey(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

X509* readCertificate(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return certificate;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    // The issuer is passed as context so that extensions such as authorityKeyIdentifier "keyid"
    // can read the issuer's subject key identifier.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) {
        throw std::runtime_error("bad test certificate extension");
    }
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509* newCertificate(EVP_PKEY* key, const QString& commonName, const QString& team, std::chrono::seconds notBefore,
                     std::chrono::seconds notAfter)
{
    X509* certificate = X509_new();
    // Version value 2 means X.509 v3, which is the version that allows extensions.
    X509_set_version(certificate, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial positive and its DER encoding at 16 bytes.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    // Validity bounds are offsets in seconds from now. For example, -3600 puts notBefore one hour
    // in the past.
    X509_gmtime_adj(X509_getm_notBefore(certificate), static_cast<long>(notBefore.count()));
    X509_gmtime_adj(X509_getm_notAfter(certificate), static_cast<long>(notAfter.count()));
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Vexa Tests"), -1, -1,
                               0);
    // The team becomes the OU; an empty team leaves the OU out.
    if (!team.isEmpty()) {
        const QByteArray ou = team.toUtf8();
        X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(ou.constData()),
                                   -1, -1, 0);
    }
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1,
                               -1, 0);
    return certificate;
}

} // namespace

TestCertificates::Identity TestCertificates::authority(const QString& commonName)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate =
        newCertificate(key, commonName, QString(), std::chrono::seconds(-3600), std::chrono::seconds(86400 * 30));
    // Self-signed: the issuer name equals the subject name, and the same key signs below.
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    // This subject key identifier is what each leaf's authority key identifier copies.
    addExtension(certificate, certificate, NID_subject_key_identifier, "hash");
    X509_sign(certificate, key, EVP_sha256());
    Identity identity{pemOf(key), pemOf(certificate)};
    X509_free(certificate);
    EVP_PKEY_free(key);
    return identity;
}

TestCertificates::Identity TestCertificates::leaf(const Identity& issuer, const LeafOptions& options)
{
    // The issuer's key and certificate are re-read from PEM so that any Identity works as an
    // issuer. Both are freed before returning.
    EVP_PKEY* issuerKey = readKey(issuer.keyPem);
    X509* issuerCertificate = readCertificate(issuer.certificatePem);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = newCertificate(key, options.commonName, options.team, options.notBefore, options.notAfter);
    X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate));
    addExtension(certificate, issuerCertificate, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate, issuerCertificate, NID_key_usage, "critical,digitalSignature");
    // Code-signing leaves get the codeSigning extended usage; others get serverAuth.
    addExtension(certificate, issuerCertificate, NID_ext_key_usage, options.codeSigning ? "codeSigning" : "serverAuth");
    addExtension(certificate, issuerCertificate, NID_authority_key_identifier, "keyid");
    // When an address is set, it goes into the subject alternative name as "IP:<address>".
    if (!options.ipAddress.isEmpty()) {
        addExtension(certificate, issuerCertificate, NID_subject_alt_name,
                     ("IP:" + options.ipAddress.toStdString()).c_str());
    }
    X509_sign(certificate, issuerKey, EVP_sha256());
    Identity identity{pemOf(key), pemOf(certificate)};
    X509_free(certificate);
    EVP_PKEY_free(key);
    X509_free(issuerCertificate);
    EVP_PKEY_free(issuerKey);
    return identity;
}

TestCertificates::Identity TestCertificates::tlsServer(const Identity& issuer)
{
    LeafOptions options;
    options.commonName = QStringLiteral("127.0.0.1");
    // This gives no OU and serverAuth usage. The common name and the IP SAN both name the loopback
    // address the server listens on.
    options.team.clear();
    options.codeSigning = false;
    options.ipAddress = QStringLiteral("127.0.0.1");
    return leaf(issuer, options);
}

} // namespace vexa::test
