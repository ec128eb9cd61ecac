#include "support/scripted_device.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <exception>

namespace kx::modbus::testing {

RawRequest ScriptedPeer::read_request() {
  std::uint8_t header[7];
  net::read(socket_, net::buffer(header));
  const std::size_t length = (std::size_t{header[4]} << 8) | header[5];
  RawRequest r;
  r.transaction_id = static_cast<std::uint16_t>((header[0] << 8) | header[1]);
  r.unit_id = header[6];
  r.pdu.resize(length - 1);
  net::read(socket_, net::buffer(r.pdu));
  return r;
}

void ScriptedPeer::reply(std::uint16_t transaction_id, std::uint8_t unit_id, const std::vector<std::uint8_t>& pdu) {
  const auto length = pdu.size() + 1;
  std::vector<std::uint8_t> out{
      static_cast<std::uint8_t>(transaction_id >> 8), static_cast<std::uint8_t>(transaction_id & 0xFF), 0,      0,
      static_cast<std::uint8_t>(length >> 8),         static_cast<std::uint8_t>(length & 0xFF),         unit_id};
  out.insert(out.end(), pdu.begin(), pdu.end());
  send_raw(out);
}

void ScriptedPeer::send_raw(const std::vector<std::uint8_t>& bytes) {
  net::write(socket_, net::buffer(bytes));
}

void ScriptedPeer::sleep(std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
}

void ScriptedPeer::close() {
  boost::system::error_code ignored;
  socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void ScriptedPeer::reset() {
  // Closing with a zero linger time sends RST instead of FIN.
  boost::system::error_code ignored;
  socket_.set_option(net::socket_base::linger(true, 0), ignored);
  socket_.close(ignored);
}

std::size_t ScriptedPeer::pending_bytes() {
  return socket_.available();
}

bool ScriptedPeer::wait_for_close() {
  std::uint8_t sink[256];
  for (;;) {
    boost::system::error_code ec;
    socket_.read_some(net::buffer(sink), ec);
    if (ec) return ec == net::error::eof || ec == net::error::connection_reset;
  }
}

ScriptedDevice::ScriptedDevice(Script script)
    : acceptor_(io_, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this, script = std::move(script)] {
    try {
      net::ip::tcp::socket socket(io_);
      acceptor_.accept(socket);
      ScriptedPeer peer(socket);
      script(peer);
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  });
}

ScriptedDevice::~ScriptedDevice() {
  join();
}

std::string ScriptedDevice::join() {
  if (thread_.joinable()) thread_.join();
  return error_;
}

}  // namespace kx::modbus::testing
