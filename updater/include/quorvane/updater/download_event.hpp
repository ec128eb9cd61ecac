#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

namespace quorvane::updater {

/// The download has begun; `content_length` is the package size when the server sent one.
struct DownloadStarted {
  std::optional<std::uint64_t> content_length;
};
/// `chunk_length` bytes arrived since the previous event.
struct DownloadProgress {
  std::uint64_t chunk_length = 0;
};
/// Every byte of the package has arrived (sent before the package is verified and installed).
struct DownloadFinished {};

using DownloadEvent = std::variant<DownloadStarted, DownloadProgress, DownloadFinished>;

/// Called on the downloading thread, in order: one Started, any number of Progress, one Finished.
using ProgressFn = std::function<void(const DownloadEvent&)>;

/// The message the page's progress channel expects:
/// {"event":"Started","data":{"contentLength":N}} (no "contentLength" when unknown),
/// {"event":"Progress","data":{"chunkLength":N}}, {"event":"Finished"}.
nlohmann::json to_json(const DownloadEvent& event);

}  // namespace quorvane::updater
