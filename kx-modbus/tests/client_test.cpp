/*
 * Tests ModbusClient's read, write, connect and disconnect calls end to end over localhost against
 * scripted devices. A Device answers each request from the formula tables word_at and bit_at and
 * records function, address, quantity, PDU and unit id. A Twist can replace or withhold any reply
 * by its index. run_client connects a client with the chosen word order, timeout, unit and traffic
 * recording and runs one coroutine on it. The tests compare the requests the device saw, decoded
 * values, per-tag causes, traffic entries, diagnostic events and error texts. Device lists are
 * read only after join has stopped its script.
 */
#include "kx_modbus/client.hpp"

#include "kx_modbus/codec.hpp"
#include "kx_modbus/diagnostics.hpp"
#include "support/client_session.hpp"
#include "support/pool.hpp"
#include "support/scripted_device.hpp"

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kx::modbus;
using kx::modbus::testing::ClientOptions;
using kx::modbus::testing::RawRequest;
using kx::modbus::testing::run_client;
using kx::modbus::testing::ScriptedDevice;
using kx::modbus::testing::ScriptedPeer;
using quorvane::async::testing::Pool;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Marks tags expected to come back without a value; checks test for it with isnan, since NaN never
// equals itself.
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The library's diagnostic events while it lives (the sink is process-wide; these tests run one at a time).
class DiagnosticLog {
 public:
  // shared_ is built by its member initializer before this body runs. The sink holds its own
  // shared_ptr copy, and the mutex lets the sink run on the client's threads while the test reads.
  DiagnosticLog() {
    set_diagnostic_sink([shared = shared_](const DiagnosticEvent& e) {
      std::lock_guard lock(shared->mutex);
      shared->events.push_back({e.level, std::string(e.target), e.message});
    });
  }
  // Unsets the process-wide sink so later tests do not log into this object.
  ~DiagnosticLog() { set_diagnostic_sink(nullptr); }
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;

  struct Event {
    DiagnosticLevel level;
    std::string target, message;
  };
  // Returns a copy taken under the lock, so the caller can iterate freely.
  std::vector<Event> events() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->events;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<Event> events;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The scripted device's tables: register a holds word_at(a), bit a is on when bit_at(a).
std::uint16_t word_at(std::uint32_t a) {
  // Register a holds 7a + 3 cut to 16 bits: word_at(10) is 73, word_at(11) is 80.
  return static_cast<std::uint16_t>(a * 7 + 3);
}
bool bit_at(std::uint32_t a) {
  // Bits 0, 3, 6, ... are on.
  return a % 3 == 0;
}

std::uint16_t be16(const Bytes& b, std::size_t at) {
  // Big-endian word at byte offset at; b needs at least at + 2 bytes.
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// One request as the master sent it: function, first address and quantity (or written value).
struct Seen {
  std::uint8_t function;
  std::uint16_t address;
  std::uint16_t quantity;
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{fc " << int{s.function} << ", " << s.address << ", " << s.quantity << "}";
}

// The answer a well-behaved device gives from its tables: read data, or the echo of a write.
Bytes normal_reply(const RawRequest& r) {
  // Bytes 1..4 of a request PDU are address and quantity, or for functions 5 and 6 address and
  // value.
  const auto fc = r.pdu[0];
  const auto address = be16(r.pdu, 1);
  const auto quantity = be16(r.pdu, 3);
  switch (fc) {
    case 1:
    case 2: {
      // Byte count is the quantity rounded up to whole bytes: 20 coils take 3.
      Bytes pdu{fc, static_cast<std::uint8_t>((quantity + 7) / 8)};
      pdu.resize(2 + pdu[1], 0);
      for (std::uint32_t i = 0; i < quantity; ++i) {
        // Bit i goes into byte i / 8 at position i % 8, lowest first. Coils 0..7, with 0, 3 and 6
        // on, give 0x49.
        if (bit_at(address + i)) pdu[2 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
      }
      return pdu;
    }
    case 3:
    case 4: {
      // 2 * quantity fits the count byte only up to 127 registers; the requests these tests expect
      // ask for at most 125.
      Bytes pdu{fc, static_cast<std::uint8_t>(2 * quantity)};
      for (std::uint32_t i = 0; i < quantity; ++i) {
        const auto w = word_at(address + i);
        pdu.insert(pdu.end(), {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)});
      }
      return pdu;
    }
    case 5:
    case 6:
      // Single writes are answered by echoing the request PDU.
      return r.pdu;
    default:
      // Any other function, here 15 or 16, gets back its first five bytes: function, address and
      // quantity.
      return Bytes(r.pdu.begin(), r.pdu.begin() + 5);
  }
}

// What a script does with request number `index`: nothing special (answer normally), or its own thing.
enum class Step { Normal, Handled, Stop };
using Twist = std::function<Step(ScriptedPeer&, const RawRequest&, std::size_t index)>;

// A device that answers every request from its tables until the master closes, with `twist` steering faults.
// Every request is noted in `seen`, every request's PDU in `pdus`.
struct Device {
  // The script runs until read_request fails with eof or a reset, which ends it normally; any
  // other error is rethrown so join reports it. Request i is logged before the twist sees it, so
  // seen also holds requests the twist leaves unanswered.
  explicit Device(Twist twist = {})
      : device([this, twist = std::move(twist)](ScriptedPeer& peer) {
          for (std::size_t i = 0;; ++i) {
            RawRequest r;
            try {
              r = peer.read_request();
            } catch (const boost::system::system_error& e) {
              if (e.code() == net::error::eof || e.code() == net::error::connection_reset) return;
              throw;
            }
            {
              std::lock_guard lock(mutex);
              // Writes log their value in the quantity slot, since it too sits at PDU bytes 3 and
              // 4.
              seen.push_back({r.pdu[0], be16(r.pdu, 1), be16(r.pdu, 3)});
              pdus.push_back(r.pdu);
              units.push_back(r.unit_id);
            }
            // Normal sends normal_reply. Handled means the twist answered or chose silence. Stop
            // ends the script, for instance after it closed the connection.
            const auto step = twist ? twist(peer, r, i) : Step::Normal;
            if (step == Step::Stop) return;
            if (step == Step::Normal) peer.reply(r.transaction_id, r.unit_id, normal_reply(r));
          }
        }) {}

  std::uint16_t port() const { return device.port(); }

  std::mutex mutex;
  std::vector<Seen> seen;
  std::vector<Bytes> pdus;
  std::vector<std::uint8_t> units;
  ScriptedDevice device;  // last: its thread starts once the lists exist
};

// Defaults: a uint16 holding register with scale 1, named 't' plus its address.
ModbusTag tag(std::uint16_t address, DataType type = DataType::Uint16, std::string area = "holding",
              double scale = 1.0) {
  return ModbusTag{"t" + std::to_string(address), address, type, scale, std::move(area)};
}

// The value a tag must read from the device's tables.
double expected_value(const ModbusTag& t, Endianness order = Endianness::Big) {
  std::vector<std::uint16_t> words;
  // Only the exact texts coil and discrete read bits. Every other area, input included, reads
  // word_at, as normal_reply serves functions 3 and 4 from the same table.
  const bool bits = t.register_area == "coil" || t.register_area == "discrete";
  for (std::uint32_t i = 0; i < register_width(t.type); ++i) {
    // bit_at widened to 0 or 1 per address.
    words.push_back(bits ? std::uint16_t{bit_at(t.address + i)} : word_at(t.address + i));
  }
  // Decoded in the given order, then scaled, as the client's value must be.
  return registers_to_f64(words, t.type, order) * t.scale;
}

// What one read answered: the values and the causes of the tags it could not read, or the read's failure.
struct ReadOutcome {
  TagReadings readings;
  std::optional<ModbusError> failure;
};

net::awaitable<ReadOutcome> read_once(ModbusClient& client, std::vector<ModbusTag> tags) {
  auto read = co_await modbus_client_read_tags(client, tags);
  // An outright failure is returned as data, so tests can check its text and kind.
  if (!read) co_return ReadOutcome{{}, std::move(read.error())};
  co_return ReadOutcome{std::move(*read), std::nullopt};
}

// The values, and a cause of one line beside exactly the tags that read NaN.
void expect_values(const TagReadings& got, const std::vector<double>& want) {
  ASSERT_EQ(got.values.size(), want.size());
  std::vector<std::size_t> nan_at;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("tag " + std::to_string(i));
    // Even a tag without a value must hold a Float64, with NaN in it.
    EXPECT_EQ(got.values[i].kind(), TagValue::Kind::Float64);
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got.values[i].as_f64())) << got.values[i].as_f64();
      nan_at.push_back(i);
    } else {
      EXPECT_EQ(got.values[i].as_f64(), want[i]);
    }
  }
  std::vector<std::size_t> with_cause;
  for (const auto& u : got.unread) {
    with_cause.push_back(u.index);
    // Each cause must be non-empty, one line, and at most 200 characters.
    EXPECT_FALSE(u.cause.empty());
    EXPECT_LE(u.cause.size(), 200u) << u.cause;
    EXPECT_EQ(u.cause.find('\n'), std::string::npos) << u.cause;
  }
  // Vector equality also requires unread to list its indices in ascending order.
  EXPECT_EQ(with_cause, nan_at) << "a cause beside each tag without a value, and only there";
}

