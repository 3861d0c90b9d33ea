/*
 * Declares a table of libcrypto entry points that the updater calls through CryptoLibrary::get()
 * rather than linking them at start. The OpenSSL headers supply the types, constants and macros
 * that callers use, while the calls go through members of the bound table. A caller must check
 * get() for null before the first call, as Sha256's constructor does. One function list,
 * VEXA_CRYPTO_FUNCTIONS, drives both the member declarations here and the definitions in
 * CryptoLibrary.cpp, so the two are built from the same names.
 */
#pragma once

#include "support/LateBoundLibrary.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/stack.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vexa {

// OpenSSL's libcrypto, bound when the updater first hashes or checks a signature rather than at
// program start: it is the largest library the program uses, and loading and relocating it delayed
// every start for what only an update needs. The members are the library's functions of the same
// names; OpenSSL's stack macros and OPENSSL_free expand to calls of the OPENSSL_sk_ functions and
// CRYPTO_free, which are here too.
struct CryptoLibrary {
    // The bound library; none when it is not installed or lacks a function. Thread-safe; loads once.
    static const CryptoLibrary* get();

// This is an X-macro: it takes a macro F and applies it to each libcrypto function name in turn.
// The same list yields the member declarations below and the definitions in CryptoLibrary.cpp. To
// call another libcrypto function through get(), add its exact library name here. Because get()
// gives none when the library lacks any listed function, each name added also narrows the
// libcrypto builds the updater can bind. The names are in ASCII order, upper case before lower
// case, which makes a missing or repeated name easy to spot.
#define VEXA_CRYPTO_FUNCTIONS(F)                                                                                       \
    F(ASN1_STRING_to_UTF8)                                                                                             \
    F(BIO_free)                                                                                                        \
    F(BIO_new_mem_buf)                                                                                                 \
    F(CMS_ContentInfo_free)                                                                                            \
    F(CMS_get0_SignerInfos)                                                                                            \
    F(CMS_get0_signers)                                                                                                \
    F(CMS_get1_certs)                                                                                                  \
    F(CMS_sign)                                                                                                        \
    F(CMS_verify)                                                                                                      \
    F(CRYPTO_free)                                                                                                     \
    F(ERR_clear_error)                                                                                                 \
    F(ERR_error_string_n)                                                                                              \
    F(ERR_get_error)                                                                                                   \
    F(EVP_DigestFinal_ex)                                                                                              \
    F(EVP_DigestInit_ex)                                                                                               \
    F(EVP_DigestUpdate)                                                                                                \
    F(EVP_MD_CTX_free)                                                                                                 \
    F(EVP_MD_CTX_new)                                                                                                  \
    F(EVP_PKEY_free)                                                                                                   \
    F(EVP_sha256)                                                                                                      \
    F(OPENSSL_sk_free)                                                                                                 \
    F(OPENSSL_sk_new_null)                                                                                             \
    F(OPENSSL_sk_num)                                                                                                  \
    F(OPENSSL_sk_pop_free)                                                                                             \
    F(OPENSSL_sk_push)                                                                                                 \
    F(OPENSSL_sk_value)                                                                                                \
    F(PEM_read_bio_PrivateKey)                                                                                         \
    F(PEM_read_bio_X509)                                                                                               \
    F(X509_NAME_ENTRY_get_data)                                                                                        \
    F(X509_NAME_get_entry)                                                                                             \
    F(X509_NAME_get_index_by_NID)                                                                                      \
    F(X509_STORE_CTX_free)                                                                                             \
    F(X509_STORE_CTX_get0_param)                                                                                       \
    F(X509_STORE_CTX_get_error)                                                                                        \
    F(X509_STORE_CTX_init)                                                                                             \
    F(X509_STORE_CTX_new)                                                                                              \
    F(X509_STORE_CTX_set_purpose)                                                                                      \
    F(X509_STORE_add_cert)                                                                                             \
    F(X509_STORE_free)                                                                                                 \
    F(X509_STORE_new)                                                                                                  \
    F(X509_VERIFY_PARAM_set_flags)                                                                                     \
    F(X509_free)                                                                                                       \
    F(X509_get_extended_key_usage)                                                                                     \
    F(X509_get_extension_flags)                                                                                        \
    F(X509_get_subject_name)                                                                                           \
    F(X509_up_ref)                                                                                                     \
    F(X509_verify_cert)                                                                                                \
    F(X509_verify_cert_error_string)                                                                                   \
    F(d2i_CMS_bio)                                                                                                     \
    F(i2d_CMS_ContentInfo)                                                                                             \
    F(i2d_X509)

    // Expands the list with VEXA_LATE_BOUND_MEMBER, giving one member for each listed function
    // under the function's own name, so a caller writes crypto->EVP_sha256() just as it would call
    // the library directly. Apart from the static get(), the struct declares only what this
    // expansion produces, so its members are exactly the names in the list above.
    VEXA_CRYPTO_FUNCTIONS(VEXA_LATE_BOUND_MEMBER)
};

} // namespace vexa
