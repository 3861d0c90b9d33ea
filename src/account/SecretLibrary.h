#pragma once

#include "support/LateBoundLibrary.h"

#include <libsecret/secret.h>

namespace vexa {

// The Secret Service client library, bound on the first keyring call (the stored session's read,
// which runs on a thread of its own at start-up) rather than at program start: it brings GIO and
// GObject with it, which nothing else in the process needs. The members are the library's functions of
// the same names; g_object_unref comes from GObject, which the library loads.
struct SecretLibrary {
    // The bound library; none when it is not installed or lacks a function. Thread-safe; loads once.
    static const SecretLibrary* get();

#define VEXA_SECRET_FUNCTIONS(F)                                                                                       \
    F(secret_service_get_sync)                                                                                         \
    F(secret_service_search_sync)                                                                                      \
    F(secret_service_store_sync)                                                                                       \
    F(secret_item_set_secret_sync)                                                                                     \
    F(secret_item_delete_sync)                                                                                         \
    F(secret_password_lookupv_binary_sync)                                                                             \
    F(secret_password_clearv_sync)                                                                                     \
    F(secret_value_new)                                                                                                \
    F(secret_value_get)                                                                                                \
    F(secret_value_unref)                                                                                              \
    F(g_object_unref)

    VEXA_SECRET_FUNCTIONS(VEXA_LATE_BOUND_MEMBER)
};

} // namespace vexa
