#pragma once

#include <exception>
#include <string>

namespace vexa {

// The account client's own failures. The session model turns `unauthorized` into "invalid_login" (or
// discards a stored token at start-up) and everything else into "account_unavailable".
class AccountError : public std::exception {
public:
    enum class Kind {
        // The service refused the credentials or the token (HTTP 401 or 403).
        unauthorized,
        // Anything else the client detects itself: no HTTP response, a status outside 200–299, a
        // secret store that cannot be written, a request it refuses to send.
        unavailable,
    };

    static AccountError unauthorized(std::string reason = {}) { return AccountError(Kind::unauthorized, reason); }
    static AccountError unavailable(std::string reason = {}) { return AccountError(Kind::unavailable, reason); }

    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // Errors are equal when their kinds are; the reason only explains.
    bool operator==(const AccountError& other) const { return kind_ == other.kind_; }

private:
    AccountError(Kind kind, const std::string& reason);

    Kind kind_;
    std::string description_;
};

} // namespace vexa
