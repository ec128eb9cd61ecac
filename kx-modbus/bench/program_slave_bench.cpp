// The real program's slave against a libmodbus select() server, measured in the same run the same way: the program
// started as users start it, its slave started through the page's bridge (tests/e2e/slave_bench.mjs does both and
// then runs this), the load from libmodbus masters in this process (one thread and one connection each, back-to-back
// reads of 10 registers). The reference server is forked onto the CPUs the program may use; this process keeps the
// CPUs it was given, so the load never shares a CPU with a server. CPU per request counts every thread of the
// server's processes, the program's main thread included, and of any more processes named with it (its web
// process, whose page listens to the slave's log).
//
//   taskset -c 4-7 kx_program_slave_bench PORT PID[,PID...] [K ...]   (the program's slave on 127.0.0.1:PORT, process
//                                                                     PID, the first of the processes counted)
//
// KX_BENCH_SECONDS sets the time per measurement (default 3); each figure is the median of three.
#include "support/cpus.hpp"
#include "support/slave_load.hpp"
#include "support/slave_reference_server.hpp"
#include "support/slave_server_process.hpp"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kx::modbus::bench;

namespace {

constexpr int register_count = 10'000;  // the program's slave is started with this many
constexpr int quantity = 10;

std::vector<int> cpus_of(pid_t pid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(pid, sizeof set, &set) != 0) return {};
  std::vector<int> out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kx_program_slave_bench PORT PID[,PID...] [K ...]\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  std::vector<pid_t> pids;
  for (const char* p = argv[2]; *p != '\0';) {
    pids.push_back(static_cast<pid_t>(std::strtol(p, const_cast<char**>(&p), 10)));
    if (*p == ',') ++p;
  }
  const pid_t pid = pids.front();
  std::vector<int> ks;
  for (int i = 3; i < argc; ++i) ks.push_back(std::atoi(argv[i]));
  if (ks.empty()) ks = {1, 64};
  const char* seconds = std::getenv("KX_BENCH_SECONDS");
  const std::chrono::milliseconds duration(seconds ? static_cast<long>(std::atof(seconds) * 1000) : 3000);

  const auto server_cpus = cpus_of(pid);
  const auto client_cpus = allowed_cpus();
  ServerProcess reference(server_cpus, [](const ServerControl& c) { run_libmodbus_reference_server(c, register_count); });

  std::printf("the program's slave (pid %d, port %u) against libmodbus select(), FC3 reads of %d registers, %.1f s "
              "per measurement, medians of three\n",
              static_cast<int>(pid), static_cast<unsigned>(port), quantity,
              static_cast<double>(duration.count()) / 1000);
  std::printf("servers on CPUs %s, load on CPUs %s\n\n", cpu_list_text(server_cpus).c_str(),
              cpu_list_text(client_cpus).c_str());
  for (const int k : ks) {
    compare_slaves({"libmodbus select()", reference.port(), [&] { return reference.cpu_seconds(); }},
                   {pids.size() > 1 ? "the program's slave (its processes)" : "the program's slave", port,
                    [&pids] {
                      double seconds = 0;
                      for (const pid_t p : pids) seconds += process_cpu_seconds_of(p);
                      return seconds;
                    }},
                   k, duration,
                   register_count, quantity);
  }
  std::printf("goals: K = 64 throughput >= 2.5x, p99 <= 0.8x, CPU/req <= 1.0x; K = 1 CPU/req <= 1.2x\n");
}
