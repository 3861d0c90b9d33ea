#pragma once

#include <exception>
#include <string>

namespace vexa {

// The error of the whole self-update subsystem. Platform errors (file system, HTTP stack) travel
// separately and unchanged; this type says which rule of the updater itself refused.
class UpdateFailure : public std::exception {
public:
    enum class Kind {
        // Data that fails a rule: manifest, version text, download rule, size, digest, archive, plan.
        invalid,
        // The HTTP exchange did not deliver what was asked.
        transport,
        // A code-signature or bundle-identity check failed.
        signature,
        // A file-system or process step of the installation failed, or a precondition does not hold.
        installation,
        // A wait between processes ran out.
        timeout,
    };

    static UpdateFailure invalid(std::string detail = {}) { return UpdateFailure(Kind::invalid, std::move(detail)); }
    static UpdateFailure transport(std::string detail = {})
    {
        return UpdateFailure(Kind::transport, std::move(detail));
    }
    static UpdateFailure signature(std::string detail = {})
    {
        return UpdateFailure(Kind::signature, std::move(detail));
    }
    static UpdateFailure installation(std::string detail = {})
    {
        return UpdateFailure(Kind::installation, std::move(detail));
    }
    static UpdateFailure timeout(std::string detail = {}) { return UpdateFailure(Kind::timeout, std::move(detail)); }

    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // Failures are equal by kind; the detail only helps a person reading a test failure.
    bool operator==(const UpdateFailure& other) const { return kind_ == other.kind_; }

private:
    UpdateFailure(Kind kind, std::string detail);

    Kind kind_;
    std::string description_;
};

const char* toString(UpdateFailure::Kind kind);

} // namespace vexa
