#pragma once
// Minisign public keys and signatures (the text formats of the minisign tool), and their check
// with Ed25519 and BLAKE2b.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/core/result.h"

namespace shell::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<uint8_t, 32> key{};

    // The text of a public-key file: an "untrusted comment:" line, then the key line.
    static Result<PublicKey> parse(std::string_view text);
    // The key line alone (base64 of "Ed", the key id and the key).
    static Result<PublicKey> from_base64(std::string_view line);
};

enum class SignatureKind {
    Hashed,  // "ED": over the BLAKE2b-512 digest of the file
    Legacy,  // "Ed": over the file's bytes
};

struct Signature {
    SignatureKind kind = SignatureKind::Hashed;
    KeyId key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;  // after "trusted comment: "
    std::array<uint8_t, 64> global_signature{};

    // The four lines of a signature file.
    static Result<Signature> parse(std::string_view text);
};

// Checks the signature of data and the global signature over it and its trusted comment.
Status verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data);

}  // namespace shell::minisign
