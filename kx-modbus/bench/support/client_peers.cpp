/*
 * A libmodbus select() server run on its own thread, an io_context pool whose threads run until
 * the pool is destroyed, and a listing of the CPUs this process may use. The server's constructor
 * does all setup and starts `serve`, and the destructor stops the thread before freeing the
 * context and mapping that `serve` uses.
 */
#include "support/client_peers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace kx::modbus::bench {

// Port 0 lets the kernel pick a free port, read back with getsockname. Register i holds i (as 16
// bits), so a client can check the values it reads. The backlog passed to listen is 8.
ClientBenchServer::ClientBenchServer(int holding_registers) {
  ctx_ = modbus_new_tcp("127.0.0.1", 0);
  if (ctx_ == nullptr) throw std::runtime_error("modbus_new_tcp failed");
  mapping_ = modbus_mapping_new(0, 0, holding_registers, 0);
  if (mapping_ == nullptr) throw std::runtime_error("modbus_mapping_new failed");
  for (int i = 0; i < holding_registers; ++i) mapping_->tab_registers[i] = static_cast<std::uint16_t>(i);
  listen_fd_ = modbus_tcp_listen(ctx_, 8);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("modbus_tcp_listen: ") + modbus_strerror(errno));
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ClientBenchServer::~ClientBenchServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  modbus_mapping_free(mapping_);
  modbus_free(ctx_);
}

// One libmodbus context serves every connection in turn: modbus_set_socket points it at whichever
// descriptor select() found readable.
void ClientBenchServer::serve() {
  fd_set clients;
  FD_ZERO(&clients);
  int max_fd = listen_fd_;
  std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  while (!stop_) {
    fd_set readable = clients;
    FD_SET(listen_fd_, &readable);
    // The 20 ms timeout bounds how long the destructor's join waits after `stop_` is set.
    timeval tick{0, 20'000};  // wake up now and then to see `stop_`
    if (select(max_fd + 1, &readable, nullptr, nullptr, &tick) <= 0) continue;
    // `max_fd` only grows, so descriptors that were closed are still scanned but skipped because
    // they are not in `readable`.
    for (int fd = 0; fd <= max_fd; ++fd) {
      if (!FD_ISSET(fd, &readable)) continue;
      if (fd == listen_fd_) {
        const int client = accept(listen_fd_, nullptr, nullptr);
        if (client >= 0) {
          FD_SET(client, &clients);
          if (client > max_fd) max_fd = client;
        }
        continue;
      }
      modbus_set_socket(ctx_, fd);
      const int rc = modbus_receive(ctx_, query);
      if (rc > 0) {
        modbus_reply(ctx_, query, rc, mapping_);
      } else if (rc == -1) {
        close(fd);
        FD_CLR(fd, &clients);
      }
    }
  }
  // The listening socket is left for the destructor to close.
  for (int fd = 0; fd <= max_fd; ++fd) {
    if (fd != listen_fd_ && FD_ISSET(fd, &clients)) close(fd);
  }
}

ClientBenchPool::ClientBenchPool(int threads) : guard_(io_.get_executor()) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

// Resetting the guard lets run() return once work runs out, and stop() ends it at once, so every
// join completes.
ClientBenchPool::~ClientBenchPool() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  // If the affinity query fails, the result is empty.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

}  // namespace kx::modbus::bench
