/*
 * Checks a release description in JSON and turns it into UpdateInfo, and renders UpdateInfo back
 * as JSON for the page. parse_release checks the fields in a fixed order and returns the first
 * failure as text naming the key, plus its location for a per-platform entry. The version must be
 * a semantic version, pub_date must look like RFC 3339, and the package address must be absolute
 * https. to_page_json shows empty notes and dates as null.
 */
#include "quorvane/updater/update_info.hpp"

#include <regex>

#include "https_client.hpp"

namespace quorvane::updater {
namespace {

Expected<std::string, std::string> optional_text(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  // Missing and null both become empty text, so afterwards they cannot be told apart from an empty
  // string.
  if (it == body.end() || it->is_null()) return std::string{};
  if (!it->is_string()) return unexpected(std::string("\"") + key + "\" is not a string");
  return it->get<std::string>();
}

Expected<std::string, std::string> required_text(const nlohmann::json& object, const char* key,
                                                 std::string_view where) {
  auto it = object.find(key);
  // where is appended as is, e.g. "\"url\" is missing in \"platforms\".linux-x86_64", and is empty
  // for top-level keys.
  if (it == object.end()) return unexpected(std::string("\"") + key + "\" is missing" + std::string(where));
  if (!it->is_string()) return unexpected(std::string("\"") + key + "\" is not a string" + std::string(where));
  return it->get<std::string>();
}

bool is_rfc3339(const std::string& text) {
  // Checks the shape only, not the calendar: a 31st in a 30-day month passes, second 60 is
  // allowed, and a Z or an offset is required.
  static const std::regex pattern(
      R"(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])[Tt ]([01]\d|2[0-3]):[0-5]\d:([0-5]\d|60)(\.\d+)?([Zz]|[+-]([01]\d|2[0-3]):[0-5]\d))");
  return std::regex_match(text, pattern);
}

}  // namespace

Expected<UpdateInfo, std::string> parse_release(const nlohmann::json& body, std::string_view platform_key,
                                                std::string_view current_version) {
  if (!body.is_object()) return unexpected(std::string("the release description is not a JSON object"));
  UpdateInfo info;
  info.current_version = std::string(current_version);
  auto version = required_text(body, "version", "");
  if (!version) return unexpected(std::move(version).error());
  // Only the text is stored; check parses it again and relies on this check having passed.
  if (!SemVer::parse(*version)) return unexpected("\"version\" is not a semantic version: " + *version);
  info.version = std::move(*version);

  auto notes = optional_text(body, "notes");
  if (!notes) return unexpected(std::move(notes).error());
  info.notes = std::move(*notes);
  auto pub_date = optional_text(body, "pub_date");
  if (!pub_date) return unexpected(std::move(pub_date).error());
  if (!pub_date->empty() && !is_rfc3339(*pub_date)) {
    return unexpected("\"pub_date\" is not an RFC 3339 date and time: " + *pub_date);
  }
  info.pub_date = std::move(*pub_date);

  // The package is given either directly or per platform; the direct form wins when both are there.
  const nlohmann::json* package = &body;
  std::string where;
  // The direct form is used when either "url" or "signature" is at the top level, so both must
  // then be there and "platforms" is ignored.
  if (!body.contains("url") && !body.contains("signature")) {
    auto platforms = body.find("platforms");
    if (platforms == body.end()) return unexpected(std::string("neither \"url\" nor \"platforms\" is given"));
    if (!platforms->is_object()) return unexpected(std::string("\"platforms\" is not an object"));
    // The key is looked up verbatim, e.g. "linux-x86_64" as check builds it from target and arch.
    auto entry = platforms->find(std::string(platform_key));
    if (entry == platforms->end()) return unexpected("\"platforms\" has no entry for " + std::string(platform_key));
    if (!entry->is_object()) return unexpected("\"platforms\"." + std::string(platform_key) + " is not an object");
    package = &*entry;
    where = " in \"platforms\"." + std::string(platform_key);
  }
  auto url = required_text(*package, "url", where);
  if (!url) return unexpected(std::move(url).error());
  if (auto https = detail::require_https_url(*url); !https) {
    return unexpected("the package address " + std::move(https).error());
  }
  auto signature = required_text(*package, "signature", where);
  if (!signature) return unexpected(std::move(signature).error());
  info.url = std::move(*url);
  info.signature = std::move(*signature);
  // raw keeps the whole body, including fields not checked here, for the page's rawJson.
  info.raw = body;
  return info;
}

nlohmann::json to_page_json(const UpdateInfo& info, std::uint32_t rid) {
  return {
      {"rid", rid},
      {"currentVersion", info.current_version},
      {"version", info.version},
      {"date", info.pub_date.empty() ? nlohmann::json(nullptr) : nlohmann::json(info.pub_date)},
      {"body", info.notes.empty() ? nlohmann::json(nullptr) : nlohmann::json(info.notes)},
      {"rawJson", info.raw},
  };
}

}  // namespace quorvane::updater
