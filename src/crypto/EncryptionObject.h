// The cipher interface of the streaming layer. A cipher object takes a password text, not raw key bytes; it is
// created by CreateEncryptionObject, keyed once (SetDecryptionKey or an init operation), used for any number of
// update/final rounds and released with Release. Every failure throws a text message (std::string).
#pragma once

#include <string>

class EncryptionObject {
public:
    // Cipher types as the stream decoder passes them.
    static constexpr int kBlowfish = 1;
    static constexpr int kTripleDes = 2;
    static constexpr int kAes = 3;

    // Deleting through this interface is safe (the streaming layer owns its cipher by this type).
    virtual ~EncryptionObject() = default;

    // Told the cipher type once after creation.
    virtual void Initialize(int cipherType) = 0;
    // The length that `length` input bytes take once encrypted: rounded up to the cipher's block size.
    virtual int GetPaddedLength(int length) = 0;
    // Keys the object for encryption with the password, stretched or cut to `keyLength` as the cipher requires.
    virtual void InitEncrypt(const std::string& password, int keyLength) = 0;
    // Encrypts `length` bytes of `input` into `output` (which may be `input`, and must hold the padded length);
    // sets `outLength` to the bytes written. The result means nothing beyond success.
    virtual int Encrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) = 0;
    // Ends one message: writes what the cipher still holds (at most one block) into `output`.
    virtual int FinalizeEncrypt(unsigned char* output, int& outLength) = 0;
    // Keys the object for decryption (same rules as InitEncrypt).
    virtual void InitDecrypt(const std::string& password, int keyLength) = 0;
    // Decrypts `length` bytes of `input` into `output` (which may be `input`); sets `outLength`.
    virtual int Decrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) = 0;
    // Ends one message on the decrypting side (at most one block into `output`).
    virtual int FinalizeDecrypt(unsigned char* output, int& outLength) = 0;
    // Frees the key material and cipher state; the object can be keyed again.
    virtual void Release() = 0;
    // As InitEncrypt / InitDecrypt, but with the text initialisation value where the cipher uses one.
    virtual void InitEncryptTextIV(const std::string& password, int keyLength) = 0;
    virtual void InitDecryptTextIV(const std::string& password, int keyLength) = 0;
};

// 2 gives a TripleDESEncryptor, 3 an AESEncryptor, any other value a CBlowFish (as type 1); Initialize is called
// with the type. The caller owns the object.
EncryptionObject* CreateEncryptionObject(int cipherType);

// Keys `cipher` for decryption.
void SetDecryptionKey(EncryptionObject* cipher, const std::string& password, int keyLength);
