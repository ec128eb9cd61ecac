// The event forwarder on its own: a channel of a small capacity, a recording page, a flood.
#include "forward_events.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/command_harness.hpp"
#include "support/forwarder_diagnostics.hpp"

namespace net = boost::asio;
using namespace std::chrono_literals;

namespace {

struct Record {
  int n = 0;
};
std::string to_json(const Record& r) { return std::to_string(r.n); }

}  // namespace

// Pages that fall behind again and again under a flood: each time the channel's bound drops records. The drops
// are reported a line a second at most (a line per hand-over would be hundreds of lines a second on standard
// error), and the lines together count exactly the records that never reached the page, the last ones once the
// stream has gone quiet.
TEST(ForwardEvents, AFloodsDropsAreCountedInALineASecondAtMost) {
  quorvane::testing::ForwarderDiagnostics diagnostics;
  auto sink = std::make_shared<quorvane::testing::RecordingSink>();
  quorvane::AppHandle app(sink, std::make_shared<quorvane::ManagedState>());

  net::io_context ctx;
  auto channel = quorvane::async::make_unbounded_channel<Record>(ctx.get_executor(), 64);
  std::atomic<bool> done{false};
  net::co_spawn(ctx, quorvane::forward_as_events(app, "flood", std::move(channel.receiver)),
                [&](std::exception_ptr) { done = true; });
  std::thread loop([&] { ctx.run(); });

  int sent = 0;
  const auto t0 = std::chrono::steady_clock::now();
  {
    auto tx = std::move(channel.sender);
    for (int episode = 0; episode < 12; ++episode) {
      sink->behind = std::numeric_limits<std::size_t>::max();
      for (int i = 0; i < 200; ++i) tx.send(Record{sent++});  // the bound keeps 64 of these
      std::this_thread::sleep_for(150ms);
      sink->behind = 0;  // the page catches up
      std::this_thread::sleep_for(40ms);
    }
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(done) << "the forwarder ends once its senders are gone and the drops are reported";
  ctx.stop();
  loop.join();

  const auto delivered = sink->named("flood").size();
  const auto lines = diagnostics.messages();
  std::uint64_t reported = 0;
  const std::regex line(R"(flood: (\d+) records dropped while the pages were behind)");
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    reported += std::stoull(m[1]);
  }
  EXPECT_EQ(reported + delivered, static_cast<std::uint64_t>(sent));
  EXPECT_GT(reported, 0u);
  EXPECT_LE(lines.size(), static_cast<std::size_t>(seconds) + 3) << seconds << " s";
}
