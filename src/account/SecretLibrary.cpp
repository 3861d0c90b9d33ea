/*
 * Binds the Secret Service client library and the functions listed above it.
 */
#include "account/SecretLibrary.h"

namespace vexa {

VEXA_DEFINE_LATE_BOUND_LIBRARY(SecretLibrary, "secret-1", 0, VEXA_SECRET_FUNCTIONS)

} // namespace vexa
