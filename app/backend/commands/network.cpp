#include "network.hpp"

#include <kx_modbus/json_read.hpp>
#include <kx_modbus/json_write.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <thread>
#include "commands.hpp"

extern char** environ;

namespace quorvane {

namespace net = boost::asio;
using namespace net::experimental::awaitable_operators;
using async::Expected;
using async::unexpected;

namespace {

constexpr std::string_view INVALID_SUBNET = "Invalid subnet, expected e.g. 192.168.1";
constexpr int FIRST_HOST = 1;
constexpr int LAST_HOST = 254;

constexpr std::string_view blanks = " \t\r\n\v\f";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// Splits at every '.', empty parts included.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// A number 0..255 written in decimal digits only (no sign, no blank); leading zeros count for nothing.
std::optional<unsigned> octet(std::string_view part) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || part.front() < '0' || part.front() > '9' || ec != std::errc{} ||
      end != part.data() + part.size() || value > 255) {
    return std::nullopt;
  }
  return value;
}

// At most this many look-ups may be left running by probes that gave up on them; beyond it a probe of
// a name reports the port closed at once instead of starting one more thread. A resolver that never
// answers then holds a bounded number of threads however often the user scans.
constexpr int MAX_ABANDONED_LOOKUPS = 4 * (LAST_HOST - FIRST_HOST + 1);

std::atomic<detail::HostLookup> host_lookup{detail::system_host_lookup};
std::atomic<int> lookups_running{0};

// Resolves `host` on a thread of its own, so that the 254 look-ups of a scan run side by side rather
// than one after another on the run time's single resolver thread, and so that a look-up still running
// at the probe's deadline is abandoned rather than awaited. The thread hands its answer over only while
// the probe still waits for it: after that the channel, and perhaps the run time it belongs to, is gone.
net::awaitable<std::vector<net::ip::tcp::endpoint>> lookup_host(std::string host, std::uint16_t port) {
  using Endpoints = std::vector<net::ip::tcp::endpoint>;
  using Answer = net::experimental::concurrent_channel<void(boost::system::error_code, Endpoints)>;
  struct Handover {
    std::mutex mutex;
    Answer* waiting = nullptr;
  };
  // Closes the hand-over when the probe stops waiting, however its frame ends.
  struct Closer {
    std::shared_ptr<Handover> handover;
    ~Closer() {
      std::lock_guard lock(handover->mutex);
      handover->waiting = nullptr;
    }
  };

  if (lookups_running.fetch_add(1) >= MAX_ABANDONED_LOOKUPS) {
    lookups_running.fetch_sub(1);
    co_return Endpoints{};
  }
  Answer answer(co_await net::this_coro::executor, 1);
  Closer closer{std::make_shared<Handover>()};
  closer.handover->waiting = &answer;
  try {
    std::thread([handover = closer.handover, host = std::move(host), port, lookup = host_lookup.load()] {
      auto endpoints = lookup(host, port);
      {
        std::lock_guard lock(handover->mutex);
        if (handover->waiting) handover->waiting->try_send(boost::system::error_code{}, std::move(endpoints));
      }
      lookups_running.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    lookups_running.fetch_sub(1);
    co_return Endpoints{};
  }
  auto [ec, endpoints] = co_await answer.async_receive(net::as_tuple(net::use_awaitable));
  co_return ec ? Endpoints{} : std::move(endpoints);
}

net::awaitable<bool> connect_once(std::string ip, std::uint16_t port) {
  auto executor = co_await net::this_coro::executor;
  net::ip::tcp::socket socket(executor);
  boost::system::error_code ec;
  const auto address = net::ip::make_address(ip, ec);
  if (!ec) {
    auto [connect_ec] = co_await socket.async_connect({address, port}, net::as_tuple(net::use_awaitable));
    co_return !connect_ec;
  }
  // Not a literal address: the name is resolved inside the same time limit.
  auto lookup = lookup_host(std::move(ip), port);  // created first: see router.cpp
  const auto endpoints = co_await std::move(lookup);
  if (endpoints.empty()) co_return false;
  auto [connect_ec, endpoint] = co_await net::async_connect(socket, endpoints, net::as_tuple(net::use_awaitable));
  co_return !connect_ec;
}

// arp lives in /usr/sbin on Debian, which an ordinary user's PATH does not hold.
std::string arp_program() {
  for (const char* candidate : {"/usr/sbin/arp", "/sbin/arp"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "arp";
}

}  // namespace

HostNameTable parse_arp_hosts(std::string_view text) {
  HostNameTable table;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    auto line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto open = line.find('(');
    const auto close = line.find(')');
    // A line without both parentheses, or with ")" before "(", names nobody.
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
      std::string address(line.substr(open + 1, close - open - 1));
      auto name = trim(line.substr(0, open));
      if (name == "?") name = {};
      table.insert_or_assign(std::move(address), std::string(name));
    }
    if (last) break;
    start = end + 1;
  }
  return table;
}

net::awaitable<ScanResult> probe_host_task(std::string ip, std::uint16_t port) {
  net::steady_timer deadline(co_await net::this_coro::executor, PROBE_TIMEOUT);
  auto outcome = co_await (connect_once(ip, port) || deadline.async_wait(net::as_tuple(net::use_awaitable)));
  const bool open = outcome.index() == 0 && std::get<0>(outcome);
  co_return ScanResult{std::move(ip), open, std::nullopt};
}

Expected<std::string, std::string> subnet_base(std::string_view subnet) {
  // Text made only of digits, dots, signs and blanks is meant as an address: after trimming, it must begin with three
  // numbers 0..255 (further parts are ignored, so "10.0.0.0" and "192.168.1." scan as typed), and the base is
  // written from their values (never handed to the resolver, which reads "010" as octal). Any other text is a host
  // name's beginning and is taken as it stands.
  const bool numeric = std::all_of(subnet.begin(), subnet.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || blanks.find(c) != std::string_view::npos;
  });
  const auto parts = split_dots(numeric ? trim(subnet) : subnet);
  if (parts.size() < 3) return unexpected(std::string(INVALID_SUBNET));
  std::string base;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) base += '.';
    if (!numeric) {
      base.append(parts[i]);
    } else if (const auto value = octet(parts[i])) {
      base += std::to_string(*value);
    } else {
      return unexpected(std::string(INVALID_SUBNET));
    }
  }
  return base;
}

