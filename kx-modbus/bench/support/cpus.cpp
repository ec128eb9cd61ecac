/*
 * Small helpers for the benchmark reports: the CPUs this process may use, their text in taskset
 * form, and this process's total CPU time.
 */
#include "support/cpus.hpp"

#include <sched.h>
#include <sys/resource.h>

namespace kx::modbus::bench {

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) cpus.push_back(i);
  }
  return cpus;
}

std::string cpu_list_text(const std::vector<int>& cpus) {
  std::string out;
  // Each pass takes one run of consecutive CPUs. For {0,1,2,3,6}, the first run ends at index 3
  // and gives "0-3", and the next gives ",6".
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!out.empty()) out.append(",");
    out.append(std::to_string(cpus[i]));
    if (j > i) out.append("-").append(std::to_string(cpus[j]));
    i = j + 1;
  }
  return out;
}

double own_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Seconds and microseconds are summed separately; dividing by 1e6 handles a microsecond sum
  // above one second.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace kx::modbus::bench
