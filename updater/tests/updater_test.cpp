// The update facility against real peers: node https servers on 127.0.0.1 with certificates made by openssl
// for this test, and packages signed by the minisign tool with key pairs made here.
#include "quorvane/updater/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "quorvane/updater/test_seam.hpp"
#include "support/test_support.hpp"

namespace quorvane::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::base64;
using testing::read_file;
using testing::write_file;

// One node server run by the fixture. root is the folder the server serves from and writes
// requests.log into, and port is the first line it printed.
struct Server {
  fs::path root;
  std::unique_ptr<testing::ChildProcess> process;
  std::string port;

  // Each log line is one JSON object per request. A missing log yields an empty list, because
  // getline then fails on the first read.
  std::vector<json> requests() const {
    std::vector<json> out;
    std::ifstream in(root / "requests.log");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
};

// Servers, keys, certificates and signatures are made once per suite and shared by all tests.
// Tests therefore use distinct endpoint names so that their answer files stay apart.
class UpdaterHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by raw pointer so the folder outlives each test; it is deleted in TearDownTestSuite
    // only after the servers using it are stopped.
    dir_ = new testing::TempDir();
    const fs::path& d = dir_->path();
    make_certificate("good", "IP:127.0.0.1");
    make_certificate("wrong-host", "DNS:updates.invalid");
    keys_ = testing::make_minisign_keys(d, "release");
    other_keys_ = testing::make_minisign_keys(d, "other");

    // Three servers: https with the good certificate, https with the mismatched one, and plain
    // http with no certificate.
    https_ = start("https", "good");
    wrong_host_ = start("https", "wrong-host");
    plain_ = start("http", "");

    // The package: 300 KiB of varied bytes, signed both ways, by another key, and a signature of another file.
    std::mt19937 rng(42);
    // The fixed seed gives the same 300 KiB of bytes on every run.
    package_.resize(300 * 1024);
    for (auto& b : package_) b = static_cast<char>(rng());
    const fs::path pkg = https_.root / "pkg" / "quorvane-1.3.5";
    write_file(pkg, package_);
    // Four signatures, one per outcome: the real package signed with the release key in prehashed
    // and legacy form, the same package signed with the other key, and a release-key signature of
    // an unrelated file.
    prehashed_sig_ = testing::minisign_sign(keys_, pkg, d / "pkg.minisig", false);
    legacy_sig_ = testing::minisign_sign(keys_, pkg, d / "pkg.legacy.minisig", true);
    other_key_sig_ = testing::minisign_sign(other_keys_, pkg, d / "pkg.other.minisig", false);
    write_file(d / "unrelated", "an unrelated file");
    other_file_sig_ = testing::minisign_sign(keys_, d / "unrelated", d / "unrelated.minisig", false);

