/*
 * Reads minisign public keys and signatures and checks a package against them with libsodium's
 * Ed25519. Keys and signatures arrive either as the file's text or as base64 of that whole text,
 * which is decoded and then parsed as text. minisign_verify first compares key ids, then checks
 * the signature over the data, or over its BLAKE2b digest when the signature is prehashed, then
 * checks the global signature that binds the trusted comment to that signature. libsodium is
 * initialised lazily, once, before the first check.
 */
#include "quorvane/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace quorvane::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  // sodium_init returns 0 on first success and 1 when already initialised, so both count as ready;
  // the static keeps the first outcome for every later call.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Every 4 base64 characters give at most 3 bytes, and +3 covers a partial last group: a 42-byte
  // key is 56 characters, so 56 / 4 * 3 + 3 = 45 bytes of room.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored, so whitespace inside the text fails; end must reach the end of the
  // text, so trailing characters that are not base64 also fail.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Splits into lines, dropping a trailing carriage return from each and a final empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // The loop ends once the text is empty after the last newline, which is why a trailing newline
  // adds no empty line, while an empty line in the middle is kept: "a\r\n\nb\n" gives "a", "",
  // "b".
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Bytes 01 02 03 04 05 06 07 08 print as "0807060504030201", each byte as two uppercase hex
// digits.
std::string hex_key_id(const std::array<std::uint8_t, 8>& id) {
  // minisign prints the key id as a little-endian 64-bit number.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    s += digits[*it >> 4];
    s += digits[*it & 0x0f];
  }
  return s;
}

}  // namespace

Expected<MinisignPublicKey, std::string> MinisignPublicKey::from_file_text(std::string_view text) {
  auto lines = lines_of(text);
  // The untrusted comment line is optional for a key file; whatever remains must be exactly the
  // single base64 key line.
  if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  if (lines.size() != 1) return unexpected(std::string("the public key is not a minisign public key file"));
  auto bytes = decode_base64(lines.front());
  // 42 bytes are the 2-byte algorithm tag, an 8-byte key id and the 32-byte Ed25519 public key, in
  // the order the copies below read them.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return unexpected(std::string("the public key line is not a minisign Ed25519 key"));
  }
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Expected<MinisignPublicKey, std::string> MinisignPublicKey::from_base64_file(std::string_view base64) {
  auto file = decode_base64(base64);
  if (!file) return unexpected(std::string("the public key is not valid base64"));
  return from_file_text(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Expected<MinisignSignature, std::string> MinisignSignature::from_file_text(std::string_view text) {
  auto lines = lines_of(text);
  // A signature file has exactly four lines: untrusted comment, signature, trusted comment, and
  // the global signature over the trusted comment.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return unexpected(std::string("the signature is not a minisign signature file"));
  }
  auto sig = decode_base64(lines[1]);
  // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature; a second tag byte of
  // 'D' marks a signature over a digest of the data.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) {
    return unexpected(std::string("the signature line is not a minisign Ed25519 signature"));
  }
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) {
    return unexpected(std::string("the trusted comment's signature line is malformed"));
  }
  MinisignSignature s;
  s.prehashed = (*sig)[1] == 'D';
  std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, s.signature.begin());
  // Everything after the prefix is kept as is, with no trimming, because these exact bytes are
  // what the global signature covers.
  s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

Expected<MinisignSignature, std::string> MinisignSignature::from_base64_file(std::string_view base64) {
  auto file = decode_base64(base64);
  if (!file) return unexpected(std::string("the signature is not valid base64"));
  return from_file_text(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Expected<Unit, std::string> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                            std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return unexpected(std::string("the signature library could not be initialised"));
  // Comparing all 8 key-id bytes first yields an error that names both ids, instead of a bare
  // signature failure.
  if (signature.key_id != key.key_id) {
    return unexpected("the signature was made with another key (key id " + hex_key_id(signature.key_id) +
                      ", expected " + hex_key_id(key.key_id) + ")");
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> signed_bytes = data;
  if (signature.prehashed) {
    // Unkeyed BLAKE2b with the largest output, 64 bytes, filling the whole digest array, which
    // then replaces the data as the signed message.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.key.data()) != 0) {
    return unexpected(std::string("the signature does not match the downloaded package"));
  }
  // The global message is the 64 signature bytes immediately followed by the trusted comment's
  // bytes, with no separator.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return unexpected(std::string("the signature's trusted comment does not verify"));
  }
  return Unit{};
}

}  // namespace quorvane::updater
