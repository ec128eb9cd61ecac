#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/updater/expected.hpp"
#include "quorvane/updater/version.hpp"

namespace quorvane::updater {

/// An update the server offers: the release description's fields, with the package's `url` and
/// `signature` (base64 of a `.minisig` file) taken for this platform. A plain value type.
struct UpdateInfo {
  std::string version;          // the offered version, as the server wrote it
  std::string current_version;  // the running version
  std::string notes;            // empty when the server sent none
  std::string pub_date;         // RFC 3339 text; empty when the server sent none
  std::string url;              // https address of the package
  std::string signature;
  nlohmann::json raw;  // the whole release description
};

/// Reads a release description: an object with "version" (a semantic version), optional "notes" and
/// "pub_date" (RFC 3339), and "url" + "signature" either directly or under "platforms"[`platform_key`]
/// (e.g. "linux-x86_64"). The url must be https. The error says what is wrong.
Expected<UpdateInfo, std::string> parse_release(const nlohmann::json& body, std::string_view platform_key,
                                                std::string_view current_version);

/// The description the page receives from a check: {"rid", "currentVersion", "version", "date", "body",
/// "rawJson"}; "rid" is the handle the page passes back to download and install, "date" and "body" are
/// null when the server sent no pub_date or notes.
nlohmann::json to_page_json(const UpdateInfo& info, std::uint32_t rid);

}  // namespace quorvane::updater
