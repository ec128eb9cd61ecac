// The event forwarder on its own: a channel of a small capacity, a recording page, a flood.
#include "forward_events.hpp"

#include <gtest/gtest.h>

#include <kx_modbus/records.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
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

// A forwarder of `event` on a loop of its own, from a channel of `capacity` to a recording page that listens or not.
template <class T>
class Forwarding {
 public:
  explicit Forwarding(std::string_view event, std::size_t capacity = static_cast<std::size_t>(-1),
                      bool page_listens = true) {
    sink->listens = page_listens;
    auto channel = quorvane::async::make_unbounded_channel<T>(ctx_.get_executor(), capacity);
    tx.emplace(std::move(channel.sender));
    quorvane::AppHandle app(sink, std::make_shared<quorvane::ManagedState>());
    net::co_spawn(ctx_, quorvane::forward_as_events(app, event, std::move(channel.receiver)),
                  [this](std::exception_ptr) { done_ = true; });
    loop_ = std::thread([this] { ctx_.run(); });
  }
  ~Forwarding() {
    ctx_.stop();
    if (loop_.joinable()) loop_.join();
  }

  /// Drops the sender and waits up to three seconds for the forwarder to end; true when it did.
  bool finish() {
    tx.reset();
    for (int i = 0; i < 300 && !done_; ++i) std::this_thread::sleep_for(10ms);
    ctx_.stop();
    loop_.join();
    return done_;
  }

  std::shared_ptr<quorvane::testing::RecordingSink> sink = std::make_shared<quorvane::testing::RecordingSink>();
  std::optional<quorvane::async::Sender<T>> tx;

 private:
  net::io_context ctx_;
  std::atomic<bool> done_{false};
  std::thread loop_;
};

}  // namespace

// Pages that fall behind again and again under a flood: each time the channel's bound drops records. The drops
// are reported a line a second at most (a line per hand-over would be hundreds of lines a second on standard
// error), and the lines together count exactly the records that never reached the page, the last ones once the
// stream has gone quiet.
TEST(ForwardEvents, AFloodsDropsAreCountedInALineASecondAtMost) {
  quorvane::testing::ForwarderDiagnostics diagnostics;
  Forwarding<Record> f("flood", 64);

  int sent = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int episode = 0; episode < 12; ++episode) {
    f.sink->behind = std::numeric_limits<std::size_t>::max();
    for (int i = 0; i < 200; ++i) f.tx->send(Record{sent++});  // the bound keeps 64 of these
    std::this_thread::sleep_for(150ms);
    f.sink->behind = 0;  // the page catches up
    std::this_thread::sleep_for(40ms);
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(f.finish()) << "the forwarder ends once its senders are gone and the drops are reported";

  const auto delivered = f.sink->named("flood").size();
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

// Records the bound drops while no page listens were for nobody: no line reports them as if a page fell behind.
TEST(ForwardEvents, DropsWhileNobodyListensAreNotReported) {
  quorvane::testing::ForwarderDiagnostics diagnostics;
  Forwarding<Record> f("flood", 64, false);
  for (int i = 0; i < 5 * 200; ++i) {
    f.tx->send(Record{i});  // the bound keeps 64 of each burst of 200
    if (i % 200 == 199) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(f.finish());
  EXPECT_TRUE(f.sink->named("flood").empty());
  EXPECT_EQ(diagnostics.messages(), std::vector<std::string>{});
}

// A flood of the slave's requests while a page listens: the page is given, per hand-over, the newest records and one
// line that counts the others, in their place before them, and hand-overs come at most every 100 ms while the stream
// is cut. Nothing is lost from the count: what was shown and what was counted add up to every request.
TEST(ForwardEvents, AFloodOfSlaveRecordsGivesThePageTheNewestAndACountOfTheRest) {
  using Share = quorvane::PageShare<kx::modbus::SlaveLogEntry>;
  Forwarding<kx::modbus::SlaveLogEntry> f("slave-log");

  constexpr std::uint32_t bursts = 20, per_burst = 5000;
  const auto t0 = std::chrono::steady_clock::now();
  std::uint32_t n = 0;
  for (std::uint32_t b = 0; b < bursts; ++b) {
    for (std::uint32_t i = 0; i < per_burst; ++i, ++n)
      f.tx->send({n, 3, static_cast<std::uint16_t>(n & 0xffff), 1, "Read holding regs " + std::to_string(n)});
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(f.finish());
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  const auto log = f.sink->named("slave-log");
  const std::regex count_line(R"((\d+) records not shown)");
  std::uint64_t counted = 0, shown = 0;
  std::int64_t last = -1;
  for (const auto& e : log) {
    std::smatch m;
    const std::string message = e["message"];
    if (std::regex_match(message, m, count_line)) {
      const auto n = std::stoull(m[1]);
      EXPECT_GT(n, 0u);
      // The count stands where the records it counts stood: before the newer ones that follow it.
      EXPECT_LE(static_cast<std::int64_t>(e["timestamp"].get<std::uint64_t>()), last + static_cast<std::int64_t>(n));
      counted += n;
      last += static_cast<std::int64_t>(n);
    } else {
      ++shown;
      ASSERT_EQ(static_cast<std::int64_t>(e["timestamp"].get<std::uint64_t>()), last + 1) << "in order, none twice";
      last = e["timestamp"].get<std::int64_t>();
    }
  }
  EXPECT_EQ(counted + shown, std::uint64_t{bursts} * per_burst);
  EXPECT_EQ(last, std::int64_t{bursts} * per_burst - 1) << "the newest record is shown";
  EXPECT_GT(counted, 0u);
  EXPECT_LE(shown, Share::records * f.sink->hand_overs.load());
  const auto most_hand_overs = seconds * 1000.0 / static_cast<double>(Share::period.count()) + 2;
  EXPECT_LE(static_cast<double>(f.sink->hand_overs.load()), most_hand_overs) << seconds << " s";
}
