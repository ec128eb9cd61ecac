/*
 * Tests minisign public key and signature reading, and minisign_verify, against keys and
 * signatures produced by the minisign tool through the test_support wrappers. The fixture builds
 * two key pairs, the payload and four signature files once per suite in a shared temporary folder,
 * and the tests only read them. key() and package() reload the key and payload from that folder on
 * each call. Malformed inputs are made by cutting, reordering or replacing lines of the tool's own
 * files, so each refusal is checked against an otherwise valid file.
 */
#include "quorvane/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_support.hpp"

namespace quorvane::updater {
namespace {

using testing::base64;
using testing::read_bytes;
using testing::read_file;
using testing::write_file;

// Keys and signatures made once by the real minisign tool.
class Minisign : public ::testing::Test {
 protected:
  // Runs once before any test of the suite. The static members keep the keys and signature texts
  // until TearDownTestSuite deletes the folder.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    const auto& d = dir_->path();
    keys_ = testing::make_minisign_keys(d, "a");
    other_keys_ = testing::make_minisign_keys(d, "b");
    std::string payload;
    // Builds a deterministic payload of 70000 bytes with values from 0 to 250, so each run signs
    // the same data.
    for (int i = 0; i < 70000; ++i) payload += static_cast<char>((i * 7919) % 251);
    write_file(d / "package", payload);
    write_file(d / "other", "another file");
    // The last argument chooses legacy mode ("-l"): false gives the tool's default prehashed
    // signature and true gives the legacy one.
    prehashed_ = testing::minisign_sign(keys_, d / "package", d / "package.ed.minisig", false);
    legacy_ = testing::minisign_sign(keys_, d / "package", d / "package.legacy.minisig", true);
    by_other_key_ = testing::minisign_sign(other_keys_, d / "package", d / "package.b.minisig", false);
    for_other_file_ = testing::minisign_sign(keys_, d / "other", d / "other.minisig", false);
  }
  static void TearDownTestSuite() { delete dir_; }

  static MinisignPublicKey key() { return *MinisignPublicKey::from_base64_file(keys_.pubkey_setting()); }
  static std::vector<std::uint8_t> package() { return read_bytes(dir_->path() / "package"); }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::MinisignKeys keys_, other_keys_;
  static inline std::string prehashed_, legacy_, by_other_key_, for_other_file_;
};

TEST_F(Minisign, KeyIdMatchesWhatTheToolPrints) {
  // The tool writes "untrusted comment: minisign public key <hex>", the id as a little-endian number in
  // hexadecimal without leading zeros.
  const std::string pub = read_file(keys_.public_file);
  const std::string marker = "minisign public key ";
  const auto at = pub.find(marker);
  ASSERT_NE(at, std::string::npos);
  const auto start = at + marker.size();
  const std::string printed = pub.substr(start, pub.find('\n', start) - start);
  auto k = key();
  std::uint64_t id = 0;
  // Reads key_id as a little-endian number, with byte 7 most significant. Bytes {0x34, 0x12, 0,
  // ...} give 0x1234, which the tool prints as "1234".
  for (int i = 7; i >= 0; --i) id = (id << 8) | k.key_id[i];
  EXPECT_EQ(std::stoull(printed, nullptr, 16), id) << printed;
  EXPECT_EQ(keys_.pubkey_setting().size(), 152u);
}

TEST_F(Minisign, VerifiesBothAlgorithmsOfTheTool) {
  struct Case {
    const char* name;
    std::string signature;
    bool prehashed;
  };
  for (const auto& c : {Case{"default (prehashed)", prehashed_, true}, Case{"legacy", legacy_, false}}) {
    SCOPED_TRACE(c.name);
    // Goes through from_base64_file with the whole file text encoded, so that entry point is
    // covered as well.
    auto sig = MinisignSignature::from_base64_file(base64(c.signature));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, c.prehashed);
    // The trusted comment the tool writes names the signed file, here "file:package".
    EXPECT_NE(sig->trusted_comment.find("file:package"), std::string::npos) << sig->trusted_comment;
    auto ok = minisign_verify(key(), *sig, package());
    EXPECT_TRUE(ok) << ok.error();
  }
}

