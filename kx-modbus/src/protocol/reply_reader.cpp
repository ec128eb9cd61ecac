#include "protocol/reply_reader.hpp"

#include "protocol/error.hpp"

#include <cstring>

namespace kx::modbus::protocol {

namespace {

// Room for several frames, so that a burst of them is taken in with one read.
constexpr std::size_t capacity = 4 * max_adu_size;

}  // namespace

ReplyReader::ReplyReader() : buffer_(capacity) {}

std::span<std::uint8_t> ReplyReader::space() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (begin_ > 0 && buffer_.size() - end_ < max_adu_size) {
    // Only the partial frame at the front is left to keep: move it to the start.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  return std::span(buffer_).subspan(end_);
}

void ReplyReader::commit(std::size_t n) {
  end_ += n;
  received_ += n;
}

void ReplyReader::expect(std::uint16_t transaction_id, std::uint8_t unit_id, const Request& request,
                         std::size_t unread) {
  fence_ = received_ + unread;
  awaiting_ = true;
  transaction_id_ = transaction_id;
  unit_id_ = unit_id;
  request_ = request;
}

void ReplyReader::reset() noexcept {
  begin_ = end_ = 0;
  awaiting_ = false;
}

std::error_code ReplyReader::fail(std::error_code ec) noexcept {
  awaiting_ = false;
  return ec;
}

ReplyStep ReplyReader::next() {
  const std::span<const std::uint8_t> pending(buffer_.data() + begin_, end_ - begin_);
  auto header = decode_mbap_header(pending);
  if (auto* ec = std::get_if<std::error_code>(&header)) {
    begin_ = end_ = 0;
    return fail(*ec);
  }
  const auto* decoded = std::get_if<Decoded<MbapHeader>>(&header);
  if (!decoded || pending.size() < decoded->frame.frame_size()) return NeedMore{};

  const auto& mbap = decoded->frame;
  const auto frame = pending.first(mbap.frame_size());
  const bool before_request = position_of_begin() < fence_;
  begin_ += frame.size();
  if (before_request || !awaiting_) return StaleFrame{frame.size()};
  if (mbap.transaction_id != transaction_id_) {
    // Behind ours (modulo 2^16): a late reply to an earlier request. Ahead: no request of ours carried it.
    const auto behind = static_cast<std::uint16_t>(transaction_id_ - mbap.transaction_id);
    if (behind < 0x8000) return StaleFrame{frame.size()};
    return fail(ProtocolErrc::UnexpectedTransactionId);
  }
  if (mbap.unit_id != unit_id_) return fail(ProtocolErrc::UnitIdMismatch);
  awaiting_ = false;
  auto response = decode_response(frame, request_);
  if (auto* ec = std::get_if<std::error_code>(&response)) return *ec;
  return std::move(std::get<Decoded<ResponseAdu>>(response).frame);
}

}  // namespace kx::modbus::protocol
