/*
 * Builds cipher objects: CreateEncryptionObject maps a numeric type to one of three concrete
 * ciphers and tells it the type, and SetDecryptionKey keys an existing object for decryption.
 */
#include "crypto/EncryptionObject.h"

#include "crypto/AESEncryptor.h"
#include "crypto/BlowFish.h"
#include "crypto/TripleDESEncryptor.h"

EncryptionObject* CreateEncryptionObject(int cipherType) {
    EncryptionObject* cipher = nullptr;
    switch (cipherType) {
        case EncryptionObject::kTripleDes:
            cipher = new TripleDESEncryptor();
            break;
        case EncryptionObject::kAes:
            cipher = new AESEncryptor();
            break;
        default:
            // An unknown type falls back to Blowfish, and Initialize then receives kBlowfish
            // instead of the value given.
            cipherType = EncryptionObject::kBlowfish;
            cipher = new CBlowFish();
            break;
    }
    cipher->Initialize(cipherType);
    return cipher;
}

void SetDecryptionKey(EncryptionObject* cipher, const std::string& password, int keyLength) {
    cipher->InitDecrypt(password, keyLength);
}