TEST_F(Minisign, RefusesWhatTheKeyDidNotSign) {
  auto tampered = package();
  // Flips the lowest bit of the middle byte. The truncated copy below differs only by losing its
  // last byte.
  tampered[tampered.size() / 2] ^= 0x01;
  auto truncated = package();
  truncated.pop_back();

  std::string comment_changed = prehashed_;
  // 18 is the length of "\ntrusted comment: ", so "x" goes in front of the comment text and the
  // comment no longer matches what was signed.
  const auto at = comment_changed.find("\ntrusted comment: ") + 18;
  comment_changed.insert(at, "x");

  struct Case {
    const char* name;
    std::string signature;
    std::vector<std::uint8_t> data;
    const char* error;
  };
  // The expected text tells the refusals apart. A different key id reports "another key", while
  // changed data or another file's signature reports "does not match".
  const Case cases[] = {
      {"one bit flipped", prehashed_, tampered, "does not match"},
      {"one bit flipped, legacy", legacy_, tampered, "does not match"},
      {"last byte missing", prehashed_, truncated, "does not match"},
      {"signed by another key", by_other_key_, package(), "another key"},
      {"signature of another file", for_other_file_, package(), "does not match"},
      {"trusted comment changed", comment_changed, package(), "trusted comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case must parse, so each refusal has to come from minisign_verify.
    auto sig = MinisignSignature::from_file_text(c.signature);
    ASSERT_TRUE(sig) << sig.error();
    auto ok = minisign_verify(key(), *sig, c.data);
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().find(c.error), std::string::npos) << ok.error();
  }
}

TEST_F(Minisign, RefusesMalformedFiles) {
  // Splits on '\n' and drops any text after the last newline. The tool's signature file gives four
  // lines and its public key file gives two.
  auto lines = [](std::string text) {
    std::vector<std::string> out;
    for (std::size_t p; (p = text.find('\n')) != std::string::npos; text.erase(0, p + 1))
      out.push_back(text.substr(0, p));
    return out;
  };
  const auto sig_lines = lines(prehashed_);
  ASSERT_EQ(sig_lines.size(), 4u);
  auto join = [](std::initializer_list<std::string> parts) {
    std::string s;
    for (const auto& p : parts) s += p + "\n";
    return s;
  };
  // "Ex" instead of "Ed"/"ED": same length, unknown algorithm.
  std::string unknown_alg_line = base64("Ex" + std::string(72, 'k'));
  // The cases are, in order: empty text, the fourth line missing, the first two lines swapped, an
  // unknown algorithm, the signature line without its first four base64 characters, the last line
  // cut to 40 characters, and a signature line that is not base64.
  const std::string signatures[] = {
      "",
      join({sig_lines[0], sig_lines[1], sig_lines[2]}),
      join({sig_lines[1], sig_lines[0], sig_lines[2], sig_lines[3]}),
      join({sig_lines[0], unknown_alg_line, sig_lines[2], sig_lines[3]}),
      join({sig_lines[0], sig_lines[1].substr(4), sig_lines[2], sig_lines[3]}),
      join({sig_lines[0], sig_lines[1], sig_lines[2], sig_lines[3].substr(0, 40)}),
      join({sig_lines[0], "not*base64", sig_lines[2], sig_lines[3]}),
  };
  for (std::size_t i = 0; i < std::size(signatures); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(MinisignSignature::from_file_text(signatures[i]));
  }
  EXPECT_FALSE(MinisignSignature::from_base64_file("%%%"));
  // The same file with Windows line ends still reads.
  std::string crlf;
  for (const auto& l : sig_lines) crlf += l + "\r\n";
  EXPECT_TRUE(MinisignSignature::from_file_text(crlf));

  const auto pub_lines = lines(read_file(keys_.public_file));
  ASSERT_EQ(pub_lines.size(), 2u);
  // The cases are, in order: empty text, the comment line alone, the key line without its first
  // four characters, an unknown algorithm, and the key line given twice.
  const std::string keys[] = {
      "",
      pub_lines[0] + "\n",
      pub_lines[0] + "\n" + pub_lines[1].substr(4) + "\n",
      pub_lines[0] + "\n" + base64("Ex" + std::string(40, 'k')) + "\n",
      pub_lines[0] + "\n" + pub_lines[1] + "\n" + pub_lines[1] + "\n",
  };
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(MinisignPublicKey::from_file_text(keys[i]));
  }
  EXPECT_FALSE(MinisignPublicKey::from_base64_file("not base64"));
  // A single key line with no comment line before it is accepted.
  EXPECT_TRUE(MinisignPublicKey::from_file_text(pub_lines[1]));  // the key line alone
}

}  // namespace
}  // namespace quorvane::updater
