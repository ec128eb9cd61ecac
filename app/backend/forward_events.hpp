#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include <quorvane/async/unbounded_channel.hpp>
#include "shell/command_host.hpp"

namespace quorvane {

/// Emits every record of `rx` as the event `event` (a string literal) to every window, in channel
/// order, until every sender is gone and the channel is drained. Records already queued are taken
/// without a wait, so a busy channel costs one wake-up per burst rather than one per record.
/// A record is written with `to_json(record)`.
template <class T>
boost::asio::awaitable<void> forward_as_events(shell::AppHandle app, std::string_view event,
                                               quorvane::async::Receiver<T> rx) {
  while (true) {
    auto record = rx.try_recv();
    if (!record) record = co_await rx.recv();
    if (!record) co_return;
    app.emit(event, to_json(*record));
  }
}

}  // namespace quorvane
