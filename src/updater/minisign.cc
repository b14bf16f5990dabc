/*
 * Parses minisign public keys and signature files and checks a buffer or a file on disk against
 * them with libsodium. decode_base64 and split_lines turn the texts into fields.
 * read_signature_file checks the shape, algorithm and key id and fills a SignatureFile.
 * check_signatures then verifies the Ed25519 signature over the message, followed by the global
 * signature over the signature plus the trusted comment. The two verify functions differ only in
 * how they get the message: the data itself for "Ed", or its BLAKE2b-512 hash for "ED", which the
 * file version computes in 1 MiB pieces.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/fs.h"

namespace velkor::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool init_sodium() {
  // A function-local static runs sodium_init once per process, even when first callers arrive
  // together. Later calls return that first outcome.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The lines of a file, a closing "\r" dropped from each; a final line break ends the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  text = trim(text);
  // Every 4 characters decode to at most 3 bytes, and 3 more bytes are added as slack: 8
  // characters reserve 9 bytes. The buffer is then shrunk to the decoded length.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Requiring end to reach the end of the text rejects input that decodes only in part.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("不是合法的 Base64");
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key_file(std::string_view file_text) {
  auto lines = split_lines(file_text);
  // The public-key file must have exactly two lines, and the first must start with the
  // untrusted-comment prefix. The rest of that first line is not read.
  if (lines.size() != 2 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix)
    return fail("公钥文件应有两行：注释行和密钥行");
  auto raw = decode_base64(lines[1]);
  if (!raw) return fail("公钥不是合法的 Base64");
  // 42 bytes is 2 for "Ed", 8 for the key id and 32 for the key. Any other size fails.
  if (raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail("公钥不是 Ed25519 密钥");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<PublicKey> parse_public_key_setting(std::string_view base64_text) {
  if (trim(base64_text).empty()) return fail("没有配置更新公钥");
  // The setting is Base64 of the whole file text, so it is decoded here, and the key line inside
  // it is decoded again by parse_public_key_file.
  auto file = decode_base64(base64_text);
  if (!file) return fail("更新公钥不是合法的 Base64");
  return parse_public_key_file(*file);
}

namespace {

// prehashed is true for "ED". trusted_comment is the text after its prefix, kept as it is because
// the global signature covers it byte for byte.
struct SignatureFile {
  bool prehashed = false;
  std::string signature;  // 64 bytes
  std::string global;     // 64 bytes
  std::string trusted_comment;
};

Result<SignatureFile> read_signature_file(const PublicKey& key, std::string_view text) {
  if (!init_sodium()) return fail("签名校验组件无法初始化");
  auto lines = split_lines(text);
  if (lines.size() != 4 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
      lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
    return fail("签名文件格式不对");
  auto sig = decode_base64(lines[1]);
  // 74 bytes is 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!sig || sig->size() != 74) return fail("签名文件格式不对");
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail("签名文件格式不对");

  std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("不支持的签名算法");
  // The signature's key id must equal the public key's, so a file signed with another key fails
  // with its own cause rather than as a bad signature.
  if (std::string_view(*sig).substr(2, 8) !=
      std::string_view(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size()))
    return fail("签名所用的密钥与更新公钥不符");
  // substr(10) drops the algorithm and key id, which leaves the 64-byte signature.
  return SignatureFile{algorithm == "ED", sig->substr(10), *global, std::string(lines[2].substr(kTrustedPrefix.size()))};
}

// Checks the signature over `message` (the file, or its BLAKE2b-512 hash), then the global
// signature over the trusted comment.
Result<void> check_signatures(const PublicKey& key, const SignatureFile& sig, std::string_view message) {
  // crypto_sign_verify_detached returns nonzero on a mismatch. The file is checked first, so a
  // wrong file is reported as such even when the comment was also changed.
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.signature.data()),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  key.key.data()))
    return fail("签名与文件不符");
  // The global signature covers the 64 raw signature bytes followed by the comment text. Editing
  // the trusted-comment line therefore breaks it.
  std::string signed_comment = sig.signature + sig.trusted_comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()))
    return fail("签名的可信注释被改动");
  return {};
}

// This is unkeyed BLAKE2b with the largest output libsodium offers, the same parameters
// verify_file_signature uses when it hashes a file in pieces.
std::string blake2b_512(std::string_view data) {
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return hash;
}

}  // namespace

Result<void> verify_signature(const PublicKey& key, std::string_view signature_file_text, std::string_view data) {
  auto sig = read_signature_file(key, signature_file_text);
  if (!sig) return fail(sig.error());
  // The algorithm read from the signature file, not the caller, decides whether the data is hashed
  // first.
  if (sig->prehashed) return check_signatures(key, *sig, blake2b_512(data));
  return check_signatures(key, *sig, data);
}

Result<void> verify_file_signature(const PublicKey& key, std::string_view signature_file_text,
                                   const std::filesystem::path& file) {
  auto sig = read_signature_file(key, signature_file_text);
  if (!sig) return fail(sig.error());
  // A legacy signature is made over the file itself, so the whole file must be in memory.
  if (!sig->prehashed) {
    auto whole = read_file(file);
    if (!whole) return fail("读取待校验文件失败: " + whole.error());
    return check_signatures(key, *sig, *whole);
  }
  // The file is hashed as it is read, so memory stays at the 1 MiB buffer whatever the file's
  // size.
  std::FILE* in = std::fopen(file.c_str(), "rbe");
  if (!in) return fail("读取待校验文件失败: " + os_error_text(errno));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(1 << 20);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) crypto_generichash_update(&state, buffer.data(), n);
  // The error flag and errno are read before fclose, which may change errno. Reaching the end of
  // the file is not an error.
  bool failed = std::ferror(in);
  int err = errno;
  std::fclose(in);
  if (failed) return fail("读取待校验文件失败: " + os_error_text(err));
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(hash.data()), hash.size());
  return check_signatures(key, *sig, hash);
}

}  // namespace velkor::updater
