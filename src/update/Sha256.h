#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

namespace vexa {

// Streaming SHA-256 on OpenSSL. The digest text is always lower-case hexadecimal, two digits per byte.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(const QByteArray& data) { update(data.constData(), static_cast<std::size_t>(data.size())); }
    // Ends the computation; call once.
    QString hexDigest();

    static QString hex(const QByteArray& data);
    // Reads the file in 65,536-byte pieces; open and read errors throw `std::system_error`.
    static QString hexOfFile(const QString& path);

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

} // namespace vexa
