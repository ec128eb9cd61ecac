#include "commands/network.hpp"

#include "support/command_harness.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace net = boost::asio;
using quorvane::parse_arp_hosts;
using quorvane::ScanResult;

namespace {

// A multi-threaded run time like the program's, for the duration of one test.
class Runtime {
 public:
  Runtime() {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { ctx_.run(); });
  }
  ~Runtime() {
    guard_.reset();
    ctx_.stop();
    for (auto& t : threads_) t.join();
  }
  template <class T>
  T run(net::awaitable<T> task) {
    return net::co_spawn(ctx_, std::move(task), net::use_future).get();
  }
  net::io_context& context() { return ctx_; }

 private:
  net::io_context ctx_;
  net::executor_work_guard<net::io_context::executor_type> guard_{ctx_.get_executor()};
  std::vector<std::thread> threads_;
};

// Listeners on several 127.0.0.x addresses that share one port.
struct Listeners {
  explicit Listeners(net::io_context& ctx, std::initializer_list<int> hosts) {
    for (int attempt = 0; attempt < 50 && acceptors.empty(); ++attempt) {
      std::vector<net::ip::tcp::acceptor> opened;
      std::uint16_t chosen = 0;
      bool ok = true;
      for (int host : hosts) {
        net::ip::tcp::acceptor a(ctx);
        boost::system::error_code ec;
        const auto address = net::ip::make_address("127.0.0." + std::to_string(host));
        a.open(net::ip::tcp::v4());
        a.bind({address, chosen}, ec);
        if (ec) {
          ok = false;
          break;
        }
        a.listen();
        chosen = a.local_endpoint().port();
        opened.push_back(std::move(a));
      }
      if (ok) {
        acceptors = std::move(opened);
        port = chosen;
      }
    }
  }
  std::vector<net::ip::tcp::acceptor> acceptors;
  std::uint16_t port = 0;
};

// A resolver for the names "{subnet}.{host}" of a scan: an even host answers at once with 127.0.0.1 and
// the port asked for; an odd host's look-up never answers, until the test releases it at its end.
struct StalledResolver {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline int releases = 0;  // a look-up waits for the next release after it began
  static inline std::atomic<int> calls{0};

  static std::vector<net::ip::tcp::endpoint> lookup(const std::string& name, std::uint16_t port) {
    ++calls;
    const int host = std::stoi(name.substr(name.rfind('.') + 1));
    if (host % 2 == 0) return {{net::ip::make_address("127.0.0.1"), port}};
    std::unique_lock lock(mutex);
    const int seen = releases;
    changed.wait(lock, [seen] { return releases != seen; });
    return {};
  }
  static void release() {
    {
      std::lock_guard lock(mutex);
      ++releases;
    }
    changed.notify_all();
  }
};

// Answers no name, and counts the look-ups.
struct CountingResolver {
  static inline std::atomic<int> calls{0};
  static std::vector<net::ip::tcp::endpoint> lookup(const std::string&, std::uint16_t) {
    ++calls;
    return {};
  }
};

// The same hosts as StalledResolver, every name answered at once: the odd hosts have no address.
struct AnsweringResolver {
  static std::vector<net::ip::tcp::endpoint> lookup(const std::string& name, std::uint16_t port) {
    const int host = std::stoi(name.substr(name.rfind('.') + 1));
    if (host % 2 == 0) return {{net::ip::make_address("127.0.0.1"), port}};
    return {};
  }
};

}  // namespace