net::awaitable<Expected<std::vector<ScanResult>, std::string>> scan_network(std::string subnet, std::uint16_t port) {
  auto checked = subnet_base(subnet);
  if (!checked) co_return unexpected(std::move(checked.error()));
  const std::string base = std::move(*checked);

  // Every probe reports (host index, result or nothing) here; the capacity lets no send wait.
  auto executor = co_await net::this_coro::executor;
  using Done = net::experimental::concurrent_channel<void(boost::system::error_code, int, std::optional<ScanResult>)>;
  constexpr int host_count = LAST_HOST - FIRST_HOST + 1;
  auto done = std::make_shared<Done>(executor, host_count);
  for (int host = FIRST_HOST; host <= LAST_HOST; ++host) {
    net::co_spawn(executor, probe_host_task(base + "." + std::to_string(host), port),
                  [done, index = host - FIRST_HOST](std::exception_ptr error, ScanResult result) {
                    std::optional<ScanResult> slot;
                    if (!error) slot = std::move(result);  // a probe that ended abnormally contributes nothing
                    done->try_send(boost::system::error_code{}, index, std::move(slot));
                  });
  }
  std::vector<std::optional<ScanResult>> by_host(host_count);
  for (int received = 0; received < host_count; ++received) {
    auto [ec, index, slot] = co_await done->async_receive(net::as_tuple(net::use_awaitable));
    if (ec) break;
    by_host[static_cast<std::size_t>(index)] = std::move(slot);
  }
  std::vector<ScanResult> results;
  results.reserve(host_count);
  for (auto& slot : by_host) {
    if (slot) results.push_back(std::move(*slot));
  }

  // arp runs after every probe has ended, on this worker thread.
  HostNameTable names;
  if (auto output = detail::run_and_capture_stdout({arp_program(), "-a"});
      output && kx::modbus::is_valid_utf8(*output)) {
    names = parse_arp_hosts(*output);
  }
  for (auto& result : results) {
    if (auto it = names.find(result.ip); it != names.end() && !it->second.empty()) result.hostname = it->second;
  }
  std::stable_partition(results.begin(), results.end(), [](const ScanResult& r) { return r.port_open; });
  co_return results;
}

std::uint16_t scan_probe_port(std::uint16_t requested, const ScanPortStandIn* stand_in) {
  return stand_in != nullptr && requested == 502 ? stand_in->port : requested;
}

std::string scan_results_to_json(const std::vector<ScanResult>& results) {
  // nlohmann sorts object keys; the reply's key order is fixed, so each object is written by hand.
  std::string out = "[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    if (i) out += ',';
    out += R"({"ip":)";
    out += nlohmann::json(r.ip).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += R"(,"port_open":)";
    out += r.port_open ? "true" : "false";
    out += R"(,"hostname":)";
    out += r.hostname ? nlohmann::json(*r.hostname).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                      : "null";
    out += '}';
  }
  out += ']';
  return out;
}

namespace detail {

std::vector<net::ip::tcp::endpoint> system_host_lookup(const std::string& host, std::uint16_t port) {
  net::io_context unused;  // a synchronous look-up runs on the calling thread
  net::ip::tcp::resolver resolver(unused);
  boost::system::error_code ec;
  const auto results = resolver.resolve(host, std::to_string(port), ec);
  std::vector<net::ip::tcp::endpoint> endpoints;
  if (!ec) {
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  return endpoints;
}

HostLookup replace_host_lookup(HostLookup lookup) {
  return host_lookup.exchange(lookup);
}

std::optional<std::string> run_and_capture_stdout(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawn_error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawn_error != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }

  std::string output;
  char buffer[4096];
  while (true) {
    const auto n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

}  // namespace detail

namespace commands {

net::awaitable<CommandResult> scan_network(nlohmann::json args, AppHandle app, std::shared_ptr<AppState>) {
  auto subnet = read_arg(args, "scan_network", "subnet", kx::modbus::read_string);
  if (!subnet) co_return unexpected(std::move(subnet.error()));
  auto port = read_arg(args, "scan_network", "port", kx::modbus::read_u16);
  if (!port) co_return unexpected(std::move(port.error()));
  const auto stand_in = app.state<ScanPortStandIn>();
  auto scan = quorvane::scan_network(std::move(*subnet), scan_probe_port(*port, stand_in.get()));  // created first: see router.cpp
  auto results = co_await std::move(scan);
  if (!results) co_return unexpected(std::move(results.error()));
  co_return scan_results_to_json(*results);
}

}  // namespace commands

}  // namespace quorvane
