// The reference backup server's configuration: a small text file of "key = value" lines ('#' starts a comment).
//
//   auth-code = CODE          an authorization code the server accepts (the line may repeat)
//   build-number = 912        the server's build number; 0 makes it a server of the older generation
//   block-type = 6            how data blocks are sent: plain, 4 (LZ4), 5 (AES) or 6 (LZ4, then AES)
//   stream-password = TEXT    the password the blocks are encrypted with; empty = the built-in default
//   image-password = TEXT     the password of the served VHD chains, when they are encrypted
//   host-name = NAME          the protected machine's name in the restore-point list
//
// The file holds secrets: it is read, never echoed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

enum class BlockType : std::uint8_t { Plain = 0, Compressed = 4, Encrypted = 5, EncryptedCompressed = 6 };

struct ServerConfig {
    std::vector<std::string> AuthCodes;
    double BuildNumber = 912;
    BlockType Blocks = BlockType::Plain;
    std::string StreamPassword;
    std::string ImagePassword;
    std::string HostName = "resurgo-demo";

    bool NewerGeneration() const { return BuildNumber > 0.0; }
    bool Encrypts() const { return Blocks == BlockType::Encrypted || Blocks == BlockType::EncryptedCompressed; }
    bool Compresses() const { return Blocks == BlockType::Compressed || Blocks == BlockType::EncryptedCompressed; }
};

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the file; throws ConfigError naming the line (never its value) for anything it does not understand.
ServerConfig ReadServerConfig(const std::string& path);
