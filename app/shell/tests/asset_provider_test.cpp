/*
 * Tests how `AssetProvider` looks up Brotli-compressed entries, how `resolve_asset` falls back to
 * other keys, the content types chosen by extension, and the embedded asset table. A fixture
 * compresses small texts at test time, one of them cut in half, so that hits, misses and damaged
 * data can be checked against known bodies. The last test links the embedded page to its script,
 * and that script to the hash the provider reports.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>
#include <string>

#include "shell/asset_provider.hpp"

namespace quorvane::shell {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  // The buffer is sized to the encoder's worst case plus some slack. `size` goes in as the
  // capacity, comes back as the number of bytes written, and the buffer is cut to it.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// A small table: a page at the root, a page under /docs, a script, and one damaged stream.
struct Fixture {
  std::vector<std::uint8_t> index = compress("<html>root</html>"), about = compress("<html>about</html>"),
                            docs = compress("<html>docs</html>"), script = compress("console.log(1)");
  std::vector<std::uint8_t> damaged = [this] {
    auto d = compress("a string long enough to have a body worth cutting off");
    // Halving the stream cuts off its end, so decompression fails.
    d.resize(d.size() / 2);
    return d;
  }();
  // The table is built from the vectors above and the provider from the table, so the declaration
  // order here is also the initialization order they need.
  std::vector<AssetEntry> table{{"/index.html", index},
                                {"/about.html", about},
                                {"/docs/index.html", docs},
                                {"/assets/app.js", script},
                                {"/broken.css", damaged}};
  AssetProvider provider{table, {"'sha256-x'"}};
};

TEST(AssetProvider, FindsOnlyExactKeysAndDecompressesEachTime) {
  Fixture f;
  EXPECT_EQ(text_of(f.provider.get("/index.html")), "<html>root</html>");
  EXPECT_EQ(text_of(f.provider.get("/assets/app.js")), "console.log(1)");
  // No prefix, suffix or case folding.
  for (std::string_view miss : {"/index.htm", "index.html", "/INDEX.html", "/assets/app.js/", "/assets", ""})
    EXPECT_FALSE(f.provider.get(miss)) << miss;
  // Two lookups give two independent buffers.
  auto a = f.provider.get("/index.html"), b = f.provider.get("/index.html");
  ASSERT_TRUE(a && b);
  // Different data addresses show that each lookup decompresses into a fresh buffer.
  EXPECT_NE(a->data(), b->data());
  EXPECT_EQ(f.provider.entries().size(), 5u);
  EXPECT_EQ(f.provider.script_hashes(), std::vector<std::string>{"'sha256-x'"});
}

TEST(AssetProvider, DamagedStreamCountsAsMissing) {
  Fixture f;
  EXPECT_FALSE(f.provider.get("/broken.css"));
  // ... and the shell's fallbacks then serve the page.
  auto r = resolve_asset(f.provider, "/broken.css");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, "/index.html");
}

TEST(AssetProvider, FallbacksInOrder) {
  struct Case {
    std::string path, key, body;
  };
  // The cases show a bare path tried with ".html" and with "/index.html", a path without a leading
  // slash gaining one, and every other path ending at "/index.html".
  const Case cases[] = {
      {"/assets/app.js", "/assets/app.js", "console.log(1)"},
      {"/about", "/about.html", "<html>about</html>"},
      {"/docs", "/docs/index.html", "<html>docs</html>"},
      {"/docs/", "/index.html", "<html>root</html>"},  // "/docs/.html" and "/docs//index.html" miss
      {"/", "/index.html", "<html>root</html>"},
      {"/no/such/file.js", "/index.html", "<html>root</html>"},
      {"about", "/about.html", "<html>about</html>"},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = resolve_asset(f.provider, c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, c.key);
    EXPECT_EQ(std::string(r->bytes.begin(), r->bytes.end()), c.body);
  }
}

TEST(AssetProvider, NotFoundOnlyWhenThePageIsMissingToo) {
  auto script = compress("x");
  const AssetEntry table[] = {{"/app.js", script}};
  AssetProvider provider(table, {});
  // With no "/index.html" in the table, a path that misses has nothing to fall back to.
  EXPECT_TRUE(resolve_asset(provider, "/app.js"));
  EXPECT_FALSE(resolve_asset(provider, "/other.js"));
}

TEST(AssetProvider, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-abc.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-abc.css"), "text/css");
  // An unknown extension gets the generic binary type.
  EXPECT_EQ(content_type_for("/data.bin"), "application/octet-stream");
}

TEST(EmbeddedAssets, HoldThePageWithItsStyleSheetAndOneScript) {
  const AssetProvider& p = embedded_assets();
  ASSERT_EQ(p.entries().size(), 2u);
  std::string page = text_of(p.get("/index.html"));
  EXPECT_NE(page.find(R"(<html lang="en">)"), std::string::npos);
  // The root holds the first frame, painted before the interface's script has run; the style sheet is in
  // the page, and the page starts the module script once the frame is on screen.
  EXPECT_NE(page.find(R"(<div id="root"><div class="app first-frame" aria-hidden="true" inert>)"), std::string::npos);
  EXPECT_NE(page.find("<title>Quorvane</title>"), std::string::npos);
  EXPECT_NE(page.find("<style>"), std::string::npos);
  EXPECT_EQ(page.find(R"(<link rel="stylesheet")"), std::string::npos);

  std::smatch js;
  EXPECT_EQ(page.find(R"(<script type="module")"), std::string::npos);
  // The page loads its script by assigning `script.src`, not through a module tag; the captured
  // path is the key to look up.
  ASSERT_TRUE(std::regex_search(page, js, std::regex(R"re(script\.src = "(/assets/index-[\w-]+\.js)";)re")));
  auto script = p.get(js[1].str());
  ASSERT_TRUE(script);

  // The script's hash in the policy source form.
  ASSERT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  // The hash covers the decompressed bytes, which are what the page is served.
  crypto_hash_sha256(digest, script->data(), script->size());
  // `sodium_base64_ENCODED_LEN` counts the terminating NUL, so `b64` can be read as a C string.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  // The provider's only script hash must be the served script's SHA-256, written in the
  // single-quoted 'sha256-…' source form.
  EXPECT_EQ(p.script_hashes(), std::vector<std::string>{std::string("'sha256-") + b64 + "'"});

  // Stored compressed: every stream is smaller than what it serves.
  for (const AssetEntry& e : p.entries()) EXPECT_LT(e.brotli.size(), p.get(e.key)->size()) << e.key;
}

}  // namespace
}  // namespace quorvane::shell
