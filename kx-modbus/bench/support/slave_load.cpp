/*
 * Load generators and measurements for a Modbus slave on 127.0.0.1. load_slave gives each
 * connection a libmodbus master on its own thread. load_slave_many spreads raw connections over
 * one epoll thread per CPU. Both share run_load's ready/go/stop handshake and its figures.
 * compare_slaves and measure_slave repeat a load three times and keep per-field medians.
 * idle_connection_bytes reads a server's resident memory, and process_cpu_seconds_of reads a
 * process's CPU time, from /proc.
 */
#include "support/slave_load.hpp"

#include "support/cpus.hpp"

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kx::modbus::bench {

using Clock = std::chrono::steady_clock;

namespace {

// What the load threads of one measurement share: each reports ready, waits for go, loads until stop and records
// its latencies in its own list.
struct LoadRun {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  // One latency list per load thread, indexed by thread, so threads never append to a shared
  // vector.
  std::vector<std::vector<double>> latencies;
};

// Starts `threads` threads of `load(run, index)`, lets them load for `duration` once all are ready, and answers
// the figures of every latency they recorded against the server's CPU time over that span. Exits the process when
// a thread reports a failure.
SlaveFigures run_load(int threads, const std::function<void(LoadRun&, int)>& load,
                      const std::function<double()>& cpu_seconds, std::chrono::milliseconds duration) {
  LoadRun run;
  run.latencies.resize(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back([&run, &load, i] { load(run, i); });
  while (run.ready < threads) std::this_thread::yield();
  // CPU time and the clock start only after all connections are set up, so connecting is not
  // measured.
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  run.go = true;
  std::this_thread::sleep_for(duration);
  run.stop = true;
  // CPU is sampled right after stop and before the joins, so thread teardown is left out.
  const double cpu1 = cpu_seconds();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  for (auto& w : workers) w.join();
  if (run.failed) {
    std::fprintf(stderr, "a load connection failed\n");
    std::exit(1);
  }
  std::vector<double> all;
  for (auto& v : run.latencies) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  const auto n = static_cast<double>(all.size());
  // For 100,000 latencies, p50 is element 50,000 and p99 is element 99,000. Throughput divides by
  // the span from go to the CPU sample.
  return {n / secs, all[all.size() / 2], all[all.size() * 99 / 100], (cpu1 - cpu0) * 1e6 / n};
}

}  // namespace

SlaveFigures load_slave(std::uint16_t port, const std::function<double()>& cpu_seconds, int connections,
                        std::chrono::milliseconds duration, int register_count, int quantity) {
  const auto load = [&](LoadRun& run, int c) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr || modbus_connect(ctx) != 0) {
      run.failed = true;
      ++run.ready;
      return;
    }
    // A 10 s response timeout lets a read wait out a slow server rather than fail.
    modbus_set_response_timeout(ctx, 10, 0);
    auto& us = run.latencies[static_cast<std::size_t>(c)];
    // Reserving ahead keeps reallocation out of the timed loop.
    us.reserve(1 << 20);
    std::vector<std::uint16_t> words(static_cast<std::size_t>(quantity));
    // This spreads connections over the bank while keeping each read inside it. With 10,000
    // registers and 10 per read, connection 3 reads from 111, and no address exceeds 9,989.
    const int address = (c * 37) % (register_count - quantity);
    ++run.ready;
    while (!run.go) std::this_thread::yield();
    while (!run.stop) {
      const auto t0 = Clock::now();
      if (modbus_read_registers(ctx, address, quantity, words.data()) != quantity) {
        run.failed = true;
        break;
      }
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    modbus_close(ctx);
    modbus_free(ctx);
  };
  return run_load(connections, load, cpu_seconds, duration);
}

namespace {

SlaveFigures median_figures(std::vector<SlaveFigures> runs) {
  // Each field is medianed on its own, so the four figures can come from different runs. With
  // three runs, the middle one is v[1].
  const auto median = [&runs](double SlaveFigures::*field) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(&SlaveFigures::requests_per_s), median(&SlaveFigures::p50_us), median(&SlaveFigures::p99_us),
          median(&SlaveFigures::cpu_us_per_request)};
}

void print_figures(const char* name, const SlaveFigures& f) {
  std::printf("  %-26s %9.0f req/s   p50 %7.1f us   p99 %8.1f us   server CPU %6.2f us/req\n", name,
              f.requests_per_s, f.p50_us, f.p99_us, f.cpu_us_per_request);
}

}  // namespace

