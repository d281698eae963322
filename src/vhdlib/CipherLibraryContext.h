// The OpenSSL library context the image ciphers are fetched from: the default provider plus the legacy one,
// which holds Blowfish. Loaded once per process and kept apart from the global context, so other users of
// OpenSSL in the process are not affected.
#pragma once

#include <openssl/types.h>

// Null when the providers cannot be loaded.
OSSL_LIB_CTX* CipherLibraryContext();