TEST(ParseArpHosts, ReadsNamesAddressesAndPlaceholders) {
  const auto table = parse_arp_hosts(
      "plc-01 (192.168.1.20) at 00:11:22:33:44:55 [ether] on eth0\n"
      "? (192.168.1.21) at 00:11:22:33:44:56 [ether] on eth0\r\n"
      " \t padded\t (192.168.1.22) at 00:11:22:33:44:57 [ether] on eth0\n"
      "Interface: 192.168.1.5 --- 0x4\n"
      "broken ) before ( 10.0.0.1\n"
      "first (10.0.0.2) at aa\n"
      "second (10.0.0.2) at bb\n"
      "last-line (10.0.0.3) at cc");
  struct Case {
    const char* address;
    const char* name;
  };
  const Case cases[] = {
      {"192.168.1.20", "plc-01"}, {"192.168.1.21", ""},      {"192.168.1.22", "padded"},
      {"10.0.0.2", "second"},     {"10.0.0.3", "last-line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    ASSERT_TRUE(table.contains(c.address));
    EXPECT_EQ(table.at(c.address), c.name);
  }
  EXPECT_EQ(table.size(), std::size(cases)) << "lines without a proper pair of parentheses name nobody";
}

// What a subnet text scans: text of digits, dots, signs and blanks must begin with three numbers 0..255 once
// trimmed; a host name needs three parts and is taken as it stands. Only the base is built here: nothing is probed.
TEST(SubnetBase, NumbersMustBeThreeOctetsWhileNamesStayAsTyped) {
  constexpr const char* invalid = "Invalid subnet, expected e.g. 192.168.1";
  struct Case {
    const char* subnet;
    const char* base;  // the error text when refused
  };
  const Case cases[] = {
      {"127.0.0", "127.0.0"},
      {" 127.0.0", "127.0.0"},
      {"\t127.0.0 \n", "127.0.0"},
      {"127.0.0.", "127.0.0"},
      {"10.0.0.0", "10.0.0"},
      {"127.0.0.-1", "127.0.0"},  // parts after the third are ignored, as before
      {"0.0.0", "0.0.0"},
      {"255.255.255", "255.255.255"},
      {"127.000.00", "127.0.0"},  // plain decimal: never read as octal by a resolver
      {"192.168", invalid},
      {"", invalid},
      {"192", invalid},
      {"   ", invalid},
      {"256.1.1", invalid},
      {"127.-1.0", invalid},
      {"127.+1.0", invalid},
      {"+127.0.0", invalid},
      {"127.0.", invalid},
      {"127..0", invalid},
      {"127. 0.0", invalid},
      {"127.0.99999999999999999999", invalid},
      {"1 27.0.0", invalid},
      {"plant.invalid.lan", "plant.invalid.lan"},
      {"plc-7.hall 2.lan", "plc-7.hall 2.lan"},
      {" plc.a.b", " plc.a.b"},
      {"plc.lan", invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.subnet + "\"");
    const auto base = quorvane::subnet_base(c.subnet);
    EXPECT_EQ(base ? *base : base.error(), c.base);
  }
}

// A refused subnet fails the command before any probe. The malformed numbers among them used to be probed as 254
// host names each: a resolver of the test's own stands in, so that nothing here reaches the system's.
TEST(ScanNetwork, RefusesAMalformedSubnetWithTheInvalidSubnetText) {
  Runtime rt;
  const auto previous = quorvane::detail::replace_host_lookup(&CountingResolver::lookup);
  for (const char* subnet : {"192.168", "", "192", "256.1.1", "127.-1.0", " 127.0"}) {
    SCOPED_TRACE(subnet);
    auto result = rt.run(quorvane::scan_network(subnet, 502));
    EXPECT_EQ(result ? std::to_string(result->size()) + " hosts scanned" : result.error(),
              "Invalid subnet, expected e.g. 192.168.1");
  }
  quorvane::detail::replace_host_lookup(previous);
  EXPECT_EQ(CountingResolver::calls.load(), 0) << "nothing was looked up";
}

TEST(ScanNetwork, ListsOpenHostsFirstThenTheRestInHostOrder) {
  Runtime rt;
  Listeners listeners(rt.context(), {7, 3});
  ASSERT_EQ(listeners.acceptors.size(), 2u) << "could not bind one port on 127.0.0.3 and 127.0.0.7";

  const auto started = std::chrono::steady_clock::now();
  // A fourth part is ignored: 127.0.0.99 scans 127.0.0.1 .. 127.0.0.254.
  auto result = rt.run(quorvane::scan_network("127.0.0.99", listeners.port));
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(result.has_value());
  const auto& hosts = *result;
  ASSERT_EQ(hosts.size(), 254u);
  EXPECT_EQ(hosts[0].ip, "127.0.0.3");
  EXPECT_EQ(hosts[1].ip, "127.0.0.7");
  EXPECT_TRUE(hosts[0].port_open);
  EXPECT_TRUE(hosts[1].port_open);
  std::vector<std::string> closed_order;
  for (std::size_t i = 2; i < hosts.size(); ++i) {
    EXPECT_FALSE(hosts[i].port_open) << hosts[i].ip;
    closed_order.push_back(hosts[i].ip);
  }
  EXPECT_EQ(closed_order[0], "127.0.0.1");
  EXPECT_EQ(closed_order[1], "127.0.0.2");
  EXPECT_EQ(closed_order[2], "127.0.0.4");
  EXPECT_EQ(closed_order.back(), "127.0.0.254");
  // Refusals on loopback come back at once; the whole scan is bounded by one probe limit plus arp.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(ScanNetwork, TrailingDotIsAcceptedAndJsonKeepsKeyOrder) {
  Runtime rt;
  auto result = rt.run(quorvane::scan_network("127.0.0.", 1));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->size(), 254u);
  const auto text = quorvane::scan_results_to_json(
      {ScanResult{"127.0.0.1", false, std::nullopt}, ScanResult{"127.0.0.2", true, "plc \"A\""}});
  EXPECT_EQ(text, R"([{"ip":"127.0.0.1","port_open":false,"hostname":null},)"
                  R"({"ip":"127.0.0.2","port_open":true,"hostname":"plc \"A\""}])");
}

