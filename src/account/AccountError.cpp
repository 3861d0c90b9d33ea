/*
 * Builds the message from a fixed phrase for the kind, then ": " and the reason when one is given.
 */
#include "account/AccountError.h"

namespace vexa {

AccountError::AccountError(Kind kind, const std::string& reason)
    : kind_(kind), description_(kind == Kind::unauthorized ? "account unauthorized" : "account service unavailable")
{
    if (!reason.empty()) {
        description_ += ": " + reason;
    }
}

} // namespace vexa
