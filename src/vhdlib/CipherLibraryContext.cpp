/*
 * Creates the context on the first call only. If either provider fails to load, the context is
 * freed and every call returns null.
 */
#include "vhdlib/CipherLibraryContext.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

OSSL_LIB_CTX* CipherLibraryContext() {
    static OSSL_LIB_CTX* const context = [] {
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        if (ctx != nullptr &&
            (OSSL_PROVIDER_load(ctx, "default") == nullptr || OSSL_PROVIDER_load(ctx, "legacy") == nullptr)) {
            OSSL_LIB_CTX_free(ctx);
            ctx = nullptr;
        }
        return ctx;
    }();
    return context;
}
