/*
 * Entry point of the program. An automation build reads the `--automation` flag from the command
 * line and test settings from environment variables, and hands both to `run`. Any other build
 * calls `run` with default options and reads neither.
 */
#include <cstring>

#include "program.hpp"

#ifdef QUORVANE_AUTOMATION
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

// An unset variable gives the empty string, which every caller treats as "not given".
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Prints the variable's name and the rejected text to standard error, then ends the process with
// status 101 without returning.
[[noreturn]] void bad_setting(const char* name, const std::string& value) {
  std::fprintf(stderr, "%s: unusable value '%s'\n", name, value.c_str());
  std::exit(101);
}

// The stand-ins of the browser tests; a release build has none of this and reads no environment.
quorvane::TestSettings test_settings_from_environment() {
  quorvane::TestSettings test;
  if (auto port = env_text("QUORVANE_TEST_SCAN_PORT"); !port.empty()) {
    // Parsing into a 16-bit value rejects three cases: "70000" is out of range, "80x" leaves `end`
    // short of the text's end, and "0" parses but 0 already means no port.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), test.scan_port_502);
    if (ec != std::errc{} || end != port.data() + port.size() || test.scan_port_502 == 0)
      bad_setting("QUORVANE_TEST_SCAN_PORT", port);
  }
  test.update_endpoint = env_text("QUORVANE_TEST_UPDATE_ENDPOINT");
  test.update_pubkey = env_text("QUORVANE_TEST_UPDATE_PUBKEY");
  if (auto ca_file = env_text("QUORVANE_TEST_UPDATE_CA_FILE"); !ca_file.empty()) {
    // A file that cannot be opened leaves `in` failed, and an empty file leaves `pem` empty;
    // either one ends the process.
    std::ifstream in(ca_file, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    if (!in || pem.str().empty()) bad_setting("QUORVANE_TEST_UPDATE_CA_FILE", ca_file);
    test.update_ca_pem = pem.str();
  }
#ifdef QUORVANE_TEST_VERSION
  // Present only when the build itself defines the version macro.
  test.version = QUORVANE_TEST_VERSION;
#endif
  return test;
}

}  // namespace

int main(int argc, char** argv) {
  quorvane::StartOptions options;
  // Every other argument is ignored, and repeating the flag changes nothing.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  options.test = test_settings_from_environment();
  quorvane::run(options);
}
#else
int main() {
  quorvane::run();
}
#endif
