/*
 * Turns host text and a port into a TCP endpoint without resolving names: a host in brackets is
 * read as IPv6 with an optional numeric scope id after '%', and any other host must be dotted
 * IPv4. Each syntax or parse failure gives nullopt.
 */
#include "socket_address.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <string>

namespace kx::modbus::detail {

namespace net = boost::asio;

namespace {

// True only for a non-empty run of ASCII digits, so "[fe80::1%]" is refused.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<net::ip::tcp::endpoint> parse_socket_address(std::string_view host, std::uint16_t port) {
  boost::system::error_code ec;
  if (!host.empty() && host.front() == '[') {
    // Size at least 2 keeps a lone "[" from counting as its own closing bracket.
    if (host.size() < 2 || host.back() != ']') return std::nullopt;
    auto inner = host.substr(1, host.size() - 2);
    std::uint32_t scope = 0;
    if (const auto percent = inner.find('%'); percent != std::string_view::npos) {
      const auto scope_text = inner.substr(percent + 1);
      if (!all_digits(scope_text)) return std::nullopt;
      // from_chars refuses a scope past 32 bits, such as "4294967296", with result_out_of_range.
      const auto [ptr, err] = std::from_chars(scope_text.data(), scope_text.data() + scope_text.size(), scope);
      if (err != std::errc{} || ptr != scope_text.data() + scope_text.size()) return std::nullopt;
      inner = inner.substr(0, percent);
    }
    auto v6 = net::ip::make_address_v6(std::string(inner), ec);
    if (ec) return std::nullopt;
    // Scope stays 0 when the text has no '%'.
    v6.scope_id(scope);
    return net::ip::tcp::endpoint(v6, port);
  }
  // Without brackets only a dotted IPv4 address: "::1" is no host of a socket address.
  if (host.empty() || host.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  const auto v4 = net::ip::make_address_v4(std::string(host), ec);
  if (ec) return std::nullopt;
  return net::ip::tcp::endpoint(v4, port);
}

}  // namespace kx::modbus::detail
