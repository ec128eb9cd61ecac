// A small program for the restart test, built twice (PROBE_GENERATION 1 and 2).
//   probe REPORT restart REPLACEMENT [more args...]
//     generation 1: opens a listening socket, writes a line, replaces its own file by REPLACEMENT and
//     restarts; generation 2: writes a line saying whether that socket survived, and exits 0.
//   probe REPORT exit: writes a line and ends through exit_process(7).
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "quorvane/updater/process.hpp"
#include "quorvane/updater/replace_executable.hpp"

namespace {

void report(const char* file, const std::string& line) {
  std::ofstream out(file, std::ios::app);
  out << line << '\n';
}

std::string joined_arguments() {
  std::string s;
  for (const auto& a : quorvane::updater::current_arguments()) s += "[" + a + "]";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[2];
  const std::string pid = std::to_string(::getpid());
  if (mode == "exit") {
    report(argv[1], "exiting");
    quorvane::updater::exit_process(7);
  }
  if (mode != "restart" || argc < 4) return 2;

#if PROBE_GENERATION == 1
  // A listening socket without close-on-exec, as a running slave server would hold.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) return 4;
  ::setenv("PROBE_SOCKET_FD", std::to_string(fd).c_str(), 1);
  report(argv[1], "1 pid=" + pid + " args=" + joined_arguments());

  std::ifstream in(argv[3], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto exe = quorvane::updater::current_executable();
  auto replaced =
      quorvane::updater::replace_executable(exe, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!replaced) {
    report(argv[1], "replace failed: " + replaced.error());
    return 3;
  }
  const std::string error = quorvane::updater::restart_process(exe, quorvane::updater::current_arguments());
  report(argv[1], "restart failed: " + error);
  return 3;
#else
  const char* fd_text = std::getenv("PROBE_SOCKET_FD");
  const bool inherited = fd_text != nullptr && ::fcntl(std::atoi(fd_text), F_GETFD) >= 0;
  report(argv[1],
         "2 pid=" + pid + " args=" + joined_arguments() + (inherited ? " socket=inherited" : " socket=closed"));
  return 0;
#endif
}
