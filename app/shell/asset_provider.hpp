#pragma once

// The embedded front end: a read-only table of Brotli streams, found by exact path.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::shell {

/// One embedded file: its path with the leading "/", and its bytes as one Brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

/// Looks assets up by exact key and decompresses them anew on every lookup (no cache). Read-only;
/// safe to use from any thread.
class AssetProvider {
 public:
  AssetProvider(std::span<const AssetEntry> table, std::vector<std::string> script_hashes);

  /// The decompressed bytes of `key`, or nothing when the key is missing or its stream is damaged.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return table_; }
  /// The hashes of the scripts, in the policy source form 'sha256-<Base64>', for a policy's script sources.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }

 private:
  std::span<const AssetEntry> table_;
  std::vector<std::string> script_hashes_;
};

/// An asset as the shell serves it: the key that answered and its bytes.
struct ResolvedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

/// The shell's lookup for a request path: the path itself, then with ".html", then followed by
/// "/index.html", and finally "index.html". Nothing only when all of them miss.
std::optional<ResolvedAsset> resolve_asset(const AssetProvider& provider, std::string_view path);

/// The content type by file extension; module scripts must be text/javascript or the engine refuses them.
std::string_view content_type_for(std::string_view key);

/// One Brotli stream decompressed, or nothing when it is damaged or truncated.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

/// The front end built into this executable.
const AssetProvider& embedded_assets();

}  // namespace quorvane::shell
