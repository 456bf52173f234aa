/*
 * Parses minisign public-key and signature files into fixed-size fields and checks signatures with
 * libsodium. Both parse functions split the text into lines, check the comment prefixes and
 * base64-decode the key or signature lines into exact byte layouts. verify then checks the key id,
 * the Ed25519 signature over the data or its BLAKE2b digest, and the global signature over the
 * signature and the trusted comment. libsodium is initialized once, on the first verify.
 */
#include "shell/update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "shell/core/platform.h"

namespace shell::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a file, a trailing carriage return dropped from each.
std::vector<std::string_view> lines_of(std::string_view text) {
    // E.g. "a\r\nb\n" gives {"a", "b"}: a final newline adds no empty line, but a blank line in
    // the middle stays, so line indexes keep their positions.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

template <size_t N>
std::array<uint8_t, N> take(const std::vector<uint8_t>& bytes, size_t offset) {
    // There is no bounds check; callers have already confirmed that the decoded size covers offset
    // plus N.
    std::array<uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
    return out;
}

bool sodium_ready() {
    // The function-local static runs sodium_init once, thread-safely, and keeps its outcome for
    // later calls.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool ed25519_valid(const std::array<uint8_t, 64>& signature, std::span<const uint8_t> message,
                   const std::array<uint8_t, 32>& key) {
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       key.data()) == 0;
}

}  // namespace

Result<PublicKey> PublicKey::from_base64(std::string_view line) {
    auto bytes = base64_decode(line);
    // 42 bytes: 2 algorithm bytes, an 8-byte key id at offset 2 and the 32-byte key at offset 10.
    if (!bytes || bytes->size() != 42) return fail("the public key is not a minisign key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return fail("the public key's algorithm is not Ed25519");
    }
    return PublicKey{take<8>(*bytes, 2), take<32>(*bytes, 10)};
}

Result<PublicKey> PublicKey::parse(std::string_view text) {
    auto lines = lines_of(text);
    // Only the first two lines are used; anything after the key line is ignored.
    if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
        return fail("the public key is not a minisign public-key file");
    }
    return from_base64(lines[1]);
}

Result<Signature> Signature::parse(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return fail("the signature is not a minisign signature file");
    }
    Signature out;
    auto bytes = base64_decode(lines[1]);
    // 74 bytes: 2 algorithm bytes, the key id at offset 2 and the 64-byte signature at offset 10.
    if (!bytes || bytes->size() != 74)
        return fail("the signature line is not a minisign signature");
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
        out.kind = SignatureKind::Hashed;
    } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
        out.kind = SignatureKind::Legacy;
    } else {
        return fail("the signature's algorithm is not supported");
    }
    out.key_id = take<8>(*bytes, 2);
    out.signature = take<64>(*bytes, 10);
    // Kept byte for byte, since the global signature covers exactly this text.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return fail("the global signature is not a signature");
    out.global_signature = take<64>(*global, 0);
    return out;
}

Status verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data) {
    if (!sodium_ready()) return fail("the signature cannot be checked: libsodium did not start");
    // The key id is compared first, so a signature from another key is reported as such rather
    // than as a mismatch.
    if (signature.key_id != key.key_id) {
        return fail("the signature was made with another key than the public key");
    }
    bool valid = false;
    if (signature.kind == SignatureKind::Hashed) {
        // What a hashed signature signs is a 64-byte unkeyed BLAKE2b digest of the data.
        std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        valid = ed25519_valid(signature.signature, digest, key.key);
    } else {
        valid = ed25519_valid(signature.signature, data, key.key);
    }
    if (!valid) return fail("the signature does not match the file");
    // The global signature signs the 64 signature bytes followed by the trusted comment, so
    // changing either makes it fail.
    std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_valid(signature.global_signature, global, key.key)) {
        return fail("the global signature does not match the trusted comment");
    }
    return ok();
}

}  // namespace shell::minisign
