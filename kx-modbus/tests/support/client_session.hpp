#pragma once

#include <quorvane/async/unbounded_channel.hpp>
#include "kx_modbus/client.hpp"
#include "support/pool.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kx::modbus::testing {

using quorvane::async::testing::Pool;

/// How `run_client` sets up its client.
struct ClientOptions {
  std::optional<std::chrono::steady_clock::duration> timeout{};  ///< a shortened request deadline (test seam)
  Endianness order = Endianness::Big;
  bool record = false;  ///< collect the traffic records
  std::uint8_t unit = 1;
};

/// What a client session left: the steps' result and, when recorded, every traffic record in send order.
template <class R>
struct Session {
  R result{};
  std::vector<TrafficEntry> traffic;
};

namespace detail {

template <class R, class... Params>
net::awaitable<Session<R>> drive(std::uint16_t port, ClientOptions options,
                                 net::awaitable<R> (*steps)(ModbusClient&, Params...), Params... params) {
  ModbusConfig config;
  config.ip = "127.0.0.1";
  config.port = port;
  config.unit_id = options.unit;
  config.endianness = options.order;
  auto connected = co_await modbus_client_connect(config);
  if (!connected) throw std::runtime_error(connected.error().display());
  auto ex = co_await net::this_coro::executor;
  auto channel = quorvane::async::make_unbounded_channel<TrafficEntry>(ex);
  Session<R> out;
  {
    auto client = std::move(connected).value();
    if (options.timeout) kx::modbus::detail::set_request_timeout(client, *options.timeout);
    if (options.record) set_traffic_sender(client, std::move(channel.sender));
    auto r = co_await steps(client, std::move(params)...);
    out.result = std::move(r);
  }  // the client's release closes the connection and, when recording, the channel
  while (options.record) {
    auto e = co_await channel.receiver.recv();
    if (!e) break;
    out.traffic.push_back(std::move(*e));
  }
  co_return out;
}

}  // namespace detail

/// Connects a client to 127.0.0.1:`port` on a 4-thread pool, runs `steps(client, args...)` and releases the client.
/// Throws when the connection fails or the whole session takes longer than 60 s.
template <class R, class... Params, class... Args>
Session<R> run_client(std::uint16_t port, ClientOptions options, net::awaitable<R> (*steps)(ModbusClient&, Params...),
                      Args&&... args) {
  Pool pool(4);
  return pool.run(detail::drive<R, Params...>(port, options, steps, Params(std::forward<Args>(args))...),
                  std::chrono::seconds(60));
}

}  // namespace kx::modbus::testing