void compare_slaves(const SlaveTarget& reference, const SlaveTarget& ours, int connections,
                    std::chrono::milliseconds duration, int register_count, int quantity) {
  std::vector<SlaveFigures> their_runs, our_runs;
  // Each round loads the reference and then ours, so any drift during the session falls on both.
  for (int run = 0; run < 3; ++run) {
    their_runs.push_back(load_slave(reference.port, reference.cpu_seconds, connections, duration, register_count, quantity));
    our_runs.push_back(load_slave(ours.port, ours.cpu_seconds, connections, duration, register_count, quantity));
  }
  const auto theirs = median_figures(their_runs);
  const auto mine = median_figures(our_runs);
  std::printf("K = %d connections (medians of three)\n", connections);
  print_figures(reference.name, theirs);
  print_figures(ours.name, mine);
  std::printf("  ratios: throughput %.2fx, p99 %.2fx, server CPU/req %.2fx\n\n",
              mine.requests_per_s / theirs.requests_per_s, mine.p99_us / theirs.p99_us,
              mine.cpu_us_per_request / theirs.cpu_us_per_request);
}

namespace {

// A connection of the many-connection load: one read in flight at a time.
struct RawConnection {
  int fd = -1;
  // Bytes of the current answer received so far; reset by each send.
  std::size_t received = 0;
  Clock::time_point sent;
};

// `connections` masters on 127.0.0.1:`port` spread over one thread per load CPU, each thread serving its share with
// epoll: a read of `quantity` registers in flight per connection, the next sent as soon as the answer is in. (The
// libmodbus client waits on select() and so cannot hold descriptors above 1024.)
SlaveFigures load_slave_many(std::uint16_t port, const std::function<double()>& cpu_seconds, int connections,
                             std::chrono::milliseconds duration, int register_count, int quantity) {
  // Connection c belongs to thread c % threads.
  const int threads = std::max(1, static_cast<int>(allowed_cpus().size()));
  // An FC3 answer is 7 bytes of Modbus TCP header, a function code, a byte count and 2 bytes per
  // register: 29 bytes for 10 registers.
  const std::size_t answer_size = 9 + 2 * static_cast<std::size_t>(quantity);
  const auto load = [&](LoadRun& run, int t) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int poller = epoll_create1(0);
    std::vector<RawConnection> mine;
    std::vector<std::vector<std::uint8_t>> requests;
    for (int c = t; c < connections; c += threads) {
      RawConnection conn;
      conn.fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (conn.fd < 0 || ::connect(conn.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        run.failed = true;
        break;
      }
      const int address = (c * 37) % (register_count - quantity);
      // The Modbus TCP frame: transaction 1, protocol 0, length 6, unit 1, function 3, the start
      // address big-endian, and the quantity as high byte 0 then its low byte.
      requests.push_back({0, 1, 0, 0, 0, 6, 1, 3, static_cast<std::uint8_t>(address >> 8),
                          static_cast<std::uint8_t>(address), 0, static_cast<std::uint8_t>(quantity)});
      mine.push_back(conn);
    }
    for (std::size_t i = 0; i < mine.size(); ++i) {
      epoll_event e{};
      e.events = EPOLLIN;
      // The event carries the connection's index in `mine`, not its descriptor.
      e.data.u64 = i;
      epoll_ctl(poller, EPOLL_CTL_ADD, mine[i].fd, &e);
    }
    auto& us = run.latencies[static_cast<std::size_t>(t)];
    us.reserve(1 << 22);
    const auto send = [&](std::size_t i) {
      mine[i].received = 0;
      mine[i].sent = Clock::now();
      if (::write(mine[i].fd, requests[i].data(), requests[i].size()) != static_cast<ssize_t>(requests[i].size())) {
        run.failed = true;
      }
    };
    ++run.ready;
    while (!run.go) std::this_thread::yield();
    for (std::size_t i = 0; i < mine.size(); ++i) send(i);
    std::uint8_t sink[512];
    epoll_event events[256];
    while (!run.stop && !run.failed) {
      // The 100 ms timeout lets the loop see `stop` even when no answer arrives. A timeout or
      // error returns n ≤ 0 and runs no iterations.
      const int n = epoll_wait(poller, events, 256, 100);
      for (int k = 0; k < n; ++k) {
        const auto i = static_cast<std::size_t>(events[k].data.u64);
        const auto got = ::read(mine[i].fd, sink, sizeof sink);
        if (got <= 0) {
          run.failed = true;
          break;
        }
        mine[i].received += static_cast<std::size_t>(got);
        // With one read in flight per connection, an answer is complete once `answer_size` bytes
        // are in.
        if (mine[i].received < answer_size) continue;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - mine[i].sent).count());
        if (!run.stop) send(i);
      }
    }
    for (const auto& conn : mine) ::close(conn.fd);
    ::close(poller);
  };
  return run_load(threads, load, cpu_seconds, duration);
}

}  // namespace

