#pragma once

#include <QString>

#include <stdexcept>

namespace vexa {

// A failure of the HTTP stack itself (no connection, connection closed, TLS, time limit), passed on
// unchanged: the code is the stack's own `QNetworkReply::NetworkError`. It is not an `AccountError`;
// callers treat it as "unavailable".
class AccountTransportError : public std::runtime_error {
public:
    AccountTransportError(int code, const QString& message)
        : std::runtime_error("account request failed (" + std::to_string(code) + "): " + message.toStdString()),
          code_(code)
    {
    }

    int code() const { return code_; }

private:
    int code_;
};

} // namespace vexa
