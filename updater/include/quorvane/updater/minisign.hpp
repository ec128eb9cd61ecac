#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/updater/expected.hpp"

namespace quorvane::updater {

/// A minisign public key: the key line of a minisign `.pub` file decodes to
/// bytes 0-1 "Ed", bytes 2-9 the key id, bytes 10-41 the Ed25519 public key. A plain value type.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  /// From the text of a `.pub` file: an optional "untrusted comment:" line, then the base64 key line.
  static Expected<MinisignPublicKey, std::string> from_file_text(std::string_view text);
  /// From base64 of the whole `.pub` file text, the form the updater settings carry.
  static Expected<MinisignPublicKey, std::string> from_base64_file(std::string_view base64);
};

/// A minisign signature file (`.minisig`), four lines:
///   "untrusted comment: ..."
///   base64 of bytes 0-1 algorithm ("Ed" = over the data, "ED" = over BLAKE2b-512 of the data),
///             bytes 2-9 key id, bytes 10-73 the Ed25519 signature
///   "trusted comment: <text>"
///   base64 of the 64-byte global signature over (signature bytes || trusted comment text).
/// A plain value type.
struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};

  static Expected<MinisignSignature, std::string> from_file_text(std::string_view text);
  /// From base64 of the whole `.minisig` file text, the form a release description carries.
  static Expected<MinisignSignature, std::string> from_base64_file(std::string_view base64);
};

/// Checks, in order, the key id, the signature over `data` and the global signature over the trusted
/// comment; the error names the first check that failed.
Expected<Unit, std::string> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                            std::span<const std::uint8_t> data);

}  // namespace quorvane::updater