void expect_values(const ReadOutcome& got, const std::vector<double>& want) {
  // The streamed text is built only on failure, when failure is engaged, so display() is never
  // called on an empty optional.
  ASSERT_FALSE(got.failure.has_value()) << got.failure->display();
  expect_values(got.readings, want);
}

// The cause beside tag `index`, or "" when it was read.
std::string cause_of(const TagReadings& readings, std::size_t index) {
  for (const auto& u : readings.unread) {
    if (u.index == index) return u.cause;
  }
  return "";
}

// Keeps traffic order; used to count or pair the TX and RX entries.
std::vector<TrafficEntry> of_direction(const std::vector<TrafficEntry>& traffic, const std::string& direction) {
  std::vector<TrafficEntry> out;
  for (const auto& e : traffic) {
    if (e.direction == direction) out.push_back(e);
  }
  return out;
}

}  // namespace

TEST(ModbusClientRead, GroupsTagsIntoBlocksAndDecodesEachFromItsOwnWords) {
  struct Case {
    const char* what;
    std::vector<ModbusTag> tags;
    std::vector<Seen> requests;
  };
  // Each case lists the requests the device must see as {function, address, quantity}. Adjacent
  // tags merge into one read, and a gap of one register or a change of area starts a new one.
  // Blocks go out in the order their first tag is listed. An area text other than exactly coil,
  // discrete or input, such as Coil, reads holding registers.
  const Case cases[] = {
      {"empty list", {}, {}},
      {"contiguous uint16, float32, uint16", {tag(100), tag(101, DataType::Float32), tag(103)}, {{3, 100, 4}}},
      {"a gap of one register", {tag(100), tag(102)}, {{3, 100, 1}, {3, 102, 1}}},
      {"two tags at one address", {tag(7, DataType::Int32), tag(7, DataType::Int32, "holding", 0.5)}, {{3, 7, 2}}},
      {"a tag below the block's start",
       {tag(3000, DataType::Float32), tag(100, DataType::Float32)},
       {{3, 3000, 2}, {3, 100, 2}}},
      {"coil then holding at the next address", {tag(5, DataType::Uint16, "coil"), tag(6)}, {{1, 5, 1}, {3, 6, 1}}},
      {"area names: case matters, input and discrete",
       {tag(1, DataType::Uint16, "Coil"), tag(2, DataType::Uint16, "input"), tag(3, DataType::Uint16, "discrete")},
       {{3, 1, 1}, {4, 2, 1}, {2, 3, 1}}},
      {"float64 over int16 inside it", {tag(10, DataType::Float64), tag(11, DataType::Int16)}, {{3, 10, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device device;
    // Traffic is recorded so each request can be paired with its TX and RX entries.
    auto session = run_client(device.port(), {.record = true}, read_once, c.tags);
    // join first: it stops the script, so seen can be read without the lock.
    EXPECT_EQ(device.device.join(), "");
    EXPECT_EQ(device.seen, c.requests);
    std::vector<double> want;
    // Expected values come from the formula tables, not from any reply.
    for (const auto& t : c.tags) want.push_back(expected_value(t));
    expect_values(session.result, want);

    // One TX "count=n" before each request, one RX after each reply, in that order.
    ASSERT_EQ(session.traffic.size(), 2 * c.requests.size());
    for (std::size_t k = 0; k < c.requests.size(); ++k) {
      const auto& tx = session.traffic[2 * k];
      const auto& rx = session.traffic[2 * k + 1];
      EXPECT_EQ(tx.direction, "TX");
      EXPECT_EQ(tx.function_code, c.requests[k].function);
      EXPECT_EQ(tx.address, c.requests[k].address);
      EXPECT_EQ(tx.data, "count=" + std::to_string(c.requests[k].quantity));
      // length holds the quantity in both directions.
      EXPECT_EQ(tx.length, c.requests[k].quantity);
      EXPECT_EQ(rx.direction, "RX");
      EXPECT_EQ(rx.function_code, c.requests[k].function);
      EXPECT_EQ(rx.address, c.requests[k].address);
      EXPECT_EQ(rx.length, c.requests[k].quantity);
      EXPECT_GT(tx.timestamp, 1'600'000'000'000u);
    }
  }
}

TEST(ModbusClientRead, RecordsCappedBitAndRegisterListTexts) {
  std::vector<ModbusTag> tags;
  // 20 coils, 36 holding registers and one discrete input make three blocks.
  for (std::uint16_t a = 0; a < 20; ++a) tags.push_back(tag(a, DataType::Uint16, "coil"));
  for (std::uint16_t a = 0; a < 36; ++a) tags.push_back(tag(a));
  tags.push_back(tag(500, DataType::Uint16, "discrete"));
  Device device;
  auto session = run_client(device.port(), {.record = true}, read_once, tags);
  EXPECT_EQ(device.device.join(), "");
  const auto rx = of_direction(session.traffic, "RX");
  ASSERT_EQ(rx.size(), 3u);
  // Coils 0..15: on where the address is a multiple of 3.
  EXPECT_EQ(rx[0].data, "[1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1]");
  // The data list is cut at 16 bits, while length keeps all 20.
  EXPECT_EQ(rx[0].length, 20);
  // Registers 0..7 in hex, with word_at giving 3, 10, 17, ...; the list stops at 8 of the 36.
  EXPECT_EQ(rx[1].data, R"(["0x0003", "0x000A", "0x0011", "0x0018", "0x001F", "0x0026", "0x002D", "0x0034"])");
  EXPECT_EQ(rx[1].length, 36);
  // Discrete input 500 is off, since 500 % 3 is 2.
  EXPECT_EQ(rx[2].data, "[0]");
  EXPECT_EQ(rx[2].length, 1);
}

// nan_at lists the tag indices expected without a value; twist, empty by default, steers the
// device.
struct SplitCase {
  const char* what;
  std::vector<ModbusTag> tags;
  std::vector<Seen> requests;
  std::vector<std::size_t> nan_at;
  Twist twist;
};

// Runs one case and checks three things. The device must see the listed requests, values must be
// NaN exactly where nan_at says, and there must be one TX record per request with that request's
// address and count.
void check_split(const SplitCase& c) {
  SCOPED_TRACE(c.what);
  Device device(c.twist);
  auto session = run_client(device.port(), {.record = true}, read_once, c.tags);
  EXPECT_EQ(device.device.join(), "");
  EXPECT_EQ(device.seen, c.requests);
  std::vector<double> want;
  for (const auto& t : c.tags) want.push_back(expected_value(t));
  // Tags of a refused request are expected as NaN instead of their table value.
  for (auto k : c.nan_at) want[k] = not_a_number;
  expect_values(session.result, want);
  const auto tx = of_direction(session.traffic, "TX");
  ASSERT_EQ(tx.size(), c.requests.size());
  for (std::size_t k = 0; k < tx.size(); ++k) {
    EXPECT_EQ(tx[k].address, c.requests[k].address);
    EXPECT_EQ(tx[k].data, "count=" + std::to_string(c.requests[k].quantity));
  }
}

TEST(ModbusClientRead, SplitsBlocksBeyondOneRequestOnlyBetweenTags) {
  std::vector<ModbusTag> registers_130;
  // 130 registers: the first request takes the 125 maximum, the second the other 5.
  for (std::uint16_t a = 0; a < 130; ++a) registers_130.push_back(tag(a));
  // uint16 at 0..123, a float32 at 124 (words 124, 125), uint16 at 126..248, a float64 at 249 (words 249..252):
  // the cuts fall before the float32 and before the float64, never through them.
  std::vector<ModbusTag> straddling;
  for (std::uint16_t a = 0; a < 124; ++a) straddling.push_back(tag(a));
  straddling.push_back(tag(124, DataType::Float32));
  for (std::uint16_t a = 126; a < 249; ++a) straddling.push_back(tag(a));
  straddling.push_back(tag(249, DataType::Float64));
  std::vector<std::size_t> second_part;  // the float32 and the uint16 after it: words 124..248
  // Tag indices 124..247: the float32 is tag 124, and the uint16 at 126..248 are tags 125..247.
  for (std::size_t k = 124; k < 248; ++k) second_part.push_back(k);
  // float64 tags every 2 registers overlap their neighbours: no cut between tags exists, so the second request
  // starts at the first tag the first one could not hold, and the two share registers.
  std::vector<ModbusTag> chained;
  // The first request, 0..123, ends with the tag at 120. The tag at 122 needs word 125, so the
  // second request starts at 122 and runs to 133, where the tag at 130 ends.
  for (std::uint16_t a = 0; a <= 130; a += 2) chained.push_back(tag(a, DataType::Float64));
  std::vector<ModbusTag> coils_2001;
  // 2001 coils: a request holds at most 2000, so coil 2000 goes alone.
  for (std::uint16_t a = 0; a <= 2000; ++a) coils_2001.push_back(tag(a, DataType::Uint16, "coil"));
  // Out of address order inside one block: the float32 at 1 and the int32 at 0, listed after the float32 at 124,
  // are read by the first request, the float32 at 124 by the second.
  std::vector<ModbusTag> unordered_block;
  for (std::uint16_t a = 0; a < 124; ++a) unordered_block.push_back(tag(a));
  unordered_block.push_back(tag(124, DataType::Float32));
  unordered_block.push_back(tag(1, DataType::Float32));
  unordered_block.push_back(tag(0, DataType::Int32));
  // Refuses only the second request, with the function's exception form and code 02.
  const auto fail_second = [](ScriptedPeer& p, const RawRequest& r, std::size_t i) {
    if (i != 1) return Step::Normal;
    p.reply(r.transaction_id, r.unit_id, {static_cast<std::uint8_t>(r.pdu[0] | 0x80), 0x02});
    return Step::Handled;
  };
  // In the straddling cases the first request stops at 124 words so the float32 at 124 stays
  // whole. The second holds 124..248, 125 words, and the float64 at 249 gets its own. A refused
  // request leaves only its own tags NaN.
  const SplitCase cases[] = {
      {"130 registers", registers_130, {{3, 0, 125}, {3, 125, 5}}, {}, {}},
      {"a float32 and a float64 where the cut would fall", straddling, {{3, 0, 124}, {3, 124, 125}, {3, 249, 4}}, {}, {}},
      {"overlapping float64s", chained, {{3, 0, 124}, {3, 122, 12}}, {}, {}},
      {"tags out of address order", unordered_block, {{3, 0, 124}, {3, 124, 2}}, {}, {}},
      {"2001 coils", coils_2001, {{1, 0, 2000}, {1, 2000, 1}}, {}, {}},
      {"second request refused: only its tags are NaN, the third still goes",
       straddling,
       {{3, 0, 124}, {3, 124, 125}, {3, 249, 4}},
       second_part,
       fail_second},
  };
  for (const auto& c : cases) check_split(c);
}

// A mend that stays: with 16-bit block arithmetic the end of a block at 65535 wrapped round to a small address,
// and the tag at the last address read NaN although the device holds it.
TEST(ModbusClientRead, ATagAtTheLastAddressIsReadNotNaN) {
  // A float32 at 65535 would need register 65536, so it gets no request and reads NaN, while the
  // uint16 at the same address is read with quantity 1. Likewise a float64 at 65534 reads NaN, but
  // the uint16 at 65535 is still read, in a request of 2.
  const SplitCase cases[] = {
      {"a uint16 at 65535 is read; a float32 there reaches past the table",
       {tag(65535), tag(65535, DataType::Float32)},
       {{3, 65535, 1}},
       {1},
       {}},
      {"a uint16 at 65535 is read after a float64 at 65534 that reaches past it",
       {tag(65534, DataType::Float64), tag(65535)},
       {{3, 65534, 2}},
       {0},
       {}},
      {"a coil at 65535", {tag(65535, DataType::Uint16, "coil")}, {{1, 65535, 1}}, {}, {}},
  };
  for (const auto& c : cases) check_split(c);
}

// A device whose registers all change between two requests: every wide tag must come from one reply. Wherever a
// cut through a tag would fall, its words would mix two moments of the device into a value it never held.
TEST(ModbusClientRead, AValueThatChangesBetweenRequestsIsNeverTorn) {
  // Version v of the table: register a holds word_at(a) + v × 0x1111, so every word differs between versions.
  const auto versioned = [](std::uint32_t a, std::size_t v) {
    return static_cast<std::uint16_t>(word_at(a) + v * 0x1111);
  };
  struct Case {
    const char* what;
    std::uint16_t at;
    DataType type;
  };
  // Wide tags placed where a fixed cut at 125 registers would split them.
  const Case cases[] = {
      {"float32 over registers 124 and 125", 124, DataType::Float32},
      {"int32 over registers 124 and 125", 124, DataType::Int32},
      {"float64 over 122..125", 122, DataType::Float64},
      {"float64 over 123..126", 123, DataType::Float64},
      {"float64 over 124..127", 124, DataType::Float64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Width in registers: 2 for float32 and int32, 4 for float64.
    const std::uint16_t width = register_width(c.type);
    std::vector<ModbusTag> tags;
    for (std::uint16_t a = 0; a < c.at; ++a) tags.push_back(tag(a));
    tags.push_back(tag(c.at, c.type));
    // uint16 tags resume after the wide tag and run to 259, so the list needs at least two
    // requests.
    for (std::uint32_t a = c.at + width; a < 260; ++a) tags.push_back(tag(static_cast<std::uint16_t>(a)));
    // Answers request i from version i of the table, so a value built from two replies matches no
    // single version.
    Device device([&versioned](ScriptedPeer& p, const RawRequest& r, std::size_t i) {
      const auto address = be16(r.pdu, 1);
      const auto quantity = be16(r.pdu, 3);
      Bytes pdu{0x03, static_cast<std::uint8_t>(2 * quantity)};
      for (std::uint32_t k = 0; k < quantity; ++k) {
        const auto w = versioned(address + k, i);
        pdu.insert(pdu.end(), {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)});
      }
      p.reply(r.transaction_id, r.unit_id, pdu);
      return Step::Handled;
    });
    auto session = run_client(device.port(), {}, read_once, tags);
    EXPECT_EQ(device.device.join(), "");
    ASSERT_GE(device.seen.size(), 2u);
    // The tags below c.at are one per address, so the wide tag's index equals its address.
    const double got = session.result.readings.values.at(c.at).as_f64();
    bool whole = false;
    for (std::size_t v = 0; v < device.seen.size(); ++v) {
      std::vector<std::uint16_t> words;
      for (std::uint32_t k = 0; k < width; ++k) words.push_back(versioned(c.at + k, v));
      const double one_moment = registers_to_f64(words, c.type, Endianness::Big);
      // Bit patterns are compared, so a NaN result still matches the version it came from, where
      // == would not.
      whole = whole || std::memcmp(&got, &one_moment, sizeof got) == 0;
    }
    EXPECT_TRUE(whole) << "torn value " << got;
  }
}

namespace {

struct TimedRead {
  ReadOutcome read;
  std::chrono::steady_clock::duration took{};
};

// Times the whole read, waits included, on the steady clock.
net::awaitable<TimedRead> timed_read(ModbusClient& client, std::vector<ModbusTag> tags) {
  const auto t0 = std::chrono::steady_clock::now();
  auto read = co_await read_once(client, std::move(tags));
  co_return TimedRead{std::move(read), std::chrono::steady_clock::now() - t0};
}

// Uint16 holding tags at 0..count-1, all in one block.
std::vector<ModbusTag> registers_from_0(std::uint16_t count) {
  std::vector<ModbusTag> tags;
  for (std::uint16_t a = 0; a < count; ++a) tags.push_back(tag(a));
  return tags;
}

}  // namespace

// 1000 registers go out as 8 requests of one block, under the block's one deadline: a device that stops answering
// holds the read up once, not once per request, and after a timeout or a lost connection the block's remaining
// requests are not sent.
TEST(ModbusClientRead, TheRequestsOfOneBlockShareItsDeadline) {
  const auto limit = 1000ms;
  // 1000 registers from 0 make one block sent as eight requests of 125.
  const auto tags = registers_from_0(1000);
  struct Case {
    const char* what;
    Twist twist;
    std::size_t requests_sent;
    std::size_t answered;     // leading registers that read values; the rest are NaN
    std::string failure;      // the read's failure when nothing could be read
  };
  // A silent device holds the read for one deadline after one request. With 400 ms per reply,
  // replies land at about 400 and 800 ms; the third would come at 1200 ms, past the 1000 ms
  // deadline, so 250 registers read and no fourth request goes out. A close at the second request
  // fails the whole read though 125 registers were read. An exception leaves only its own 125
  // registers NaN while all eight requests go out.
  const Case cases[] = {
      {"silent device", [](ScriptedPeer&, const RawRequest&, std::size_t) { return Step::Handled; }, 1, 0,
       "Timeout: no reply within 1 s (holding registers 0..124)"},
      {"every reply after 40 % of the deadline: the third meets it",
       [](ScriptedPeer& p, const RawRequest& r, std::size_t) {
         p.sleep(400ms);
         p.reply(r.transaction_id, r.unit_id, normal_reply(r));
         return Step::Handled;
       },
       3, 250, ""},
      {"connection closed at the second request",
       [](ScriptedPeer& p, const RawRequest&, std::size_t i) {
         if (i == 0) return Step::Normal;
         p.close();
         return Step::Stop;
       },
       2, 125, "Connection lost: connection closed by peer"},
      {"an exception does not end the block",
       [](ScriptedPeer& p, const RawRequest& r, std::size_t i) {
         if (i != 0) return Step::Normal;
         p.reply(r.transaction_id, r.unit_id, {0x83, 0x04});
         return Step::Handled;
       },
       8, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device device(c.twist);
    auto session = run_client(device.port(), {.timeout = limit, .record = true}, timed_read, tags);
    EXPECT_EQ(device.device.join(), "");
    EXPECT_EQ(of_direction(session.traffic, "TX").size(), c.requests_sent);
    // One deadline for the block plus 500 ms of slack; a deadline per request would take far
    // longer in the slow cases.
    EXPECT_LT(session.result.took, limit + 500ms);
    if (!c.failure.empty()) {
      ASSERT_TRUE(session.result.read.failure.has_value());
      EXPECT_EQ(session.result.read.failure->display(), c.failure);
      continue;
    }
    std::vector<double> want;
    for (std::size_t k = 0; k < tags.size(); ++k) want.push_back(k < c.answered ? expected_value(tags[k]) : not_a_number);
    // When all eight requests went out, only the first request's registers stay NaN.
    if (c.requests_sent == 8) {
      for (std::size_t k = 125; k < tags.size(); ++k) want[k] = expected_value(tags[k]);
    }
    expect_values(session.result.read, want);
  }
}

TEST(ModbusClientRead, AThousandRegisterBlockAgainstASilentDeviceEndsInAboutFiveSeconds) {
  Device device([](ScriptedPeer&, const RawRequest&, std::size_t) { return Step::Handled; });
  auto session = run_client(device.port(), {}, timed_read, registers_from_0(1000));
  EXPECT_EQ(device.device.join(), "");
  // One request only: the block stops after its first timeout.
  EXPECT_EQ(device.seen.size(), 1u);
  EXPECT_GE(session.result.took, REQUEST_TIMEOUT);
  EXPECT_LT(session.result.took, REQUEST_TIMEOUT + 5s);  // one deadline per request took 8 x 5 s
  ASSERT_TRUE(session.result.read.failure.has_value());
  EXPECT_EQ(session.result.read.failure->display(), "Timeout: no reply within 5 s (holding registers 0..124)");
}

// Blocks: [0] holding, [10, 11 float32] holding, [20] holding. The middle block meets the fault; the first is read
// whatever happens, so the read succeeds and says beside each tag without a value why it has none.
TEST(ModbusClientRead, AFailedBlockReadsNaNWithItsCauseAndLeavesTheOthersAlone) {
  // Blocks: register 0; registers 10..12 for the uint16 at 10 and the float32 at 11; register 20.
  const std::vector<ModbusTag> tags{tag(0), tag(10), tag(11, DataType::Float32), tag(20)};
  struct Case {
    const char* what;
    Twist twist;
    std::vector<std::string> causes;  // per tag: "" where it was read
    std::size_t tx_records;
    std::size_t rx_records;
    std::vector<std::string> why;  // the diagnostics, in order
  };
  // Applies f to request index 1, the middle block, and answers the others normally.
  const auto on_second = [](std::function<Step(ScriptedPeer&, const RawRequest&)> f) -> Twist {
    return [f](ScriptedPeer& p, const RawRequest& r, std::size_t i) { return i == 1 ? f(p, r) : Step::Normal; };
  };
  const std::string not_read = "Not read: the device did not answer an earlier request";
  // Exception, short and wrong-unit replies leave the stream in step, so the last block is still
  // read. A timeout, whether from silence or from a reply with an old transaction id, stops the
  // read there, and the last tag gets not_read. A refused block gets a TX record but no RX record;
  // a short reply gets both.
  const Case cases[] = {
      {"exception 2",
       on_second([](ScriptedPeer& p, const RawRequest& r) {
         p.reply(r.transaction_id, r.unit_id, {0x83, 0x02});
         return Step::Handled;
       }),
       {"", "IllegalDataAddress", "IllegalDataAddress", ""},
       3,
       2,
       {"Read of holding registers 10..12 failed: device exception IllegalDataAddress"}},
      {"exception 12, a code without a name",
       on_second([](ScriptedPeer& p, const RawRequest& r) {
         p.reply(r.transaction_id, r.unit_id, {0x83, 12});
         return Step::Handled;
       }),
       {"", "Custom(12)", "Custom(12)", ""},
       3,
       2,
       {"Read of holding registers 10..12 failed: device exception Custom(12)"}},
      {"short reply: the float32's second register is missing",
       on_second([](ScriptedPeer& p, const RawRequest& r) {
         // Words for registers 10 and 11; register 12 is left out, so the uint16 at 10 reads and
         // the float32 at 11 does not.
         const auto w10 = word_at(10);
         const auto w11 = word_at(11);
         p.reply(r.transaction_id, r.unit_id,
                 {0x03, 4, static_cast<std::uint8_t>(w10 >> 8), static_cast<std::uint8_t>(w10),
                  static_cast<std::uint8_t>(w11 >> 8), static_cast<std::uint8_t>(w11)});
         return Step::Handled;
       }),
       {"", "", "Short reply: the reply holds 2 of 3 values", ""},
       3,
       3,
       {"Read of holding registers 10..12 failed: the reply holds 2 of 3 values"}},
      {"a reply from another unit: the stream is still in step, the last block is read",
       on_second([](ScriptedPeer& p, const RawRequest& r) {
         p.reply(r.transaction_id, static_cast<std::uint8_t>(r.unit_id + 1), normal_reply(r));
         return Step::Handled;
       }),
       {"", "Read failed: unit id mismatch", "Read failed: unit id mismatch", ""},
       3,
       2,
       {"Read of holding registers 10..12 failed: unit id mismatch"}},
      {"no reply in time: the last block is not asked for",
       on_second([](ScriptedPeer&, const RawRequest&) { return Step::Handled; }),
       {"", "Timeout: no reply within 300 ms", "Timeout: no reply within 300 ms", not_read},
       2,
       1,
       {"Read of holding registers 10..12 failed: no reply in time"}},
      {"a reply with the transaction id of an earlier request only",
       on_second([](ScriptedPeer& p, const RawRequest& r) {
         // Carries the id of the first request, already answered, so the client keeps waiting for
         // its own reply until the deadline.
         p.reply(static_cast<std::uint16_t>(r.transaction_id - 1), r.unit_id, normal_reply(r));
         return Step::Handled;
       }),
       {"", "Timeout: no reply within 300 ms", "Timeout: no reply within 300 ms", not_read},
       2,
       1,
       {"Read of holding registers 10..12 failed: no reply in time"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device device(c.twist);
    DiagnosticLog log;
    auto session = run_client(device.port(), {.timeout = 300ms, .record = true}, read_once, tags);
    const auto events = log.events();
    // Count and order of events must match why exactly; each event is an Error on the client's
    // diagnostic target.
    ASSERT_EQ(events.size(), c.why.size());
    for (std::size_t k = 0; k < events.size(); ++k) {
      EXPECT_EQ(events[k].level, DiagnosticLevel::Error);
      EXPECT_EQ(events[k].target, client_diagnostic_target);
      EXPECT_EQ(events[k].message, c.why[k]);
    }
    EXPECT_EQ(device.device.join(), "");
    std::vector<double> want;
    for (std::size_t k = 0; k < tags.size(); ++k) {
      // Tags with a cause expect NaN, the others their table value.
      want.push_back(c.causes[k].empty() ? expected_value(tags[k]) : not_a_number);
    }
    expect_values(session.result, want);
    for (std::size_t k = 0; k < tags.size(); ++k) EXPECT_EQ(cause_of(session.result.readings, k), c.causes[k]);
    EXPECT_EQ(of_direction(session.traffic, "TX").size(), c.tx_records);
    EXPECT_EQ(of_direction(session.traffic, "RX").size(), c.rx_records);
  }
}

// A read of which not one tag could be read fails with the first block's cause, where it happened; a connection
// that fails under any request fails the read whatever was read before, and nothing more goes out on it.
TEST(ModbusClientRead, FailsWhenNothingWasReadOrTheConnectionIsLost) {
  const std::vector<ModbusTag> tags{tag(0), tag(10), tag(11, DataType::Float32), tag(20)};
  const auto always = [](std::function<Step(ScriptedPeer&, const RawRequest&)> f) -> Twist {
    return [f](ScriptedPeer& p, const RawRequest& r, std::size_t) { return f(p, r); };
  };
  const auto on = [](std::size_t n, std::function<Step(ScriptedPeer&, const RawRequest&)> f) -> Twist {
    return [n, f](ScriptedPeer& p, const RawRequest& r, std::size_t i) { return i == n ? f(p, r) : Step::Normal; };
  };
  const auto refuse = [](ScriptedPeer& p, const RawRequest& r) {
    p.reply(r.transaction_id, r.unit_id, {0x83, 0x02});
    return Step::Handled;
  };
  struct Case {
    const char* what;
    Twist twist;
    std::size_t requests;
    std::string failure;
    ModbusError::Kind kind;
  };
  // The failure text names the first block, holding register 0, even when a later block timed out.
  // A lost connection fails the read whichever block it hits, even after a good first block, and
  // no request follows it.
  const Case cases[] = {
      {"every block refused with exception 2", always(refuse), 3,
       "Read failed: device exception IllegalDataAddress (holding registers 0)", ModbusError::Kind::ReadFailed},
      {"a silent device: one deadline, not one per block",
       always([](ScriptedPeer&, const RawRequest&) { return Step::Handled; }), 1,
       "Timeout: no reply within 300 ms (holding registers 0)", ModbusError::Kind::Timeout},
      {"the first block refused, then no reply in time",
       [refuse](ScriptedPeer& p, const RawRequest& r, std::size_t i) {
         return i == 0 ? refuse(p, r) : Step::Handled;
       },
       2, "Read failed: device exception IllegalDataAddress (holding registers 0)", ModbusError::Kind::ReadFailed},
      {"the device closes the connection after the first block",
       on(1,
          [](ScriptedPeer& p, const RawRequest&) {
            p.close();
            return Step::Stop;
          }),
       2, "Connection lost: connection closed by peer", ModbusError::Kind::ConnectionLost},
      {"the device resets the connection at the first block",
       on(0,
          [](ScriptedPeer& p, const RawRequest&) {
            p.reset();
            return Step::Stop;
          }),
       1, "Connection lost: Connection reset by peer", ModbusError::Kind::ConnectionLost},
      {"the device closes the connection in the middle of the last reply",
       on(2,
          [](ScriptedPeer& p, const RawRequest& r) {
            // Header length 5, but only the unit id and the function code arrive before the close.
            p.send_raw({static_cast<std::uint8_t>(r.transaction_id >> 8), static_cast<std::uint8_t>(r.transaction_id),
                        0, 0, 0, 5, r.unit_id, 0x03});
            p.close();
            return Step::Stop;
          }),
       3, "Connection lost: connection closed by peer", ModbusError::Kind::ConnectionLost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device device(c.twist);
    auto session = run_client(device.port(), {.timeout = 300ms}, read_once, tags);
    EXPECT_EQ(device.device.join(), "");
    // Requests seen by the device, showing nothing went out after a loss or a timeout.
    EXPECT_EQ(device.seen.size(), c.requests);
    ASSERT_TRUE(session.result.failure.has_value());
    EXPECT_EQ(session.result.failure->display(), c.failure);
    EXPECT_EQ(session.result.failure->kind(), c.kind);
  }
}

// Causes the reply carries without any device fault: a tag that reaches past the last address.
TEST(ModbusClientRead, ATagPastTheLastAddressSaysSo) {
  Device device;
  // The uint16 at 65535 reads; the float32 there would need register 65536, so it reads NaN with
  // its own cause.
  auto session = run_client(device.port(), {}, read_once, std::vector<ModbusTag>{tag(65535), tag(65535, DataType::Float32)});
  EXPECT_EQ(device.device.join(), "");
  expect_values(session.result, {expected_value(tag(65535)), not_a_number});
  EXPECT_EQ(cause_of(session.result.readings, 1), "Not read: the tag reaches past address 65535");

  Device alone;
  // On its own the float64 leaves nothing readable, so the read fails, and its cause becomes the
  // failure text with the block's range.
  auto only = run_client(alone.port(), {}, read_once, std::vector<ModbusTag>{tag(65534, DataType::Float64)});
  EXPECT_EQ(alone.device.join(), "");
  ASSERT_TRUE(only.result.failure.has_value());
  EXPECT_EQ(only.result.failure->display(),
            "Read failed: the tag reaches past address 65535 (holding registers 65534..65535)");
}

namespace {

Bytes frame_bytes(std::uint16_t transaction_id, std::uint8_t unit_id, const Bytes& pdu) {
  // Length counts the unit id plus the PDU: a 4-byte PDU gives 5.
  const auto length = pdu.size() + 1;
  Bytes out{static_cast<std::uint8_t>(transaction_id >> 8), static_cast<std::uint8_t>(transaction_id), 0, 0,
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), unit_id};
  out.insert(out.end(), pdu.begin(), pdu.end());
  return out;
}

// Two reads of the same tags, the second once the device has sent what it sends between them (`between`); their
// values and causes one after the other.
net::awaitable<ReadOutcome> read_pause_read(ModbusClient& client, std::vector<ModbusTag> tags,
                                            std::shared_future<void> between) {
  auto first = co_await read_once(client, tags);
  // Blocks this coroutine until the device has sent its unasked bytes, or throws after 10 s.
  if (between.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the device sent nothing");
  auto again = co_await read_once(client, tags);
  // Keeps the first failure; the second's is taken only if the first read succeeded.
  if (!first.failure) first.failure = again.failure;
  // Shifts the second read's indices past the first's values so they point into the joined list.
  for (auto& u : again.readings.unread) u.index += first.readings.values.size();
  first.readings.values.insert(first.readings.values.end(), again.readings.values.begin(), again.readings.values.end());
  first.readings.unread.insert(first.readings.unread.end(), again.readings.unread.begin(), again.readings.unread.end());
  co_return first;
}

}  // namespace

// A device that sends a frame of its own accord, carrying the transaction id the next request will have: the
// next request must wait for its own reply, not take the frame that was there before it went out.
TEST(ModbusClientRead, AFrameReceivedBeforeTheRequestWasSentIsNeverItsReply) {
  // A function 3 reply whose one word differs from word_at(1), which is 10, so taking it as a
  // reply would show in the values.
  const Bytes wrong_words{0x03, 0x02, 0xDE, 0xAD};
  // Each device keeps its word in `sent` once the frame meant to come before the second request is on its way.
  using Sent = std::shared_ptr<std::promise<void>>;
  struct Case {
    const char* what;
    std::function<Step(ScriptedPeer&, const RawRequest&, std::size_t, const Sent&)> twist;
  };
  // The stale frame carries the first request's transaction id plus one, the id the second request
  // will use. It is sent in one write with the first reply, or as a separate frame after it. In
  // the last case its 7-byte header follows the first reply and its body comes only once the
  // second request has arrived.
  const Case cases[] = {
      {"right behind the first reply, in the same segment",
       [&](ScriptedPeer& p, const RawRequest& r, std::size_t i, const Sent& sent) {
         if (i != 0) return Step::Normal;
         auto both = frame_bytes(r.transaction_id, r.unit_id, normal_reply(r));
         const auto extra = frame_bytes(static_cast<std::uint16_t>(r.transaction_id + 1), r.unit_id, wrong_words);
         both.insert(both.end(), extra.begin(), extra.end());
         p.send_raw(both);
         sent->set_value();
         return Step::Handled;
       }},
      {"alone, while the master is idle",
       [&](ScriptedPeer& p, const RawRequest& r, std::size_t i, const Sent& sent) {
         if (i != 0) return Step::Normal;
         p.reply(r.transaction_id, r.unit_id, normal_reply(r));
         p.reply(static_cast<std::uint16_t>(r.transaction_id + 1), r.unit_id, wrong_words);
         sent->set_value();
         return Step::Handled;
       }},
      {"its header before the request, its body after",
       [&, body = std::make_shared<Bytes>()](ScriptedPeer& p, const RawRequest& r, std::size_t i, const Sent& sent) {
         if (i == 0) {
           auto extra = frame_bytes(static_cast<std::uint16_t>(r.transaction_id + 1), r.unit_id, wrong_words);
           auto head = frame_bytes(r.transaction_id, r.unit_id, normal_reply(r));
           // The first 7 bytes of extra are its header; the rest waits in body.
           head.insert(head.end(), extra.begin(), extra.begin() + 7);
           body->assign(extra.begin() + 7, extra.end());
           p.send_raw(head);
           sent->set_value();
           return Step::Handled;
         }
         // Completes the stale frame now, ahead of the real reply to the second request.
         p.send_raw(*body);
         p.reply(r.transaction_id, r.unit_id, normal_reply(r));
         return Step::Handled;
       }},
  };
  const std::vector<ModbusTag> tags{tag(1)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh promise per case, since set_value succeeds only once.
    auto sent = std::make_shared<std::promise<void>>();
    std::shared_future<void> between = sent->get_future().share();
    // sent is shared into the device, and c is captured by reference; join runs before the
    // iteration ends.
    Device device([&c, sent](ScriptedPeer& p, const RawRequest& r, std::size_t i) { return c.twist(p, r, i, sent); });
    // read_pause_read waits on between until the device has set the promise.
    auto session = run_client(device.port(), {.timeout = 2s}, read_pause_read, tags, between);
    EXPECT_EQ(device.device.join(), "");
    EXPECT_EQ(device.seen.size(), 2u);
    // Both reads must give word_at(1); the stale frame's word must not appear.
    expect_values(session.result, {expected_value(tags[0]), expected_value(tags[0])});
  }
}

namespace {

struct WriteRun {
  Expected<Unit, ModbusError> result = Unit{};
  std::chrono::steady_clock::duration took{};
};

// Times one write, waits included.
net::awaitable<WriteRun> write_once(ModbusClient& client, ModbusTag tag, TagValue value) {
  const auto t0 = std::chrono::steady_clock::now();
  auto result = co_await modbus_client_write_tag(client, tag, value);
  co_return WriteRun{std::move(result), std::chrono::steady_clock::now() - t0};
}

}  // namespace

TEST(ModbusClientWrite, SendsTheFunctionAndWordsOfTheTagAndRecordsThem) {
  struct Case {
    const char* what;
    ModbusTag tag;
    TagValue value;
    Endianness order;
    Bytes pdu;
    std::string data;
    std::uint16_t length;
  };
  const Case cases[] = {
      {"coil 0 is off",
       tag(9, DataType::Uint16, "coil"),
       TagValue::float64(0),
       Endianness::Big,
       {0x05, 0, 9, 0x00, 0x00},
       "coil=OFF",
       1},
      {"coil -0 is off",
       tag(9, DataType::Uint16, "coil"),
       TagValue::float64(-0.0),
       Endianness::Big,
       {0x05, 0, 9, 0x00, 0x00},
       "coil=OFF",
       1},
      {"coil 2.5 is on",
       tag(9, DataType::Uint16, "coil"),
       TagValue::float64(2.5),
       Endianness::Big,
       {0x05, 0, 9, 0xFF, 0x00},
       "coil=ON",
       1},
      {"coil NaN is on",
       tag(9, DataType::Uint16, "coil"),
       TagValue::float64(not_a_number),
       Endianness::Big,
       {0x05, 0, 9, 0xFF, 0x00},
       "coil=ON",
       1},
      {"uint16 123", tag(300), TagValue::float64(123), Endianness::Big, {0x06, 0x01, 0x2C, 0x00, 0x7B}, "0x007B", 1},
      {"int16 -2 from an Int16 value, scale not applied",
       tag(1, DataType::Int16, "holding", 10.0),
       TagValue::int16(-2),
       Endianness::Little,
       {0x06, 0, 1, 0xFF, 0xFE},
       "0xFFFE",
       1},
      {"float32 1.5 little",
       tag(2, DataType::Float32),
       TagValue::float32(1.5f),
       Endianness::Little,
       {0x10, 0, 2, 0, 2, 4, 0x00, 0x00, 0x3F, 0xC0},
       R"(["0x0000", "0x3FC0"])",
       2},
      {"float64 on an area text that is no area of its own: holding registers",
       tag(4, DataType::Float64, "Input"),
       TagValue::float64(1.0),
       Endianness::Big,
       {0x10, 0, 4, 0, 4, 8, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
       R"(["0x3FF0", "0x0000", "0x0000", "0x0000"])",
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device device;
    auto session = run_client(device.port(), {.order = c.order, .record = true}, write_once, c.tag, c.value);
    EXPECT_EQ(device.device.join(), "");
    EXPECT_TRUE(session.result.result.has_value());
    ASSERT_EQ(device.pdus.size(), 1u);
    EXPECT_EQ(device.pdus[0], c.pdu);
    ASSERT_EQ(session.traffic.size(), 1u);  // no record of the outcome
    EXPECT_EQ(session.traffic[0].direction, "TX");
    EXPECT_EQ(session.traffic[0].function_code, c.pdu[0]);
    EXPECT_EQ(session.traffic[0].address, c.tag.address);
    // TX data: the coil state, one hex word, or a quoted list of hex words.
    EXPECT_EQ(session.traffic[0].data, c.data);
    EXPECT_EQ(session.traffic[0].length, c.length);
  }
}

TEST(ModbusClientWrite, MapsTheDevicesAnswerToTheResult) {
  // Answers every request with the exception form of its function and the given code.
  const auto refuse = [](std::uint8_t code) -> Twist {
    return [code](ScriptedPeer& p, const RawRequest& r, std::size_t) {
      p.reply(r.transaction_id, r.unit_id, {static_cast<std::uint8_t>(r.pdu[0] | 0x80), code});
      return Step::Handled;
    };
  };
  struct Case {
    const char* what;
    ModbusTag tag;
    Twist twist;
    std::vector<std::uint8_t> functions;  // requests the device saw
    std::optional<std::string> display;   // nullopt: success
  };
  // A coil refused on function 5 is retried once with function 15, and success there makes the
  // write succeed. Register writes are not retried, and neither is a coil whose connection reset
  // on 5. Refusals show the exception's name, or Custom(n) for a code without one.
  const Case cases[] = {
      {"coil refused on 5, taken on 15",
       tag(3, DataType::Uint16, "coil"),
       [](ScriptedPeer& p, const RawRequest& r, std::size_t i) {
         if (i != 0) return Step::Normal;
         p.reply(r.transaction_id, r.unit_id, {0x85, 0x01});
         return Step::Handled;
       },
       {5, 15},
       std::nullopt},
      {"coil refused on both",
       tag(3, DataType::Uint16, "coil"),
       refuse(4),
       {5, 15},
       "Write failed: Device rejected write (ServerDeviceFailure) \u2014 device may not support writes"},
      {"register: IllegalFunction",
       tag(3),
       refuse(1),
       {6},
       "Write failed: Device rejected write (IllegalFunction) \u2014 device may not support writes"},
      {"register: a code without a name",
       tag(3, DataType::Float32),
       refuse(12),
       {16},
       "Write failed: Device rejected write (Custom(12)) \u2014 device may not support writes"},
      {"gateway target",
       tag(3),
       refuse(11),
       {6},
       "Write failed: Device rejected write (GatewayTargetDevice) \u2014 device may not support writes"},
      {"connection closed in the middle of the reply",
       tag(3),
       [](ScriptedPeer& p, const RawRequest& r, std::size_t) {
         // Only the first two header bytes go out before the close.
         p.send_raw({static_cast<std::uint8_t>(r.transaction_id >> 8), static_cast<std::uint8_t>(r.transaction_id)});
         p.close();
         return Step::Stop;
       },
       {6},
       "Connection lost: connection closed by peer"},
      {"coil: the connection reset on 5 leaves nothing to retry on",
       tag(3, DataType::Uint16, "coil"),
       [](ScriptedPeer& p, const RawRequest&, std::size_t) {
         p.reset();
         return Step::Stop;
       },
       {5},
       "Connection lost: Connection reset by peer"},
      {"a reply that does not echo the write",
       tag(3),
       [](ScriptedPeer& p, const RawRequest& r, std::size_t) {
         // Echoes address 4 where the request was for address 3.
         p.reply(r.transaction_id, r.unit_id, {0x06, 0x00, 0x04, 0x00, 0x01});
         return Step::Handled;
       },
       {6},
       "Write failed: write reply does not echo the request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device device(c.twist);
    auto session = run_client(device.port(), {.record = true}, write_once, c.tag, TagValue::float64(1));
    EXPECT_EQ(device.device.join(), "");
    std::vector<std::uint8_t> functions;
    for (const auto& s : device.seen) functions.push_back(s.function);
    EXPECT_EQ(functions, c.functions);
    if (c.display) {
      ASSERT_FALSE(session.result.result.has_value());
      EXPECT_EQ(session.result.result.error().display(), *c.display);
    } else {
      EXPECT_TRUE(session.result.result.has_value());
    }
    if (c.functions.size() == 2) {
      EXPECT_EQ(device.pdus[1], (Bytes{0x0F, 0, 3, 0, 1, 1, 0x01}));  // one bit, on
      ASSERT_EQ(session.traffic.size(), 2u);
      EXPECT_EQ(session.traffic[1].function_code, 15);
      // The retry is recorded with its own data text instead of the coil state.
      EXPECT_EQ(session.traffic[1].data, "(retry with FC0F)");
      EXPECT_EQ(session.traffic[1].length, 1);
    }
  }
}

// Discrete inputs and input registers belong to the device: a write to one would land in the coil or holding
// register of the same number, so it is refused before anything is sent or recorded.
TEST(ModbusClientWrite, RefusesReadOnlyAreasBeforeSendingAnything) {
  struct Case {
    ModbusTag tag;
    std::string display;
  };
  const Case cases[] = {
      {tag(5, DataType::Uint16, "discrete"), "Write failed: Discrete input 5 is read-only"},
      {tag(1, DataType::Float32, "input"), "Write failed: Input register 1 is read-only"},
      {tag(65535, DataType::Int16, "input"), "Write failed: Input register 65535 is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    // This device would answer anything, so only an empty seen proves nothing was sent.
    Device device([](ScriptedPeer& p, const RawRequest& r, std::size_t) {
      p.reply(r.transaction_id, r.unit_id, normal_reply(r));
      return Step::Handled;
    });
    auto session = run_client(device.port(), {.record = true}, write_once, c.tag, TagValue::float64(1));
    EXPECT_EQ(device.device.join(), "");
    EXPECT_TRUE(device.seen.empty()) << "the device saw a request";
    EXPECT_TRUE(session.traffic.empty());
    ASSERT_FALSE(session.result.result.has_value());
    EXPECT_EQ(session.result.result.error().display(), c.display);
  }
}

TEST(ModbusClientWrite, TimesOutPerRequestAndACoilWaitsForBoth) {
  const auto silent = [](ScriptedPeer&, const RawRequest&, std::size_t) { return Step::Handled; };
  const auto limit = 400ms;
  {
    SCOPED_TRACE("register");
    Device device(silent);
    auto session = run_client(device.port(), {.timeout = limit}, write_once, tag(1), TagValue::float64(1));
    EXPECT_EQ(device.device.join(), "");
    ASSERT_FALSE(session.result.result.has_value());
    // The whole error is compared: its kind and a message naming the tag.
    EXPECT_EQ(session.result.result.error(), ModbusError::timeout("Write timeout for tag 't1'"));
    EXPECT_GE(session.result.took, limit);
  }
  {
    SCOPED_TRACE("coil: both requests wait out their own deadline");
    Device device(silent);
    auto session = run_client(device.port(), {.timeout = limit}, write_once, tag(2, DataType::Uint16, "coil"),
                              TagValue::uint16(1));
    EXPECT_EQ(device.device.join(), "");
    ASSERT_EQ(device.seen.size(), 2u);
    EXPECT_EQ(device.seen[1].function, 15);
    ASSERT_FALSE(session.result.result.has_value());
    EXPECT_EQ(session.result.result.error().display(), "Timeout: Write timeout for tag 't2'");
    // Each of the two requests waits out its own 400 ms, unlike the requests of a read block,
    // which share one deadline.
    EXPECT_GE(session.result.took, 2 * limit);
  }
}

TEST(ModbusClientWrite, UsesTheFiveSecondLimitOfTheRealClient) {
  Device device([](ScriptedPeer&, const RawRequest&, std::size_t) { return Step::Handled; });
  auto session = run_client(device.port(), {}, write_once, tag(1), TagValue::float64(1));
  EXPECT_EQ(device.device.join(), "");
  ASSERT_FALSE(session.result.result.has_value());
  EXPECT_EQ(session.result.result.error().kind(), ModbusError::Kind::Timeout);
  // With default options the write waits REQUEST_TIMEOUT before giving up.
  EXPECT_GE(session.result.took, REQUEST_TIMEOUT);
  EXPECT_LT(session.result.took, REQUEST_TIMEOUT + 5s);
}

TEST(ModbusClientConnect, RefusesAnythingButALiteralAddress) {
  // Names, a port inside the host, an octet over 255, three octets, leading zeros, a leading
  // space, empty text, malformed or scoped brackets and a bare ::1 all fail with the same text.
  const char* hosts[] = {"localhost",  "::1", "127.0.0.1:80", "256.0.0.1",   "1.2.3",      "127.000.0.1",
                         " 127.0.0.1", "",    "[::1",         "[127.0.0.1]", "[::1%eth0]", "[::1]x"};
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    Pool pool(2);
    ModbusConfig config;
    config.ip = host;
    config.port = 1502;
    const auto display = pool.run([](ModbusConfig config) -> net::awaitable<std::string> {
      auto r = co_await modbus_client_connect(config);
      co_return r ? std::string("connected") : r.error().display();
    }(config));
    // The text quotes host and port joined by ':'.
    EXPECT_EQ(display,
              "Invalid config: Invalid address '" + std::string(host) + ":1502': invalid socket address syntax");
  }
}

TEST(ModbusClientConnect, ReportsTheSystemsTextAndCodeWhenRefused) {
  Pool pool(2);
  std::uint16_t port = 0;
  {
    // Port 0 lets the system pick a free port. The acceptor closes at the end of the block, so
    // this test no longer listens on that port.
    net::ip::tcp::acceptor closed(pool.io(), {net::ip::make_address("127.0.0.1"), 0});
    port = closed.local_endpoint().port();
  }
  ModbusConfig config;
  config.ip = "127.0.0.1";
  config.port = port;
  const auto error = pool.run([](ModbusConfig config) -> net::awaitable<std::optional<ModbusError>> {
    auto r = co_await modbus_client_connect(config);
    if (r) co_return std::nullopt;
    co_return r.error();
  }(config));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->display(), "Connection failed: Connection refused");
  // cause() compares equal to the portable errc value.
  EXPECT_EQ(error->cause(), std::errc::connection_refused);
}

namespace {

struct Lifecycle {
  ReadOutcome before, after;
  bool disconnected = false;
};

net::awaitable<Lifecycle> read_disconnect_read(ModbusClient& client) {
  Lifecycle out;
  const std::vector<ModbusTag> tags{tag(1)};
  out.before = co_await read_once(client, tags);
  // Reads before and after a disconnect on the same client.
  auto done = co_await modbus_client_disconnect(client);
  out.disconnected = done.has_value();
  out.after = co_await read_once(client, tags);
  co_return out;
}

// Two reads raced on one client from a multi-threaded pool, the client taken out of a slot as the commands do,
// and a traffic receiver that is gone: every exchange completes in turn and records are dropped quietly.
net::awaitable<ReadOutcome> two_reads_at_once(ModbusClient& client) {
  auto ex = co_await net::this_coro::executor;
  auto [tx, rx] = quorvane::async::make_unbounded_channel<TrafficEntry>(ex);
  // The receiver is closed before the sender is handed to the client.
  rx.close();
  set_traffic_sender(client, std::move(tx));
  std::optional<ModbusClient> slot = std::move(client);
  // Taking the client out of the optional leaves the slot empty, as a command holding it would; it
  // is moved back into the reference before returning.
  auto taken = std::exchange(slot, std::nullopt);
  const std::vector<ModbusTag> tags{tag(40), tag(41, DataType::Int32)};
  // Named first: g++ 12 may destroy a temporary that shares a full-expression with co_await twice.
  auto a = modbus_client_read_tags(*taken, tags);
  auto b = modbus_client_read_tags(*taken, tags);
  // operator&& awaits both reads concurrently and yields both results.
  auto both = std::move(a) && std::move(b);
  auto [first, second] = co_await std::move(both);
  client = std::move(*taken);
  // Reports first's error if it failed, otherwise second's.
  if (!first || !second) co_return ReadOutcome{{}, first ? second.error() : first.error()};
  first->values.insert(first->values.end(), second->values.begin(), second->values.end());
  co_return ReadOutcome{std::move(*first), std::nullopt};
}

}  // namespace

TEST(ModbusClientLifecycle, DisconnectClosesTheConnectionAndLaterReadsFindItLost) {
  bool closed = false;
  // Answers the first request, then waits for the client's disconnect to close the socket.
  Device device([&closed](ScriptedPeer& p, const RawRequest& r, std::size_t) {
    p.reply(r.transaction_id, r.unit_id, normal_reply(r));
    closed = p.wait_for_close();
    return Step::Stop;
  });
  // The .unit = 42 option must show up as the unit id on the wire.
  auto session = run_client(device.port(), {.unit = 42}, read_disconnect_read);
  EXPECT_EQ(device.device.join(), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(device.units, std::vector<std::uint8_t>{42});
  expect_values(session.result.before, {static_cast<double>(word_at(1))});
  EXPECT_TRUE(session.result.disconnected);
  ASSERT_TRUE(session.result.after.failure.has_value());
  // A read after disconnect fails as ConnectionLost.
  EXPECT_EQ(session.result.after.failure->kind(), ModbusError::Kind::ConnectionLost);
}

TEST(ModbusClientLifecycle, CallsOnOneClientTakeTurns) {
  // The device checks that no second request is on the wire while it is still answering the first.
  bool overlapped = false;
  // Holds the reply for 100 ms; any bytes waiting by then mean a second request went out before
  // the first was answered.
  Device device([&overlapped](ScriptedPeer& p, const RawRequest& r, std::size_t) {
    p.sleep(100ms);
    overlapped = overlapped || p.pending_bytes() > 0;
    p.reply(r.transaction_id, r.unit_id, normal_reply(r));
    return Step::Handled;
  });
  auto session = run_client(device.port(), {}, two_reads_at_once);
  EXPECT_EQ(device.device.join(), "");
  EXPECT_FALSE(overlapped);
  const auto t40 = expected_value(tag(40));
  const auto t41 = expected_value(tag(41, DataType::Int32));
  expect_values(session.result, {t40, t41, t40, t41});
  // One request per read, each covering registers 40..42.
  ASSERT_EQ(device.seen.size(), 2u);
}
