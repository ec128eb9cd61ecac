#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

namespace quorvane::testing {

/// A TCP port on 127.0.0.1 that nothing listened on a moment ago, for servers that are started by a
/// command and so cannot report the port the system chose.
inline std::uint16_t free_loopback_port() {
  boost::asio::io_context ctx;
  boost::asio::ip::tcp::acceptor probe(ctx, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

}  // namespace quorvane::testing