// A subnet given as a name: the 254 look-ups run side by side, and those the resolver never answers
// end with their probe's 500 ms limit instead of holding the scan until the resolver gives up.
TEST(ScanNetwork, AResolverThatNeverAnswersCostsOneProbeLimit) {
  Runtime rt;
  net::ip::tcp::acceptor open(rt.context(), {net::ip::make_address("127.0.0.1"), 0});
  const auto port = open.local_endpoint().port();
  const auto timed_scan = [&](quorvane::detail::HostLookup lookup, std::chrono::steady_clock::duration limit) {
    const auto previous = quorvane::detail::replace_host_lookup(lookup);
    const auto started = std::chrono::steady_clock::now();
    auto scan = net::co_spawn(rt.context(), quorvane::scan_network("plant.invalid.lan", port), net::use_future);
    const bool ended = scan.wait_for(limit) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - started;
    quorvane::detail::replace_host_lookup(previous);
    StalledResolver::release();
    return std::tuple(ended, took, scan.get());
  };

  // What a scan costs on this machine, now, when every name is answered at once: 254 look-up threads, the
  // connections and arp, all of them slow under a sanitizer on a busy machine.
  const auto [answered_ended, fixed_cost, answered] = timed_scan(&AnsweringResolver::lookup, std::chrono::seconds(60));
  ASSERT_TRUE(answered_ended);
  StalledResolver::calls = 0;

  // The 127 names that are never answered add one probe limit to that when their probes run side by side; in
  // turn they would add 127. A twelfth of that is room for a sanitizer on a loaded machine, and still fails
  // look-ups held back in twelve rounds or more.
  const auto in_turn = 127 * quorvane::PROBE_TIMEOUT;
  const auto [ended, took, result] = timed_scan(&StalledResolver::lookup, 2 * fixed_cost + in_turn / 12);
  ASSERT_TRUE(ended) << "the scan waited for look-ups that never answer: more than "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms against "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(fixed_cost).count()
                     << " ms when every name is answered";
  EXPECT_EQ(StalledResolver::calls.load(), 254) << "every look-up started";
  for (const auto* scanned : {&answered, &result}) {
    ASSERT_TRUE(scanned->has_value());
    ASSERT_EQ((*scanned)->size(), 254u);
    for (std::size_t i = 0; i < 254; ++i) {
      const bool open_half = i < 127;  // the even hosts, in host order, then the odd ones
      const int host = open_half ? 2 * static_cast<int>(i) + 2 : 2 * static_cast<int>(i - 127) + 1;
      SCOPED_TRACE(host);
      EXPECT_EQ((**scanned)[i].ip, "plant.invalid.lan." + std::to_string(host));
      EXPECT_EQ((**scanned)[i].port_open, open_half);
    }
  }
}

