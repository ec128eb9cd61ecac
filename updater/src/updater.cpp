/*
 * Ties the pieces into an updater. create checks the settings (endpoints, public key), the running
 * version and the executable path, then builds an Updater. check asks the endpoints in order until
 * one gives an answer, download fetches the package into memory while reporting events, and
 * install checks the minisign signature before replacing the executable. install reaches
 * replace_executable only after the signature has verified, and download_and_install runs the two
 * in that order.
 */
#include "quorvane/updater/updater.hpp"

#include <algorithm>

#include "bounded_json.hpp"
#include "https_client.hpp"
#include "quorvane/updater/process.hpp"
#include "quorvane/updater/replace_executable.hpp"
#include "quorvane/updater/test_seam.hpp"

namespace quorvane::updater {
namespace {

// A release description is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxReleaseBytes = 1 << 20;

bool is_success(long status) {
  return status >= 200 && status < 300;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value containing the placeholder is not
  // replaced again and the loop ends.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

// Chosen at compile time; building for any other architecture stops with an error.
std::string UpdaterConfig::default_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
#error "unknown processor architecture"
#endif
}

// Placeholders are filled in order target, arch, version: "{{target}}-{{arch}}" with "linux" and
// "x86_64" gives "linux-x86_64".
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string url(endpoint);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

namespace detail {

Expected<Updater, std::string> create_updater(const nlohmann::json& settings, UpdaterConfig config,
                                              TransportOptions transport) {
  if (!settings.is_object()) return unexpected(std::string("the updater settings are not a JSON object"));
  auto endpoints_it = settings.find("endpoints");
  if (endpoints_it == settings.end() || !endpoints_it->is_array() || endpoints_it->empty()) {
    return unexpected(std::string("the updater settings need \"endpoints\", a non-empty array of addresses"));
  }
  std::vector<std::string> endpoints;
  for (const auto& e : *endpoints_it) {
    if (!e.is_string()) return unexpected(std::string("an update endpoint is not a string"));
    // Checked with the placeholders filled in, as the address will be requested.
    auto url = fill_endpoint(e.get<std::string>(), "target", "arch", "0.0.0");
    if (auto ok = require_https_url(url); !ok) {
      return unexpected("the update endpoint " + std::move(ok).error() + " (only https is allowed)");
    }
    // The template itself is stored; check fills it in again for each request.
    endpoints.push_back(e.get<std::string>());
  }
  auto pubkey_it = settings.find("pubkey");
  if (pubkey_it == settings.end() || !pubkey_it->is_string()) {
    return unexpected(std::string("the updater settings need \"pubkey\", a text"));
  }
  auto key = MinisignPublicKey::from_base64_file(pubkey_it->get<std::string>());
  if (!key) return unexpected("the updater's public key is not usable: " + std::move(key).error());

  auto current = SemVer::parse(config.current_version);
  if (!current) return unexpected("the running version is not a semantic version: " + config.current_version);
  // An empty path falls back to /proc/self/exe, and is an error only when that cannot be read
  // either.
  if (config.executable.empty()) config.executable = current_executable();
  if (config.executable.empty()) return unexpected(std::string("the running executable could not be found"));
  // Without a configured agent the default is "quorvane/" plus the running version, e.g.
  // "quorvane/1.2.3".
  if (transport.user_agent.empty()) transport.user_agent = "quorvane/" + config.current_version;
  return Updater(std::move(config), std::move(endpoints), *key, std::move(*current), std::move(transport));
}

}  // namespace detail

// Goes through the same checks as create; the only difference is that the given PEM reaches the
// transport options.
Expected<Updater, std::string> test_seam::create_trusting(const nlohmann::json& updater_settings, UpdaterConfig config,
                                                          std::string ca_pem) {
  detail::TransportOptions transport;
  transport.extra_ca_pem = std::move(ca_pem);
  return detail::create_updater(updater_settings, std::move(config), std::move(transport));
}

Expected<Updater, std::string> Updater::create(const nlohmann::json& updater_settings, UpdaterConfig config) {
  // Empty transport options: the user agent gets its default and no extra certificate is added.
  return detail::create_updater(updater_settings, std::move(config), {});
}

Updater::Updater(UpdaterConfig config, std::vector<std::string> endpoints, MinisignPublicKey key, SemVer current,
                 detail::TransportOptions transport)
    : config_(std::move(config)),
      endpoints_(std::move(endpoints)),
      key_(key),
      current_(std::move(current)),
      transport_(std::make_unique<detail::TransportOptions>(std::move(transport))) {}

Updater::Updater(Updater&&) noexcept = default;
Updater& Updater::operator=(Updater&&) noexcept = default;
Updater::~Updater() = default;

// A failing endpoint records its error and the next one is tried, and only the last error is
// returned when all fail. An endpoint that answers 204, or a valid description that is not newer,
// ends the loop with no update, and later endpoints are not asked.
Expected<std::optional<UpdateInfo>, std::string> Updater::check() const {
  const std::string platform_key = config_.target + '-' + config_.arch;
  std::string last_error;
  for (const auto& endpoint : endpoints_) {
    const std::string url = fill_endpoint(endpoint, config_.target, config_.arch, config_.current_version);
    long status = 0;
    std::string body;
    std::string failure;
    detail::FetchSink sink{
        [&](long s, std::optional<std::uint64_t>) {
          status = s;
          return true;
        },
        [&](std::span<const std::uint8_t> data) {
          // The limit applies to the running total: a body of 1,048,000 bytes plus a 1,000-byte
          // piece exceeds 1,048,576 and aborts the transfer.
          if (body.size() + data.size() > kMaxReleaseBytes) {
            failure = "the update server's answer is too large to be a release description";
            return false;
          }
          body.append(reinterpret_cast<const char*>(data.data()), data.size());
          return true;
        },
    };
    auto fetched = detail::https_fetch(url, "application/json", *transport_, sink, true);
    if (!fetched) {
      // The sink's own reason replaces curl's bare "aborted" when the sink stopped the transfer.
      last_error = failure.empty() ? "could not reach the update server: " + std::move(fetched).error() : failure;
      continue;
    }
    // 204 means no update, and is checked before the general success range, which also contains
    // it.
    if (status == 204) return std::optional<UpdateInfo>{};
    if (!is_success(status)) {
      last_error = "the update server answered with status " + std::to_string(status);
      continue;
    }
    // Parsed with a nesting limit: the description is copied and written out by recursion later.
    auto json = detail::parse_bounded_json(body);
    if (!json) {
      last_error = json.error() == detail::JsonTextError::too_deep
                       ? "the update server's answer is not a valid release description: it is nested deeper than " +
                             std::to_string(detail::max_json_depth) + " levels"
                       : "the update server's answer is not a valid release description: it is not JSON";
      continue;
    }
    auto info = parse_release(*json, platform_key, config_.current_version);
    if (!info) {
      last_error = "the update server's answer is not a valid release description: " + std::move(info).error();
      continue;
    }
    // parse_release already checked that the version parses, so dereferencing is sound; an equal
    // or older version, build metadata ignored, gives no update.
    if (*SemVer::parse(info->version) > current_) return std::optional<UpdateInfo>(std::move(*info));
    return std::optional<UpdateInfo>{};
  }
  return unexpected(std::move(last_error));
}

Expected<std::vector<std::uint8_t>, std::string> Updater::download(const UpdateInfo& info,
                                                                   const ProgressFn& on_event) const {
  std::vector<std::uint8_t> package;
  std::string failure;
  auto emit = [&](const DownloadEvent& e) {
    // on_event may be empty, in which case events are simply not reported.
    if (on_event) on_event(e);
  };
  detail::FetchSink sink{
      [&](long status, std::optional<std::uint64_t> content_length) {
        // The status is that of the final response after redirects, and a non-2xx one stops the
        // transfer before any body is kept.
        if (!is_success(status)) {
          failure = "the package download failed: the server answered with status " + std::to_string(status);
          return false;
        }
        // The length is the server's word only: reserve no more than a plausible package needs.
        if (content_length)
          package.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*content_length, 64 << 20)));
        emit(DownloadStarted{content_length});
        return true;
      },
      [&](std::span<const std::uint8_t> data) {
        package.insert(package.end(), data.begin(), data.end());
        emit(DownloadProgress{data.size()});
        return true;
      },
  };
  // No Accept header and no overall time limit: only the one-minute stall rule ends a slow
  // download.
  auto fetched = detail::https_fetch(info.url, nullptr, *transport_, sink, false);
  if (!fetched) {
    return unexpected(failure.empty() ? "the package download failed: " + std::move(fetched).error() : failure);
  }
  // Finished is sent only after a successful transfer; on failure the callback may have seen
  // Started and Progress without it.
  emit(DownloadFinished{});
  return package;
}

Expected<Unit, std::string> Updater::install(const UpdateInfo& info, std::span<const std::uint8_t> package) const {
  // The signature comes from the release description but is checked against key_ from the
  // settings, before anything on disk changes.
  auto signature = MinisignSignature::from_base64_file(info.signature);
  if (!signature) return unexpected("the update's signature is not usable: " + std::move(signature).error());
  if (auto verified = minisign_verify(key_, *signature, package); !verified) {
    return unexpected("the update package is not trusted: " + std::move(verified).error());
  }
  if (auto replaced = replace_executable(config_.executable, package); !replaced) {
    return unexpected("the update could not be installed: " + std::move(replaced).error());
  }
  return Unit{};
}

Expected<Unit, std::string> Updater::download_and_install(const UpdateInfo& info, const ProgressFn& on_event) const {
  // A failed download ends here, with its error unchanged, so install never sees a partial
  // package.
  auto package = download(info, on_event);
  if (!package) return unexpected(std::move(package).error());
  return install(info, *package);
}

}  // namespace quorvane::updater
