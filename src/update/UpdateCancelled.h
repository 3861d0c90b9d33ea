#pragma once

#include <exception>

namespace vexa {

// The cancellation error: the operation stopped because its caller cancelled it. It is never shown
// to the user.
class UpdateCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "update operation cancelled"; }
};

} // namespace vexa
