/*
 * Turns a page-suggested download name into one safe file name and claims a new file for it in a
 * folder. download_file_name cleans and shortens the name, numbered_file_name puts " (n)" before
 * the extension, and reserve_download_file tries n = 0, 1, 2 and so on until an exclusive create
 * succeeds.
 */
#include "shell/downloads.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::shell {

namespace {

// Linux allows 255 bytes per name; keep room for " (9999)" and a little more.
constexpr std::size_t max_name_bytes = 240;
constexpr std::size_t max_extension_bytes = 32;
constexpr unsigned max_number = 9999;

bool is_utf8_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// At most `bytes` bytes of `text`, never ending inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  // The cut moves back while the byte at it continues a sequence; e.g. "é" is two bytes, so a
  // 1-byte limit gives an empty prefix rather than half a character.
  if (text.size() <= bytes) return text;
  while (bytes > 0 && is_utf8_continuation(text[bytes])) --bytes;
  return text.substr(0, bytes);
}

// Where the extension starts (at its dot), or npos; a leading dot marks a hidden file, not an extension.
std::size_t extension_start(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  if (std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested = suggested.substr(slash + 1);
  std::string name;
  name.reserve(suggested.size());
  for (char c : suggested) {
    auto u = static_cast<unsigned char>(c);
    name.push_back(u < 0x20 || u == 0x7F ? '_' : c);
  }
  std::size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return std::string(default_download_name);
  // Only spaces are trimmed, and control characters were already turned into "_", so a tab at
  // either end survives as "_".
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  if (name == "." || name == "..") return std::string(default_download_name);

  if (name.size() > max_name_bytes) {
    std::size_t dot = extension_start(name);
    std::string_view extension;
    // The extension is kept whole only when it is at most 32 bytes, dot included; a longer one is
    // cut along with the stem.
    if (dot != std::string::npos && name.size() - dot <= max_extension_bytes)
      extension = std::string_view(name).substr(dot);
    std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
    name = std::string(utf8_prefix(stem, max_name_bytes - extension.size())) + std::string(extension);
  }
  return name;
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  std::size_t dot = extension_start(name);
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

std::optional<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder, std::string_view name) {
  // Up to 10000 names are tried: the plain one, then " (1)" through " (9999)".
  for (unsigned n = 0; n <= max_number; ++n) {
    std::filesystem::path path = folder / numbered_file_name(name, n);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Any failure other than an existing name, such as a missing folder or no permission, ends the
    // search at once.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::filesystem::path download_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg && *xdg) return xdg;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace quorvane::shell
