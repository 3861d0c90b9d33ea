#pragma once

#include <exception>

namespace vexa {

// The session model's own failures while it starts or runs a live session: the account has no
// minutes left, or the service broke the protocol (or did not answer in time). Raised and caught only
// inside the live-session procedures, where each becomes an error key.
class ClientFailure : public std::exception {
public:
    enum class Kind { quota, protocolError };

    static ClientFailure quota() { return ClientFailure(Kind::quota); }
    static ClientFailure protocolError() { return ClientFailure(Kind::protocolError); }

    Kind kind() const { return kind_; }
    const char* what() const noexcept override
    {
        return kind_ == Kind::quota ? "no captioning minutes left" : "the captioning service broke the protocol";
    }

private:
    explicit ClientFailure(Kind kind) : kind_(kind) {}

    Kind kind_;
};

} // namespace vexa
