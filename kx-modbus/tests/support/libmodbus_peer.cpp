#include "support/libmodbus_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kx::modbus::testing {

LibmodbusServer::LibmodbusServer(int coils, int discrete_inputs, int holding_registers, int input_registers) {
  ctx_ = modbus_new_tcp("127.0.0.1", 0);
  if (ctx_ == nullptr) throw std::runtime_error("modbus_new_tcp failed");
  mapping_ = modbus_mapping_new(coils, discrete_inputs, holding_registers, input_registers);
  if (mapping_ == nullptr) throw std::runtime_error("modbus_mapping_new failed");
  listen_fd_ = modbus_tcp_listen(ctx_, 64);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("modbus_tcp_listen: ") + modbus_strerror(errno));
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LibmodbusServer::~LibmodbusServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  modbus_mapping_free(mapping_);
  modbus_free(ctx_);
}

void LibmodbusServer::serve() {
  fd_set clients;
  FD_ZERO(&clients);
  int max_fd = listen_fd_;
  std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  while (!stop_) {
    fd_set readable = clients;
    FD_SET(listen_fd_, &readable);
    timeval tick{0, 20'000};  // wake up now and then to see `stop_`
    if (select(max_fd + 1, &readable, nullptr, nullptr, &tick) <= 0) continue;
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
        std::lock_guard lock(mutex_);
        modbus_reply(ctx_, query, rc, mapping_);
      } else if (rc == -1) {
        close(fd);
        FD_CLR(fd, &clients);
      }
    }
  }
  for (int fd = 0; fd <= max_fd; ++fd) {
    if (fd != listen_fd_ && FD_ISSET(fd, &clients)) close(fd);
  }
}

LibmodbusClient::LibmodbusClient(std::uint16_t port) {
  ctx_ = modbus_new_tcp("127.0.0.1", port);
  if (ctx_ == nullptr) throw std::runtime_error("modbus_new_tcp failed");
  if (modbus_connect(ctx_) != 0) {
    const std::string why = modbus_strerror(errno);
    modbus_free(ctx_);
    throw std::runtime_error("modbus_connect: " + why);
  }
}

LibmodbusClient::~LibmodbusClient() {
  modbus_close(ctx_);
  modbus_free(ctx_);
}

}  // namespace kx::modbus::testing
