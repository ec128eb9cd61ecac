#pragma once

#include <quorvane/async/expected.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane {

/// One probed host of a subnet scan. Plain value.
struct ScanResult {
  std::string ip;
  bool port_open = false;
  std::optional<std::string> hostname;
};

/// Address text → host name, as `arp -a` reports them; an empty name means "no name".
using HostNameTable = std::unordered_map<std::string, std::string>;

/// How long one probe may take, counted from the start of its task.
inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{500};

/// Reads the lines `arp -a` prints on Linux and BSD: "name (address) at …"; "?" stands for no name.
HostNameTable parse_arp_hosts(std::string_view arp_output);

/// A port that a scan asked for 502 probes instead: managed only by automation builds, whose browser tests
/// may never touch port 502 itself. The page keeps sending 502.
struct ScanPortStandIn {
  explicit ScanPortStandIn(std::uint16_t p) : port(p) {}
  std::uint16_t port;
};

/// The port a scan for `requested` probes: the stand-in's for 502 when there is one, else `requested`.
std::uint16_t scan_probe_port(std::uint16_t requested, const ScanPortStandIn* stand_in);

/// Tries one TCP connection to ip:port within PROBE_TIMEOUT; closes it at once without sending anything.
boost::asio::awaitable<ScanResult> probe_host_task(std::string ip, std::uint16_t port);

/// The "{a}.{b}.{c}" that a scan of `subnet` probes below, or "Invalid subnet, expected e.g. 192.168.1": text of
/// digits, dots, signs and blanks must begin, once trimmed, with three numbers 0..255 (written back in plain
/// decimal); any other text (a host name) must have three dot-separated parts, taken as they stand.
async::Expected<std::string, std::string> subnet_base(std::string_view subnet);

/// The body of "scan_network": probes hosts 1..254 of `subnet` at once, names them from the arp table
/// and answers the open hosts first, each group in host order.
boost::asio::awaitable<async::Expected<std::vector<ScanResult>, std::string>> scan_network(std::string subnet,
                                                                                           std::uint16_t port);

/// The reply of "scan_network": [{"ip":…,"port_open":…,"hostname":… or null}, …].
std::string scan_results_to_json(const std::vector<ScanResult>& results);

namespace detail {
/// Looks up the addresses of `host` for `port`; empty when there are none. May block its thread for as
/// long as the resolver takes: the scan runs each look-up on a thread of its own and abandons it at the
/// probe's deadline.
using HostLookup = std::vector<boost::asio::ip::tcp::endpoint> (*)(const std::string& host, std::uint16_t port);
/// The system resolver.
std::vector<boost::asio::ip::tcp::endpoint> system_host_lookup(const std::string& host, std::uint16_t port);
/// Replaces the look-up the probes use (tests play a resolver that never answers) and returns the one
/// it replaces. Set it while no scan runs.
HostLookup replace_host_lookup(HostLookup lookup);

/// Runs `argv` (looked up on PATH, no shell) and returns its standard output; its standard error is
/// discarded and its exit status ignored. Empty when the program cannot be run. Blocks the calling thread.
std::optional<std::string> run_and_capture_stdout(const std::vector<std::string>& argv);
}  // namespace detail

}  // namespace quorvane
