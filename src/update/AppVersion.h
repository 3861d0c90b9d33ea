#pragma once

#include <QString>

#include <compare>
#include <cstdint>
#include <vector>

namespace vexa {

// A release version: three non-negative integers after parsing, ordered part by part.
class AppVersion {
public:
    // Exactly three dot-separated pieces of 1 to 8 decimal digits; anything else throws
    // `UpdateFailure::invalid`.
    explicit AppVersion(const QString& text);
    explicit AppVersion(std::vector<std::int64_t> parts) : parts_(std::move(parts)) {}

    const std::vector<std::int64_t>& parts() const { return parts_; }
    // The parts in decimal joined by "."; also the release's identity in lists.
    QString description() const;

    bool operator==(const AppVersion& other) const = default;
    // Lexicographic; a list that is a prefix of the other is the smaller one.
    std::strong_ordering operator<=>(const AppVersion& other) const { return parts_ <=> other.parts_; }

private:
    std::vector<std::int64_t> parts_;
};

} // namespace vexa
