// Signature checks in the minisign format with libsodium.
//
// A public-key file has two lines: "untrusted comment: ..." and the Base64 of "Ed", an 8-byte key
// id and the 32-byte Ed25519 key. A signature file has four: an untrusted comment, the Base64 of
// the algorithm ("Ed": Ed25519 over the file itself; "ED": Ed25519 over the file's BLAKE2b-512
// hash), the key id and the 64-byte signature, then "trusted comment: ..." and the Base64 of the
// global signature over signature || trusted comment. Both signatures must verify.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velkor::updater {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Standard Base64 (padding required), white space around it ignored.
Result<std::string> decode_base64(std::string_view text);

// The two-line public-key file, as text.
Result<PublicKey> parse_public_key_file(std::string_view file_text);

// The updater's key setting: the Base64 of the two-line public-key file.
Result<PublicKey> parse_public_key_setting(std::string_view base64_text);

// Checks `data` against the text of a signature file. The failure texts name what did not match.
Result<void> verify_signature(const PublicKey& key, std::string_view signature_file_text, std::string_view data);

// The same for a file on disk: a prehashed ("ED") signature reads it in pieces, a legacy ("Ed")
// one reads it whole. A file that cannot be read fails with "读取待校验文件失败: {}".
Result<void> verify_file_signature(const PublicKey& key, std::string_view signature_file_text,
                                   const std::filesystem::path& file);

}  // namespace velkor::updater
