#pragma once

#include <string>
#include <vector>

namespace kx::modbus::bench {

/// The CPUs this process may run on (as taskset or sched_setaffinity left them), ascending.
std::vector<int> allowed_cpus();

/// A CPU list in taskset's form: "0-3,6".
std::string cpu_list_text(const std::vector<int>& cpus);

/// User plus system CPU seconds this process has used so far, all of its threads.
double own_cpu_seconds();

}  // namespace kx::modbus::bench
