#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/updater/expected.hpp"

namespace quorvane::updater::detail {

/// How transfers are made. `extra_ca_pem` is set only by the test seam; production code leaves it empty
/// and trusts the system certificate store alone.
struct TransportOptions {
  std::string user_agent;
  std::string extra_ca_pem;
};

/// Accepts only absolute https addresses with a host.
Expected<Unit, std::string> require_https_url(std::string_view url);

/// What a transfer hands to its caller, on the calling thread.
struct FetchSink {
  /// Once, when the final response's headers are in (after redirects); false aborts the transfer.
  std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_response;
  /// Each piece of the body as it arrives; false aborts the transfer.
  std::function<bool(std::span<const std::uint8_t>)> on_data;
};

/// One blocking GET over TLS with certificate and host-name verification, https only (redirects too).
/// The error is a readable transport error, or "aborted" when the sink stopped the transfer (the sink
/// keeps its own reason).
Expected<Unit, std::string> https_fetch(const std::string& url, const char* accept, const TransportOptions& options,
                                        FetchSink& sink, bool overall_timeout);

}  // namespace quorvane::updater::detail
