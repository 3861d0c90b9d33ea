#pragma once

#include <QString>

#include <stdexcept>

namespace vexa {

// A transport error of the HTTP stack (connection, TLS, timeout), passed on unchanged: the code is
// the stack's own (`QNetworkReply::NetworkError`).
class UpdateHttpError : public std::runtime_error {
public:
    UpdateHttpError(int code, const QString& message)
        : std::runtime_error("HTTP transport error " + std::to_string(code) + ": " + message.toStdString()), code_(code)
    {
    }

    int code() const { return code_; }

private:
    int code_;
};

} // namespace vexa