    std::string tampered = package_;
    // Flipping one bit gives a package that the release signature no longer matches.
    tampered[1000] ^= 0x40;
    write_file(https_.root / "pkg" / "tampered", tampered);
    // Files beside a served path set how it is answered. The progress test expects "chunked" to
    // arrive without a content length, and to-http answers with status 302 pointing at the plain
    // server's copy of the package.
    write_file(https_.root / "pkg" / "chunked", package_);
    write_file(https_.root / "pkg" / "chunked.chunked", "");
    write_file(https_.root / "pkg" / "to-http.status", "302");
    write_file(https_.root / "pkg" / "to-http.location", "http://127.0.0.1:" + plain_.port + "/pkg/quorvane-1.3.5");
    write_file(plain_.root / "pkg" / "quorvane-1.3.5", package_);
  }
  static void TearDownTestSuite() {
    // The servers are stopped before the folder they serve from is deleted.
    https_.process.reset();
    wrong_host_.process.reset();
    plain_.process.reset();
    delete dir_;
  }

  static void make_certificate(const std::string& name, const std::string& san) {
    const fs::path& d = dir_->path();
    // Makes a self-signed EC certificate and an unencrypted key with the given subjectAltName. A
    // non-zero exit fails set-up and prints openssl's output.
    auto r = testing::run_command({OPENSSL_EXECUTABLE, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                   "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                   "/CN=quorvane update test", "-addext", "subjectAltName=" + san, "-keyout",
                                   (d / (name + ".key")).string(), "-out", (d / (name + ".pem")).string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }

  // Each server gets its own root named after its mode and certificate. Certificate and key paths
  // are passed only for https. The port is whatever the child printed first, which is empty if it
  // did not get ready in time.
  static Server start(const std::string& mode, const std::string& cert) {
    Server s;
    s.root = dir_->path() / ("root-" + mode + "-" + cert);
    fs::create_directories(s.root);
    std::vector<std::string> argv{NODE_EXECUTABLE, UPDATE_SERVER_SCRIPT, mode, s.root.string()};
    if (!cert.empty()) {
      argv.push_back((dir_->path() / (cert + ".pem")).string());
      argv.push_back((dir_->path() / (cert + ".key")).string());
    }
    s.process = std::make_unique<testing::ChildProcess>(argv);
    s.port = s.process->first_line();
    return s;
  }

  // The certificate's PEM text is passed to create_trusting as the trust anchor, which works
  // because each certificate is self-signed.
  static std::string ca(const std::string& name) { return read_file(dir_->path() / (name + ".pem")); }

  static std::string endpoint(const Server& server, const std::string& name) {
    // Picks the scheme by comparing object addresses, not contents, so only plain_ gets http.
    const std::string scheme = &server == &plain_ ? "http" : "https";
    return scheme + "://127.0.0.1:" + server.port + "/" + name + "/update/{{target}}/{{arch}}/{{current_version}}";
  }

  // Answers requests for the endpoint `name` with `status` and `body`.
  static void serve(const std::string& name, int status, const std::string& body) {
    // The path matches the endpoint filled in for linux, x86_64 and 1.3.4, which is what config()
    // sends, and always lies on the https_ server. A .status file is written only for statuses
    // other than 200; the body file is written even when it is empty.
    const fs::path file = https_.root / name / "update" / "linux" / "x86_64" / "1.3.4";
    write_file(file, body);
    if (status != 200) write_file(fs::path(file.string() + ".status"), std::to_string(status));
  }

  // The package url points under /pkg on the https server. The signature is stored base64-encoded,
  // the form that parse_release reads.
  static json release(const std::string& version, const std::string& package_path, const std::string& signature) {
    return {{"version", version},
            {"notes", "Faster polling"},
            {"pub_date", "2025-01-31T12:00:00Z"},
            {"url", "https://127.0.0.1:" + https_.port + "/pkg/" + package_path},
            {"signature", base64(signature)}};
  }

  static UpdaterConfig config(const fs::path& executable = "/usr/bin/true") {
    UpdaterConfig c;
    c.current_version = "1.3.4";
    c.target = "linux";
    c.arch = "x86_64";
    c.executable = executable;
    return c;
  }

  // The pubkey setting is the base64 of the whole .pub file.
  static json settings(std::vector<std::string> endpoints, const testing::MinisignKeys& keys = keys_) {
    return {{"endpoints", endpoints}, {"pubkey", keys.pubkey_setting()}};
  }

  // Builds an updater that also trusts the good test certificate. A creation failure is thrown,
  // and gtest reports the exception as a failure of the running test.
  static Updater trusting(std::vector<std::string> endpoints, const fs::path& executable = "/usr/bin/true") {
    auto u = test_seam::create_trusting(settings(std::move(endpoints)), config(executable), ca("good"));
    if (!u) throw std::runtime_error(u.error());
    return std::move(u).value();
  }

  // Runs the same parse a checked response goes through, so download tests start from a real
  // UpdateInfo.
  static UpdateInfo offer(const std::string& package_path, const std::string& signature) {
    return *parse_release(release("1.3.5", package_path, signature), "linux-x86_64", "1.3.4");
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::MinisignKeys keys_, other_keys_;
  static inline Server https_, wrong_host_, plain_;
  static inline std::string package_;
  static inline std::string prehashed_sig_, legacy_sig_, other_key_sig_, other_file_sig_;
};

TEST_F(UpdaterHttps, CheckAnswersByWhatTheServerSends) {
  enum class Outcome { NoUpdate, Update, Error };
  json per_platform = {{"version", "1.4.0"},
                       {"notes", "Per platform"},
                       {"pub_date", "2025-02-01T08:00:00+01:00"},
                       {"platforms",
                        {{"linux-x86_64",
                          {{"url", "https://127.0.0.1:" + https_.port + "/pkg/quorvane-1.3.5"},
                           {"signature", base64(prehashed_sig_)}}}}}};
  // The same entry is kept only under the Windows key, so checking for linux must fail.
  json windows_only = per_platform;
  windows_only["platforms"] = {{"windows-x86_64", per_platform["platforms"]["linux-x86_64"]}};
  struct Case {
    const char* name;
    int status;
    std::string body;
    Outcome outcome;
    const char* text;  // the version offered, or part of the error
  };
  // A valid release with a key nobody reads nested 400,000 deep (under the size limit): copying or
  // writing out such a value by recursion would overflow the stack of the check, which runs at start.
  std::string deep_text = release("1.3.5", "quorvane-1.3.5", prehashed_sig_).dump();
  // The key is inserted right after the opening brace, so it becomes the first member and the rest
  // of the body stays valid JSON.
  deep_text.insert(1, R"("extra":)" + std::string(400000, '[') + std::string(400000, ']') + ",");
  // NoUpdate covers 204 and any version not newer than 1.3.4. A pre-release of 1.3.4 counts as
  // older than 1.3.4, but a pre-release of 1.3.5 counts as newer.
  const Case cases[] = {
      {"no-update", 204, "", Outcome::NoUpdate, ""},
      {"deep", 200, deep_text, Outcome::Error, "not a valid release description: it is nested deeper than 256 levels"},
      {"same-version", 200, release("1.3.4", "quorvane-1.3.5", prehashed_sig_).dump(), Outcome::NoUpdate, ""},
      {"older", 200, release("1.2.9", "quorvane-1.3.5", prehashed_sig_).dump(), Outcome::NoUpdate, ""},
      {"pre-release-of-current", 200, release("1.3.4-rc.2", "quorvane-1.3.5", prehashed_sig_).dump(), Outcome::NoUpdate,
       ""},
      {"newer", 200, release("1.3.5", "quorvane-1.3.5", prehashed_sig_).dump(), Outcome::Update, "1.3.5"},
      {"newer-pre-release", 200, release("1.3.5-beta.1", "quorvane-1.3.5", prehashed_sig_).dump(), Outcome::Update,
       "1.3.5-beta.1"},
      {"per-platform", 200, per_platform.dump(), Outcome::Update, "1.4.0"},
      {"other-platform-only", 200, windows_only.dump(), Outcome::Error, "no entry for linux-x86_64"},
      {"bad-json", 200, "{\"version\": \"1.3.5\",", Outcome::Error, "not a valid release description: it is not JSON"},
      {"not-a-release", 200, R"({"version":"1.3.5"})", Outcome::Error, "not a valid release description"},
      {"not-found", 404, "not here", Outcome::Error, "status 404"},
      {"server-error", 500, "", Outcome::Error, "status 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.name, c.status, c.body);
    // Each case uses a fresh updater and its own endpoint name, so answers from earlier cases
    // cannot leak in.
    auto result = trusting({endpoint(https_, c.name)}).check();
    switch (c.outcome) {
      case Outcome::NoUpdate:
        ASSERT_TRUE(result) << result.error();
        EXPECT_FALSE(result->has_value());
        break;
      case Outcome::Update:
        ASSERT_TRUE(result) << result.error();
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ((*result)->version, c.text);
        EXPECT_EQ((*result)->current_version, "1.3.4");
        EXPECT_EQ((*result)->url, "https://127.0.0.1:" + https_.port + "/pkg/quorvane-1.3.5");
        // raw must equal the parsed body, so the offered description keeps every key the server
        // sent.
        EXPECT_EQ((*result)->raw, json::parse(c.body));
        break;
      case Outcome::Error:
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.text), std::string::npos) << result.error();
        break;
    }
  }
}

TEST_F(UpdaterHttps, CheckAsksTheFilledInAddressForJson) {
  serve("ask", 204, "");
  // A 204 needs no body, so the check succeeds and the request log can then show the path filled
  // in from config() and the JSON accept header.
  ASSERT_TRUE(trusting({endpoint(https_, "ask")}).check());
  auto requests = https_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().at("method"), "GET");
  EXPECT_EQ(requests.back().at("path"), "/ask/update/linux/x86_64/1.3.4");
  EXPECT_EQ(requests.back().at("accept"), "application/json");
}

