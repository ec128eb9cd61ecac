#pragma once

#include <kx_modbus/diagnostics.hpp>
#include <kx_modbus/json_write.hpp>
#include <kx_modbus/records.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quorvane/async/timestamp.hpp>
#include <quorvane/async/unbounded_channel.hpp>

#include "app_handle.hpp"

namespace quorvane {

/// A hand-over to the pages has a fixed cost whatever it carries (a wake of the main thread, a main-loop turn, a
/// script to each page and its answer), so a forwarder gathers before it hands on: it waits `forward_period`
/// after the first record of a burst, and while what it has gathered is fewer than `forward_enough` records, it
/// waits again, each time twice as long, until `forward_longest_wait` has passed since that first record. A busy
/// stream goes out every `forward_period`; a thin one in hand-overs of many records, never later than the longest
/// wait (a human reads these logs: 60 ms is prompt for a reader, and it spreads the fixed cost over a slow master's
/// requests too). The producers only queue meanwhile: no thread is woken per record.
inline constexpr std::chrono::milliseconds forward_period{4};
inline constexpr std::size_t forward_enough = 1024;
inline constexpr std::chrono::milliseconds forward_longest_wait{60};
/// The most records one hand-over carries.
inline constexpr std::size_t forward_batch = 4096;
/// While this many events wait for the pages, a forwarder hands on nothing more: its records wait in their
/// channel, whose bound then drops and counts the excess, so a page that cannot keep up never grows memory.
inline constexpr std::size_t page_backlog_limit = 2 * forward_batch;
/// Where the count of dropped records is reported.
inline constexpr std::string_view forward_diagnostic_target = "quorvane::events";
/// A flood that keeps the pages behind drops records at every hand-over; their count is reported at most once per
/// this period, and what is left once the stream has gone quiet for that long.
inline constexpr std::chrono::milliseconds forward_drop_report_period{1000};

/// How much of a stream of `T` records the pages are given: by default every record, in order.
template <class T>
struct PageShare {
  /// The most records of one hand-over that the pages are given, the newest; `not_shown` counts the rest.
  static constexpr std::size_t records = std::numeric_limits<std::size_t>::max();
};

/// The slave's request log, which the page shows as lines of its communication log, the newest 500 of them: more
/// than 500 lines a second is more than the page can show or anyone read. A flood of masters makes far more records
/// than that (64 masters, a quarter of a million a second), and every record the page is given costs it a callback
/// and a row to render, on the CPUs the slave serves from, and delays the page's answers and clicks. So a hand-over
/// gives the page the newest 49 records and, in their place before them, one whose message "{n} records not shown"
/// counts the others; and while the stream is cut like this, hand-overs come at most every `period` (the records
/// wait meanwhile in the slave's bounded log): 500 lines a second at most. A thinner stream is given whole.
template <>
struct PageShare<kx::modbus::SlaveLogEntry> {
  static constexpr std::size_t records = 49;
  static constexpr std::chrono::milliseconds period{100};
  /// The record that stands for `n` records left out, given the newest of them, or the first one shown when all of
  /// them were dropped before they reached the forwarder.
  static kx::modbus::SlaveLogEntry not_shown(std::uint64_t n, const kx::modbus::SlaveLogEntry& beside) {
    return {beside.timestamp, 0, 0, 0, std::to_string(n) + " records not shown"};
  }
};

/// Emits the records of `rx` as the event `event` (a string literal) to every window, in channel order, until
/// every sender is gone and the channel is drained: every record, or of a stream with a `PageShare`, what the page
/// shows of it. A record is written with `to_json(record)`, and only while a page listens to `event`: records that
/// arrive while nobody listens are dropped unbuilt. Records that a bounded channel dropped because its reader was
/// behind are counted and reported in one diagnostic line per `forward_drop_report_period` at most.
template <class T>
boost::asio::awaitable<void> forward_as_events(AppHandle app, std::string_view event,
                                               quorvane::async::Receiver<T> rx) {
  namespace net = boost::asio;
  net::steady_timer pause(co_await net::this_coro::executor);
  const auto wait = [&pause](std::chrono::milliseconds period) -> net::awaitable<void> {
    pause.expires_after(period);
    co_await pause.async_wait(net::as_tuple(net::use_awaitable));
  };
  using Share = PageShare<T>;
  constexpr bool shared = Share::records != std::numeric_limits<std::size_t>::max();
  std::vector<T> records;
  std::vector<std::string> payloads;
  std::uint64_t unreported = 0;
  auto last_report = std::chrono::steady_clock::now() - forward_drop_report_period;
  const auto report_drops = [&] {
    kx::modbus::emit_diagnostic(kx::modbus::DiagnosticLevel::Error, forward_diagnostic_target,
                                std::string(event) + ": " + std::to_string(std::exchange(unreported, 0)) +
                                    " records dropped while the pages were behind");
    last_report = std::chrono::steady_clock::now();
  };
  for (;;) {
    // Drops not yet reported: watch for the stream going quiet instead of waiting for its next record forever.
    while (unreported > 0 && rx.try_recv_all(records, 1) == 0) {
      if (std::chrono::steady_clock::now() - last_report >= forward_drop_report_period) {
        report_drops();
        break;
      }
      auto quiet = wait(forward_longest_wait);
      co_await std::move(quiet);
    }
    if (records.empty()) {
      auto first = co_await rx.recv();
      if (!first) break;
      records.push_back(std::move(*first));
    }
    // A page sees only what was recorded while it listened: a burst that began with nobody listening is
    // dropped after one short wait, even if a page starts listening meanwhile (a view opened just after a read
    // must not show that read).
    const bool listened = app.listening(event);
    auto period = forward_period;
    for (auto waited = period;; waited += period) {
      auto gather = wait(period);  // built apart from its co_await: g++ 12
      co_await std::move(gather);
      rx.try_recv_all(records, forward_batch - records.size());
      if (!listened || records.size() >= forward_enough || waited + 2 * period > forward_longest_wait) break;
      period *= 2;
    }
    for (;;) {
      const auto room = forward_batch - records.size();
      const bool more = rx.try_recv_all(records, room) == room && room > 0;
      if (!listened || !app.listening(event)) {
        records.clear();
      } else if (app.backlog() >= page_backlog_limit) {
        // The pages are behind: hold these until they have caught up.
        auto behind = wait(forward_period);
        co_await std::move(behind);
        continue;
      } else if constexpr (shared) {
        // Everything waiting goes into this hand-over: the page is given the newest records and, before them, one
        // that counts the others, those the slave's bounded log dropped meanwhile included.
        std::deque<T> rest = rx.take_all();
        const std::size_t total = records.size() + rest.size();
        std::size_t skip = total > Share::records ? total - Share::records : 0;
        const auto dropped = rx.take_dropped();
        unreported += dropped;
        const std::uint64_t left_out = skip + dropped;
        const T* last_left_out = nullptr;
        payloads.reserve(total - skip + 1);
        if (left_out > 0) payloads.emplace_back();  // the count's place, filled in below
        const auto take = [&](const T& r) {
          if (skip > 0) {
            --skip;
            last_left_out = &r;
          } else {
            payloads.push_back(to_json(r));
          }
        };
        for (const auto& r : records) take(r);
        for (const auto& r : rest) take(r);
        if (left_out > 0) {
          // Beside the newest record left out, or, when the slave's log dropped them all, the first one shown.
          const T& beside = last_left_out ? *last_left_out : records.empty() ? rest.front() : records.front();
          payloads.front() = to_json(Share::not_shown(left_out, beside));
        }
        records.clear();
        rest.clear();
        app.emit_all(event, payloads);
        if (left_out > 0) {
          // A flood: the next hand-over waits for its turn, and takes what came meanwhile.
          auto pace = wait(Share::period);
          co_await std::move(pace);
        }
        break;
      } else {
        payloads.reserve(records.size());
        for (const auto& r : records) payloads.push_back(to_json(r));
        records.clear();
        app.emit_all(event, payloads);
      }
      if (!more) break;
    }
    // Records dropped while no page listened were for nobody.
    const auto dropped = rx.take_dropped();
    if (listened) unreported += dropped;
    if (unreported > 0 && std::chrono::steady_clock::now() - last_report >= forward_drop_report_period) report_drops();
  }
  if (unreported > 0) report_drops();
}

}  // namespace quorvane
