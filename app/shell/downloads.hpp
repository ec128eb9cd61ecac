#pragma once

// Where a download from the page is saved. The page's file name is outside input: it names a file
// in the download folder and nothing else, and an existing file is never replaced.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::shell {

/// The name given to a download whose page-given name leaves nothing usable.
inline constexpr std::string_view default_download_name = "download";

/// The file name a download suggested as `suggested` is saved under: its last path component ("/" and
/// "\" both separate), control characters replaced by "_", surrounding spaces trimmed, cut to fit a
/// file name with room for a number; empty, "." and ".." give `default_download_name`.
std::string download_file_name(std::string_view suggested);

/// `name` with " (n)" before its extension, as browsers number a second download of one name:
/// "x.csv", 1 → "x (1).csv"; "notes", 2 → "notes (2)"; ".profile", 1 → ".profile (1)". n == 0 gives `name`.
std::string numbered_file_name(std::string_view name, unsigned n);

/// Creates a new empty file in `folder` under `name` or, when that exists, its first free numbered
/// form, exclusively (O_EXCL), so two downloads of one name at once never get the same file and no
/// existing file or symbolic link is followed or replaced. Empty when no file could be created.
std::optional<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder, std::string_view name);

/// The user's download folder: the XDG download directory, else ~/Downloads.
std::filesystem::path download_folder();

}  // namespace quorvane::shell
