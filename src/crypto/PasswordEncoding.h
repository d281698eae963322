// The digit encoding in which the backup server sends passwords: each character becomes one group made of a digit
// count n (1-9) followed by n decimal digits. The encoder writes every character c (1..255) as "3" followed by
// the three digits of (c - 1) * 3 + 100.
#pragma once

#include <string>

// Decodes a text of groups back to the password. Throws the text message "Given encrypted string is invalid."
// for a group whose count is not a digit of at least 1, whose digits are not all decimal digits or are fewer
// than announced, or whose number is not the image of a character. A group whose digits run more than one
// character past the end of the text throws the "LK0150:..." message of SubString (which cuts a run that is
// short by one instead; that group is then invalid). Both texts are fixed: the encoded text is a secret.
std::string DecodeEncryptedString(const std::string& encoded);

// The peer's side: encodes a password of characters 1..255. Throws "Given string cannot be encoded." for a NUL.
std::string EncodeEncryptedString(const std::string& password);
