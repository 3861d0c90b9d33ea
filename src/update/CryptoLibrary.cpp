#include "update/CryptoLibrary.h"

#include "session/LateBoundLibrary.h"

namespace vexa {

const CryptoLibrary* CryptoLibrary::get()
{
    static const CryptoLibrary* const bound =
        bindLateLibrary<CryptoLibrary>(QStringLiteral("crypto"), 3, [](CryptoLibrary& table, const auto& resolve) {
            bool complete = true;
#define VEXA_CRYPTO_BIND(name) complete = resolve(table.name, #name) && complete;
            VEXA_CRYPTO_FUNCTIONS(VEXA_CRYPTO_BIND)
#undef VEXA_CRYPTO_BIND
            return complete;
        });
    return bound;
}

} // namespace vexa