TEST(ProbeHost, AnOpenPortIsSeenAndAnUnansweredOneTimesOut) {
  Runtime rt;
  net::ip::tcp::acceptor open(rt.context(), {net::ip::make_address("127.0.0.1"), 0});
  const auto port = open.local_endpoint().port();
  auto result = rt.run(quorvane::probe_host_task("127.0.0.1", port));
  EXPECT_TRUE(result.port_open);
  EXPECT_EQ(result.ip, "127.0.0.1");
  EXPECT_FALSE(result.hostname.has_value());

  // A listener whose backlog is full leaves further SYNs unanswered: the probe must give up in time.
  net::ip::tcp::acceptor full(rt.context());
  full.open(net::ip::tcp::v4());
  full.bind({net::ip::make_address("127.0.0.1"), 0});
  full.listen(0);
  const auto full_port = full.local_endpoint().port();
  std::vector<net::ip::tcp::socket> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.emplace_back(rt.context());
    fillers.back().async_connect({net::ip::make_address("127.0.0.1"), full_port}, [](boost::system::error_code) {});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto started = std::chrono::steady_clock::now();
  auto slow = rt.run(quorvane::probe_host_task("127.0.0.1", full_port));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(3));
  for (auto& f : fillers) f.close();
  if (took >= std::chrono::milliseconds(450)) {
    EXPECT_FALSE(slow.port_open) << "a probe that ran out of time reports the port closed";
  }
}

TEST(RunAndCapture, CapturesStdoutDropsStderrAndReportsMissingPrograms) {
  auto out = quorvane::detail::run_and_capture_stdout({"sh", "-c", "printf 'a (1.2.3.4) x'; echo oops >&2; exit 3"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "a (1.2.3.4) x");
  EXPECT_FALSE(quorvane::detail::run_and_capture_stdout({"/nonexistent/quorvane-no-such-program"}).has_value());
}

namespace {

// A listener on `address` at a port below the range the system hands out for port 0. Every other test listens on
// port 0, so while a scan of 127.0.0.x runs no other listener can answer on this port and be counted as a device.
net::ip::tcp::acceptor listener_outside_ephemeral_ports(net::io_context& ctx, const char* address) {
  int lowest_ephemeral = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lowest_ephemeral;
  for (int port = lowest_ephemeral - 1; port >= 1024; --port) {
    net::ip::tcp::acceptor listener(ctx);
    boost::system::error_code ec;
    listener.open(net::ip::tcp::v4(), ec);
    if (!ec) listener.bind({net::ip::make_address(address), static_cast<std::uint16_t>(port)}, ec);
    if (!ec) listener.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) return listener;
  }
  throw std::runtime_error("no free port below the ephemeral range");
}

}  // namespace

TEST(ScanNetworkCommand, AnswersTheResultsAsJsonThroughTheCommandInterface) {
  quorvane::testing::CommandHarness h;
  net::io_context ctx;
  auto open = listener_outside_ephemeral_ports(ctx, "127.0.0.9");
  const auto reply = h.call("scan_network", {{"subnet", "127.0.0"}, {"port", open.local_endpoint().port()}});
  ASSERT_TRUE(reply.ok) << reply.text;
  const auto hosts = reply.json();
  ASSERT_EQ(hosts.size(), 254u);
  EXPECT_EQ(hosts[0], (nlohmann::json{{"ip", "127.0.0.9"}, {"port_open", true}, {"hostname", nullptr}}));
  EXPECT_EQ(hosts[1]["ip"], "127.0.0.1");
  EXPECT_EQ(h.call("scan_network", {{"subnet", "127.0"}, {"port", 502}}).text,
            "Invalid subnet, expected e.g. 192.168.1");
}
