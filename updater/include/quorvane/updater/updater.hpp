#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/updater/download_event.hpp"
#include "quorvane/updater/expected.hpp"
#include "quorvane/updater/minisign.hpp"
#include "quorvane/updater/update_info.hpp"
#include "quorvane/updater/version.hpp"

namespace quorvane::updater {

class Updater;
struct UpdaterConfig;

namespace detail {
struct TransportOptions;
Expected<Updater, std::string> create_updater(const nlohmann::json& updater_settings, UpdaterConfig config,
                                              TransportOptions transport);
}  // namespace detail

/// The running program as the update facility sees it.
struct UpdaterConfig {
  std::string current_version;  // e.g. "1.3.4"; must be a semantic version
  std::string target = "linux";
  std::string arch = default_arch();
  std::filesystem::path executable;  // the running executable; empty: /proc/self/exe, resolved at create()

  /// The processor architecture this program was built for: "x86_64", "aarch64", "i686", "armv7" or "riscv64".
  static std::string default_arch();
};

/// The update facility: checks the configured endpoints for a newer release, downloads its package with
/// progress, verifies its minisign signature and replaces the running executable with it.
///
/// Every call blocks on network or disk: run it on a worker thread, never on the GTK main thread.
/// Thread-safe: the object is immutable after `create`, and each call makes its own transfer.
class Updater {
 public:
  /// From the configuration's "updater" object {"endpoints": [https address, ...], "pubkey": base64 of a
  /// minisign .pub file}. Fails with a readable text when an endpoint is not https, the key does not parse,
  /// the version is not a semantic version or the executable cannot be found.
  static Expected<Updater, std::string> create(const nlohmann::json& updater_settings, UpdaterConfig config);

  /// Asks the endpoints in order (placeholders {{target}}, {{arch}} and {{current_version}} filled in),
  /// accepting application/json. 204: no update (empty optional). Another non-2xx status, a transport
  /// error or a body that is not a release description: error. A release whose version is not newer than
  /// the running one: empty optional. When an endpoint fails, the next is tried; the last error is returned.
  Expected<std::optional<UpdateInfo>, std::string> check() const;

  /// Downloads the package at `info.url` into memory. `on_event` (may be empty) gets Started, then one
  /// Progress per received chunk, then Finished once all bytes are in; a failed download ends without
  /// Finished.
  Expected<std::vector<std::uint8_t>, std::string> download(const UpdateInfo& info, const ProgressFn& on_event) const;

  /// Verifies `package` against `info.signature` with the configured key; only then replaces the
  /// executable (see `replace_executable`). On any failure the executable is untouched.
  Expected<Unit, std::string> install(const UpdateInfo& info, std::span<const std::uint8_t> package) const;

  /// `download`, then `install`.
  Expected<Unit, std::string> download_and_install(const UpdateInfo& info, const ProgressFn& on_event) const;

  /// The executable that `install` replaces and `restart_process` should run.
  const std::filesystem::path& executable() const { return config_.executable; }
  const UpdaterConfig& config() const { return config_; }

  Updater(Updater&&) noexcept;
  Updater& operator=(Updater&&) noexcept;
  ~Updater();

 private:
  friend Expected<Updater, std::string> detail::create_updater(const nlohmann::json&, UpdaterConfig,
                                                               detail::TransportOptions);
  Updater(UpdaterConfig config, std::vector<std::string> endpoints, MinisignPublicKey key, SemVer current,
          detail::TransportOptions transport);

  UpdaterConfig config_;
  std::vector<std::string> endpoints_;
  MinisignPublicKey key_;
  SemVer current_;
  std::unique_ptr<detail::TransportOptions> transport_;
};

/// Replaces each "{{target}}", "{{arch}}" and "{{current_version}}" in an endpoint address.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

}  // namespace quorvane::updater