void measure_slave(const SlaveTarget& target, int connections, std::chrono::milliseconds duration, int register_count,
                   int quantity) {
  std::vector<SlaveFigures> runs;
  for (int run = 0; run < 3; ++run) {
    runs.push_back(load_slave_many(target.port, target.cpu_seconds, connections, duration, register_count, quantity));
  }
  std::printf("K = %d connections, one read in flight each from an epoll client (medians of three)\n", connections);
  print_figures(target.name, median_figures(std::move(runs)));
  std::printf("\n");
}

namespace {

// VmRSS is given in kB; stod skips the leading spaces and stops at " kB". A missing line means the
// process has ended, so the run exits.
double vm_rss_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  }
  std::fprintf(stderr, "process %d is gone\n", static_cast<int>(pid));
  std::exit(1);
}

}  // namespace

double idle_connection_bytes(pid_t pid, std::uint16_t port, int connections) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One read of register 0 per connection: answered, it proves the connection accepted and served.
  const std::uint8_t request[] = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
  const auto fail = [](const char* what) {
    std::fprintf(stderr, "idle connections: %s failed\n", what);
    std::exit(1);
  };
  const double before = vm_rss_bytes(pid);
  std::vector<int> sockets;
  // All connections are opened and written before any is read, so the server holds all of them at
  // once.
  for (int i = 0; i < connections; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail("socket");
    sockets.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) fail("connect");
    if (::write(fd, request, sizeof request) != static_cast<ssize_t>(sizeof request)) fail("write");
  }
  for (const int fd : sockets) {
    std::uint8_t answer[11];
    std::size_t got = 0;
    while (got < sizeof answer) {
      const auto n = ::read(fd, answer + got, sizeof answer - got);
      if (n <= 0) fail("read");
      got += static_cast<std::size_t>(n);
    }
  }
  // Memory is sampled only after every answer has arrived, so each connection has been accepted
  // and served. For example, 8,192,000 bytes over 2,000 connections is 4,096 per connection.
  const double after = vm_rss_bytes(pid);
  for (const int fd : sockets) ::close(fd);
  return (after - before) / connections;
}

double process_cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Searching back for ')' skips a command name that itself contains spaces or parentheses. The
  // text two characters past it starts at field 3.
  const auto close = text.rfind(')');
  if (close == std::string::npos) {
    std::fprintf(stderr, "process %d is gone\n", static_cast<int>(pid));
    std::exit(1);
  }
  // After "pid (comm)": state is field 3; utime and stime are fields 14 and 15.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  // Ticks are converted with the system's clock rate. For example, at 100 ticks per second, utime
  // 250 plus stime 50 gives 3.0 s.
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace kx::modbus::bench
