/*
 * Runs a libmodbus holding-register server in one thread on an ephemeral loopback port, reports
 * that port through the control, then loops forever on select over the listener, the command pipe
 * and every accepted client, answering one query per ready client per round.
 */
#include "support/slave_reference_server.hpp"

#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace kx::modbus::bench {

void run_libmodbus_reference_server(const ServerControl& control, int holding_registers) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
  modbus_mapping_t* mapping = modbus_mapping_new(0, 0, holding_registers, 0);
  // listen_fd is -1 when either allocation failed, so one check covers all three setup steps; the
  // process then exits with status 2.
  const int listen_fd = ctx && mapping ? modbus_tcp_listen(ctx, 256) : -1;
  if (listen_fd < 0) std::_Exit(2);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  control.announce(ntohs(addr.sin_port));

  fd_set clients;
  FD_ZERO(&clients);
  int max_fd = std::max(listen_fd, control.command_fd());
  std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    // select overwrites the set it is given, so each round starts from a copy of the clients plus
    // the two fixed descriptors.
    fd_set readable = clients;
    FD_SET(listen_fd, &readable);
    FD_SET(control.command_fd(), &readable);
    if (select(max_fd + 1, &readable, nullptr, nullptr, nullptr) <= 0) continue;
    // max_fd only grows, so closed descriptors stay in the scan range but are skipped by FD_ISSET.
    for (int fd = 0; fd <= max_fd; ++fd) {
      if (!FD_ISSET(fd, &readable)) continue;
      if (fd == control.command_fd()) {
        control.handle_command();
      } else if (fd == listen_fd) {
        const int client = accept(listen_fd, nullptr, nullptr);
        if (client >= 0) {
          FD_SET(client, &clients);
          max_fd = std::max(max_fd, client);
        }
      } else {
        // One context serves every client by having its socket swapped in before each receive.
        modbus_set_socket(ctx, fd);
        const int rc = modbus_receive(ctx, query);
        if (rc > 0) {
          modbus_reply(ctx, query, rc, mapping);
        } else if (rc == -1) {
          close(fd);
          FD_CLR(fd, &clients);
        }
      }
    }
  }
}

}  // namespace kx::modbus::bench
