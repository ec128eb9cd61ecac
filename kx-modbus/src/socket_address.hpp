#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace kx::modbus::detail {

/// `host` and `port` as a literal socket address: a dotted IPv4 address, or an IPv6 address in brackets with an
/// optional numeric scope id ("[fe80::1%2]"). No name is resolved; anything else (an IPv6 address without
/// brackets, a name, an empty host) gives nothing. The master's connect and the slave's bind both read their
/// addresses here, so both accept exactly the same texts. Pure.
std::optional<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view host, std::uint16_t port);

}  // namespace kx::modbus::detail
