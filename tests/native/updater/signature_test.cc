/*
 * Tests the semantic-version parser and its precedence order, then the parsing of the public key
 * setting and the checking of signature files. SignatureTest builds one temporary folder and two
 * signing keys once for the whole suite. The release key is the one every check trusts, and the
 * other key signs only the wrong-key case. Signature files are handled as lines: a first line, a
 * Base64 signature whose first two bytes name the algorithm, a trusted comment line and a global
 * signature line. Each failing case alters one of these or the data.
 */
#include <gtest/gtest.h>

#include "signing_fixture.h"
#include "support/test_support.h"
#include "updater/minisign.h"
#include "updater/semver.h"

namespace velkor::updater {
namespace {

using testing::SigAlgorithm;
using testing::SigningKey;
using testing::to_base64;

// Each adjacent pair is compared both ways. A pre-release ranks below its release, and numeric
// identifiers compare as numbers, so beta.2 is below beta.11. The last check shows that build
// metadata does not affect precedence.
TEST(SemVer, PrecedenceTable) {
  // each row ranks above the one before it
  std::vector<std::string> ascending = {"0.7.40",        "0.7.41-alpha",   "0.7.41-alpha.1", "0.7.41-alpha.beta",
                                        "0.7.41-beta",   "0.7.41-beta.2",  "0.7.41-beta.11", "0.7.41-rc.1",
                                        "0.7.41",        "0.7.42",         "0.8.0",          "0.10.0",
                                        "1.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_TRUE(compare_precedence(*parse_semver("0.7.41+build.5"), *parse_semver("0.7.41")) == 0);
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
  // The refused inputs are: two or four parts, a "v" prefix, leading zeros, empty pre-release,
  // build or identifier, non-numeric parts, a leading space, non-ASCII text, and a part too large
  // to hold.
  for (std::string bad : {"", "1.2", "v1.2.3", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                          "1.2.x", " 1.2.3", "1.2.3-é", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  auto v = parse_semver("1.2.3-rc.1+sha.5");
  ASSERT_TRUE(v);
  // The pre-release is split at dots, while the build metadata is kept whole as the text after
  // "+".
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "sha.5");
}

class SignatureTest : public ::testing::Test {
 protected:
  // The keys are made once per suite, not per test. They are deleted before the folder they were
  // written into.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    key_ = new SigningKey(dir_->path(), "release");
    other_ = new SigningKey(dir_->path(), "other");
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete dir_;
  }
  // Dereferences without a check; the first keyed test asserts that the setting parses.
  static PublicKey key() { return *parse_public_key_setting(key_->setting()); }

  static TempDir* dir_;
  static SigningKey* key_;
  static SigningKey* other_;
};
TempDir* SignatureTest::dir_ = nullptr;
SigningKey* SignatureTest::key_ = nullptr;
SigningKey* SignatureTest::other_ = nullptr;

TEST_F(SignatureTest, TheKeySettingIsTheBase64OfTheTwoLineFile) {
  std::string setting = key_->setting();
  EXPECT_EQ(setting.size(), 152u);
  ASSERT_TRUE(parse_public_key_setting(setting));
  ASSERT_TRUE(parse_public_key_file(key_->public_key_file()));

  struct Case {
    std::string setting, failure;
  };
  std::string file = key_->public_key_file();
  // Drops the first line, leaving only the key line, so the one-line case below fails the two-line
  // rule rather than the key checks.
  std::string key_line = file.substr(file.find('\n') + 1);
  std::vector<Case> cases = {
      {"", "没有配置更新公钥"},
      {"  ", "没有配置更新公钥"},
      {"***", "更新公钥不是合法的 Base64"},
      {to_base64(key_line), "公钥文件应有两行：注释行和密钥行"},
      {to_base64("untrusted comment: k\nAAAA\n"), "公钥不是 Ed25519 密钥"},
      {to_base64("untrusted comment: k\n!!\n"), "公钥不是合法的 Base64"},
  };
  for (const auto& c : cases) {
    auto r = parse_public_key_setting(c.setting);
    ASSERT_FALSE(r) << c.setting;
    EXPECT_EQ(r.error(), c.failure) << c.setting;
  }
}

TEST_F(SignatureTest, BothAlgorithmsAndTheTrustedComment) {
  const std::string data = "\x7f" "ELF new build\n" + std::string(5000, '\x01');
  const std::string prehashed = key_->sign(data, SigAlgorithm::Prehashed);
  const std::string legacy = key_->sign(data, SigAlgorithm::Legacy);
  // the tool writes the two algorithms this check must tell apart
  auto signature_bytes = [](const std::string& sig) {
    auto rest = sig.substr(sig.find('\n') + 1);
    return *decode_base64(rest.substr(0, rest.find('\n')));
  };
  ASSERT_EQ(signature_bytes(prehashed).substr(0, 2), "ED");
  ASSERT_EQ(signature_bytes(legacy).substr(0, 2), "Ed");

  auto with_comment = [](std::string sig, const std::string& comment) {
    // The prefix "trusted comment: " is 17 characters, so start lands on the comment text, and the
    // rest of that line is replaced.
    auto start = sig.find("trusted comment: ", sig.find('\n')) + 17;
    return sig.replace(start, sig.find('\n', start) - start, comment);
  };
  // Replaces the whole line at a zero-based index: 1 is the signature, 2 the trusted comment, 3
  // the global signature.
  auto with_line = [](std::string sig, int index, const std::string& line) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = sig.find('\n', start) + 1;
    return sig.replace(start, sig.find('\n', start) - start, line);
  };

  struct Case {
    std::string name, signature, data;
    std::optional<std::string> failure;  // nullopt: verifies
  };
  std::vector<Case> cases = {
      {"prehashed", prehashed, data, std::nullopt},
      {"legacy", legacy, data, std::nullopt},
      {"CRLF lines", [&] {
         std::string s;
         // Rewrites every line ending as CRLF; the case expects this to verify like the original.
         for (char c : prehashed) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return s;
       }(), data, std::nullopt},
      {"tampered prehashed", prehashed, data + "x", "签名与文件不符"},
      {"tampered legacy", legacy, "\x7f" "ELF evil build\n" + std::string(5000, '\x01'), "签名与文件不符"},
      {"empty file", prehashed, "", "签名与文件不符"},
      {"wrong key", other_->sign(data), data, "签名所用的密钥与更新公钥不符"},
      {"trusted comment changed", with_comment(prehashed, "release fixturf"), data, "签名的可信注释被改动"},
      {"legacy trusted comment changed", with_comment(legacy, ""), data, "签名的可信注释被改动"},
      {"unknown algorithm", with_line(prehashed, 1, to_base64("Xx" + signature_bytes(prehashed).substr(2))), data,
       "不支持的签名算法"},
      {"three lines", prehashed.substr(0, prehashed.rfind('\n', prehashed.size() - 2)), data, "签名文件格式不对"},
      {"signature line not Base64", with_line(prehashed, 1, "@@@"), data, "签名文件格式不对"},
      {"global signature short", with_line(prehashed, 3, to_base64("short")), data, "签名文件格式不对"},
      {"no comment prefix", with_line(prehashed, 2, "comment: x"), data, "签名文件格式不对"},
  };
  // The "three lines" row cuts at the newline before the last line, searching from size - 2 to
  // skip the trailing newline, so the global signature is gone. Each failing row must give exactly
  // its expected text.
  for (const auto& c : cases) {
    // Every row is checked against the release key, so the signature made by the other key must
    // fail on its key id, not on the data.
    auto r = verify_signature(key(), c.signature, c.data);
    if (!c.failure) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.failure) << c.name;
    }
  }
}

}  // namespace
}  // namespace velkor::updater
