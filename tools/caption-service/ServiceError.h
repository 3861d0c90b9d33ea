#pragma once

#include <stdexcept>
#include <string>

namespace vexa::service {

// Configuration the service cannot start with: a bad command-line value, an unreadable or malformed
// users file or caption script, a recogniser model that does not load. The message says what and
// where, for the person who started the service.
class ServiceError : public std::runtime_error {
public:
    explicit ServiceError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace vexa::service