TEST_F(UpdaterHttps, CheckTriesTheNextEndpointAfterAFailure) {
  serve("first-fails", 503, "");
  serve("second-answers", 200, release("1.3.5", "quorvane-1.3.5", prehashed_sig_).dump());
  // The first endpoint answers 503. Getting a release proves that the second endpoint was tried
  // and its answer used.
  auto result = trusting({endpoint(https_, "first-fails"), endpoint(https_, "second-answers")}).check();
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->version, "1.3.5");
}

TEST_F(UpdaterHttps, RefusesServersItCannotVerify) {
  serve("trust", 204, "");
  // Without the test certificate only the system store counts, which does not know it.
  auto untrusting = Updater::create(settings({endpoint(https_, "trust")}), config());
  ASSERT_TRUE(untrusting) << untrusting.error();
  auto r = untrusting->check();
  ASSERT_FALSE(r);
  // The error must name both the failure to reach the server and the certificate as the cause.
  EXPECT_NE(r.error().find("could not reach the update server"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();

  // A trusted certificate made for another host name.
  auto wrong_host = test_seam::create_trusting(settings({endpoint(wrong_host_, "trust")}), config(), ca("wrong-host"));
  ASSERT_TRUE(wrong_host) << wrong_host.error();
  auto w = wrong_host->check();
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().find("127.0.0.1"), std::string::npos) << w.error();

  // Neither server saw a request: the handshake failed before it.
  for (const auto& req : https_.requests()) EXPECT_NE(req.at("path"), "/trust/update/linux/x86_64/1.3.4");
  EXPECT_TRUE(wrong_host_.requests().empty());
}

TEST_F(UpdaterHttps, NeverTalksPlainHttp) {
  write_file(plain_.root / "plain" / "update" / "linux" / "x86_64" / "1.3.4.status", "204");
  // Creating with an http endpoint fails even with a trusted certificate, before any request is
  // made.
  auto created = test_seam::create_trusting(settings({endpoint(plain_, "plain")}), config(), ca("good"));
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("only https"), std::string::npos) << created.error();

  // A package address that redirects to plain http is not followed.
  std::vector<DownloadEvent> events;
  // "to-http" answers 302 towards the plain server. The download fails before a Started event, and
  // the plain server's empty log shows the redirect was not followed.
  auto d =
      trusting({endpoint(https_, "unused")}).download(offer("to-http", prehashed_sig_), [&](const DownloadEvent& e) {
        events.push_back(e);
      });
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("the package download failed"), std::string::npos) << d.error();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(plain_.requests().empty());
}

