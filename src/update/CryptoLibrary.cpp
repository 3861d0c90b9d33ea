/*
 * Instantiates CryptoLibrary's late-bound definitions from the header's VEXA_CRYPTO_FUNCTIONS
 * list.
 */
#include "update/CryptoLibrary.h"

namespace vexa {

VEXA_DEFINE_LATE_BOUND_LIBRARY(CryptoLibrary, "crypto", 3, VEXA_CRYPTO_FUNCTIONS)

} // namespace vexa
