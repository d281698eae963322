#pragma once

#include <string>

// Stretches a password towards a cipher's key length with characters of the fixed padding string, always taken
// from the offset equal to the password's own length:
//   length == keyLength: unchanged;
//   length <  keyLength: the keyLength - length characters that follow;
//   length >  keyLength: 8 - (length mod 8) characters (a multiple of 8 gains 8).
// The padding string has 56 characters; a password of 56 or more characters gains nothing from it.
std::string PadPassword(const std::string& password, int keyLength);
