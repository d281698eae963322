#include "app/SecretText.h"

#include <string.h>

void WipeSecret(std::wstring& secret) {
    // explicit_bzero is never optimised away, unlike a plain fill of memory that is about to be released.
    ::explicit_bzero(secret.data(), secret.size() * sizeof(wchar_t));
    secret.clear();
}

void WipeSecret(std::string& secret) {
    ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}