TEST_F(UpdaterHttps, InstallsOnlyAVerifiedPackage) {
  struct Case {
    const char* name;
    std::string package_path;
    std::string signature;
    const char* error;  // nullptr: installed
  };
  const Case cases[] = {
      {"signed (prehashed)", "quorvane-1.3.5", prehashed_sig_, nullptr},
      {"signed (legacy)", "quorvane-1.3.5", legacy_sig_, nullptr},
      {"tampered package", "tampered", prehashed_sig_, "does not match the downloaded package"},
      {"signed by another key", "quorvane-1.3.5", other_key_sig_, "another key"},
      {"signature of another file", "quorvane-1.3.5", other_file_sig_, "does not match the downloaded package"},
      {"unusable signature", "quorvane-1.3.5", "not a signature file", "signature is not usable"},
  };
  // Each case installs over its own copy of /usr/bin/true made executable. After a failure, the
  // old bytes must still be there.
  const std::string old_program = read_file("/usr/bin/true");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_->path() / ("install-" + std::to_string(n++));
    const fs::path exe = folder / "quorvane";
    write_file(exe, old_program);
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);

    auto result =
        trusting({endpoint(https_, "unused")}, exe).download_and_install(offer(c.package_path, c.signature), {});
    if (c.error == nullptr) {
      ASSERT_TRUE(result) << result.error();
      // A successful install puts exactly the package bytes in place and keeps mode 0755.
      EXPECT_TRUE(read_file(exe) == package_);
      struct stat st {};
      ASSERT_EQ(::stat(exe.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0755u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
      EXPECT_TRUE(read_file(exe) == old_program);
    }
    // Whatever the outcome, only the executable is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temporary left
  }
}

TEST_F(UpdaterHttps, ReportsProgressInOrderWithTheByteCounts) {
  struct Case {
    const char* name;
    std::string package_path;
    std::optional<std::uint64_t> content_length;
  };
  // With a known length, Started must carry the package size; for the chunked answer it must carry
  // an empty optional.
  for (const auto& c : {Case{"with length", "quorvane-1.3.5", package_.size()}, Case{"chunked", "chunked", {}}}) {
    SCOPED_TRACE(c.name);
    std::vector<DownloadEvent> events;
    auto bytes =
        trusting({endpoint(https_, "unused")})
            .download(offer(c.package_path, prehashed_sig_), [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == package_);

    ASSERT_GE(events.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<DownloadStarted>(events.front()));
    EXPECT_EQ(std::get<DownloadStarted>(events.front()).content_length, c.content_length);
    EXPECT_TRUE(std::holds_alternative<DownloadFinished>(events.back()));
    std::uint64_t received = 0;
    // Every event between the first and the last must be a Progress event with a non-zero chunk,
    // and the chunks must add up to the full package size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      ASSERT_TRUE(std::holds_alternative<DownloadProgress>(events[i])) << i;
      const auto chunk = std::get<DownloadProgress>(events[i]).chunk_length;
      EXPECT_GT(chunk, 0u);
      received += chunk;
    }
    EXPECT_EQ(received, package_.size());
  }
}

TEST_F(UpdaterHttps, AFailedDownloadEndsWithoutFinished) {
  std::vector<DownloadEvent> events;
  const fs::path exe = dir_->path() / "not-replaced" / "quorvane";
  write_file(exe, "old");
  // No file exists at this package path, so the server answers 404. There must be no Finished
  // event, and the old executable must remain unchanged.
  auto r = trusting({endpoint(https_, "unused")}, exe)
               .download_and_install(offer("missing-package", prehashed_sig_),
                                     [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("status 404"), std::string::npos) << r.error();
  for (const auto& e : events) EXPECT_FALSE(std::holds_alternative<DownloadFinished>(e));
  EXPECT_EQ(read_file(exe), "old");
}

}  // namespace
}  // namespace quorvane::updater
