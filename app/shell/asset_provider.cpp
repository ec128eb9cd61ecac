/*
 * Serves the embedded front end: each lookup scans the table for an exact key and decompresses
 * that entry's Brotli stream into a new vector, with nothing cached. resolve_asset builds
 * candidate keys from a request path and returns the first that decompresses, and content_type_for
 * picks the type from the answering key's extension.
 */
#include "shell/asset_provider.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace quorvane::shell {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  // Output passes through a 16 KiB stack buffer, and each pass appends what was written, so output
  // of any size is collected piece by piece.
  std::uint8_t buffer[16384];
  for (;;) {
    std::size_t avail_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    // A finished stream with input left over has trailing bytes after it, and that is refused as
    // well.
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(std::move(out)) : std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or input ended before the stream did
  }
}

AssetProvider::AssetProvider(std::span<const AssetEntry> table, std::vector<std::string> script_hashes)
    : table_(table), script_hashes_(std::move(script_hashes)) {}

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view key) const {
  auto it = std::find_if(table_.begin(), table_.end(), [&](const AssetEntry& e) { return e.key == key; });
  if (it == table_.end()) return std::nullopt;
  return brotli_decompress(it->brotli);
}

std::optional<ResolvedAsset> resolve_asset(const AssetProvider& provider, std::string_view path) {
  std::string base(path);
  // Example: "app" becomes "/app", giving "/app", "/app.html", "/app/index.html", then
  // "/index.html"; a key whose stream fails to decompress counts as a miss, so the next candidate
  // is tried.
  if (!base.starts_with('/')) base.insert(0, 1, '/');
  const std::string candidates[] = {base, base + ".html", base + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    if (auto bytes = provider.get(key)) return ResolvedAsset{key, std::move(*bytes)};
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  };
  // Matching is a case-sensitive suffix test, first hit wins: "/main.mjs" gives "text/javascript",
  // and "/data.bin" gives "application/octet-stream".
  for (const Type& t : types)
    if (key.ends_with(t.ext)) return t.mime;
  return "application/octet-stream";
}

}  // namespace quorvane::shell
