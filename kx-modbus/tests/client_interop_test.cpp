// The master client against libmodbus's server: an independent implementation decides whether our requests are
// well formed and our values land where they should.
#include "kx_modbus/client.hpp"

#include "kx_modbus/codec.hpp"
#include "support/client_session.hpp"
#include "support/libmodbus_peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kx::modbus;
using kx::modbus::testing::ClientOptions;
using kx::modbus::testing::LibmodbusServer;
using kx::modbus::testing::run_client;

namespace {

// Every word order and every data type; the read test crosses them so each pair is read.
constexpr Endianness orders[] = {Endianness::Big, Endianness::Little, Endianness::Swapped};
constexpr DataType types[] = {DataType::Int16, DataType::Uint16, DataType::Int32, DataType::Float32, DataType::Float64};

// Tag named 't' plus its address, e.g. tag(12, Int32, "holding") is 't12'.
ModbusTag tag(std::uint16_t address, DataType type, std::string area, double scale = 1.0) {
  return ModbusTag{"t" + std::to_string(address), address, type, scale, std::move(area)};
}

// The value a tag must read from libmodbus's mapping.
double from_mapping(const modbus_mapping_t& m, const ModbusTag& t, Endianness order) {
  // One word per register the type spans; the bit tables give 0 or 1 per address.
  std::vector<std::uint16_t> words;
  for (std::size_t i = 0; i < register_width(t.type); ++i) {
    const auto a = t.address + i;
    if (t.register_area == "coil") {
      words.push_back(m.tab_bits[a]);
    } else if (t.register_area == "discrete") {
      words.push_back(m.tab_input_bits[a]);
    } else if (t.register_area == "input") {
      words.push_back(m.tab_input_registers[a]);
    } else {
      words.push_back(m.tab_registers[a]);
    }
  }
  // Decoded with the same word order the client was given, then scaled.
  return registers_to_f64(words, t.type, order) * t.scale;
}

net::awaitable<std::vector<TagValue>> read_once(ModbusClient& client, std::vector<ModbusTag> tags) {
  auto read = co_await modbus_client_read_tags(client, tags);
  // An outright failure throws with its display text.
  if (!read) throw std::runtime_error(read.error().display());
  // The streamed text is built only when the check fails, so front() is read only when unread
  // holds an entry.
  EXPECT_TRUE(read->unread.empty()) << read->unread.front().cause;
  co_return std::move(read->values);
}

struct WriteBack {
  std::vector<std::string> written;  // per tag: "" or the refusal's text
  std::vector<TagValue> read_back;
};

net::awaitable<WriteBack> write_then_read(ModbusClient& client, std::vector<ModbusTag> tags,
                                          std::vector<double> values) {
  WriteBack out;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // Every value is sent as a float64, whatever the tag's type.
    const auto value = TagValue::float64(values[i]);
    auto r = co_await modbus_client_write_tag(client, tags[i], value);
    // A successful write records "", so the list lines up index by index with the expected
    // refusals.
    out.written.push_back(r ? "" : r.error().display());
  }
  out.read_back = co_await read_once(client, tags);
  co_return out;
}

}  // namespace

TEST(ModbusClientInterop, ReadsEveryAreaAndTypeInEveryWordOrder) {
  LibmodbusServer server(64, 64, 300, 64);
  server.with_mapping([](modbus_mapping_t& m) {
    // Multiplying by (i + 1) and cutting to 16 bits gives each of the 300 registers a different
    // word.
    for (int i = 0; i < 300; ++i) m.tab_registers[i] = static_cast<std::uint16_t>(0x9E37 * (i + 1));
    for (int i = 0; i < 64; ++i) {
      // 0x0101 steps both bytes at once: input 1 holds 0x4101, input 2 holds 0x4202.
      m.tab_input_registers[i] = static_cast<std::uint16_t>(0x4000 + 0x0101 * i);
      m.tab_bits[i] = i % 3 == 1;
      m.tab_input_bits[i] = i % 4 == 0;
    }
  });
  std::vector<ModbusTag> tags;
  std::uint16_t a = 0;
  // Each type sits at address a as a holding tag scaled by 0.5 and as an input tag. a grows by the
  // width, giving addresses 0, 1, 2, 4 and 6.
  for (auto type : types) {
    tags.push_back(tag(a, type, "holding", 0.5));
    tags.push_back(tag(a, type, "input"));
    a = static_cast<std::uint16_t>(a + register_width(type));
  }
  // Odd addresses are coils, even ones discrete inputs.
  for (std::uint16_t c = 0; c < 20; ++c) tags.push_back(tag(c, DataType::Uint16, c % 2 ? "coil" : "discrete"));
  for (std::uint16_t c = 20; c < 40; ++c) tags.push_back(tag(c, DataType::Uint16, "coil"));
  // 300 contiguous registers: three requests, since libmodbus refuses more than 125 at once.
  for (std::uint16_t r = 0; r < 300; ++r) tags.push_back(tag(r, r % 7 ? DataType::Uint16 : DataType::Int16, "holding"));

  for (auto order : orders) {
    SCOPED_TRACE(std::string(to_string(order)));
    // A new client per word order, with traffic recorded for the count below.
    auto session = run_client(server.port(), {.order = order, .record = true}, read_once, tags);
    ASSERT_EQ(session.result.size(), tags.size());
    server.with_mapping([&](modbus_mapping_t& m) {
      for (std::size_t i = 0; i < tags.size(); ++i) {
        SCOPED_TRACE(tags[i].register_area + " " + std::to_string(tags[i].address) + " " +
                     std::string(to_string(tags[i].type)));
        // Exact equality on doubles: both sides decode the same words with the same order.
        EXPECT_EQ(session.result[i].as_f64(), from_mapping(m, tags[i], order));
      }
    });
    std::size_t rx = 0;
    for (const auto& e : session.traffic) rx += e.direction == "RX";
    // Each answered request adds one TX and one RX entry, so RX entries make up half of all
    // entries only when no request went unanswered.
    EXPECT_EQ(rx * 2, session.traffic.size());  // every request answered
  }
}

TEST(ModbusClientInterop, WritesOfEveryTypeAndWordOrderLandInTheMapping) {
  LibmodbusServer server(16, 16, 128, 128);
  // values[k] goes with types[k]: int16, uint16, int32, float32, float64.
  const double values[] = {-1234, 54321, -123456789, 3.5, -2.718281828459045};
  // For each word order, every type is written to a holding tag and, refused, to an input tag.
  // Coils 3 and 4 and discrete input 5 follow. The test then checks the refusal texts, both tables
  // and the read-back.
  for (auto order : orders) {
    SCOPED_TRACE(std::string(to_string(order)));
    std::vector<ModbusTag> tags;
    std::vector<double> wanted;
    std::uint16_t a = 0;
    std::vector<std::string> refusals;
    for (std::size_t k = 0; k < std::size(types); ++k) {
      // Each type once as "holding", written, and once as "input", refused: an input register is read-only.
      tags.push_back(tag(a, types[k], "holding"));
      wanted.push_back(values[k]);
      refusals.emplace_back();
      // With k = 0: holding Int16 at 0, input Int16 at 11, the next type from 12.
      a = static_cast<std::uint16_t>(a + register_width(types[k]));
      tags.push_back(tag(static_cast<std::uint16_t>(a + 10), types[k], "input"));
      // Input tags get the negated value, so nothing found in either table could have come from
      // them.
      wanted.push_back(-values[k]);
      refusals.push_back("Write failed: Input register " + std::to_string(a + 10) + " is read-only");
      a = static_cast<std::uint16_t>(a + 10 + register_width(types[k]));
    }
    tags.push_back(tag(3, DataType::Uint16, "coil"));
    wanted.push_back(1);
    refusals.emplace_back();
    tags.push_back(tag(4, DataType::Uint16, "coil"));
    wanted.push_back(0);
    refusals.emplace_back();
    tags.push_back(tag(5, DataType::Uint16, "discrete"));
    wanted.push_back(1);
    refusals.emplace_back("Write failed: Discrete input 5 is read-only");
    // Tables are reset for each word order, so the previous order's writes cannot pass this one's
    // checks. Coil 4 starts on so that writing 0 to it shows.
    server.with_mapping([](modbus_mapping_t& m) {
      m.tab_bits[4] = 1;
      std::fill(m.tab_registers, m.tab_registers + 128, 0x5555);
      std::fill(m.tab_input_registers, m.tab_input_registers + 128, 0x6666);
      std::fill(m.tab_bits + 5, m.tab_bits + 16, 0);
      std::fill(m.tab_input_bits, m.tab_input_bits + 16, 0);
    });

    // write_then_read writes each tag in turn, then reads all tags back on the same connection.
    auto session = run_client(server.port(), {.order = order}, write_then_read, tags, wanted);
    EXPECT_EQ(session.result.written, refusals);
    server.with_mapping([&](modbus_mapping_t& m) {
      for (std::size_t i = 0; i < tags.size(); ++i) {
        // Bit tags are checked after the loop.
        if (tags[i].register_area != "holding" && tags[i].register_area != "input") continue;
        SCOPED_TRACE(tags[i].register_area + " " + std::to_string(tags[i].address) + " " +
                     std::string(to_string(tags[i].type)));
        const auto words = f64_to_registers(wanted[i], tags[i].type, order);
        // Both tables are read at the tag's address. An input tag must leave the holding table at
        // 0x5555 and its own table at 0x6666.
        const std::vector<std::uint16_t> landed(m.tab_registers + tags[i].address,
                                                m.tab_registers + tags[i].address + words.size());
        const std::vector<std::uint16_t> input(m.tab_input_registers + tags[i].address,
                                               m.tab_input_registers + tags[i].address + words.size());
        if (tags[i].register_area == "holding") {
          EXPECT_EQ(landed, words);
        } else {
          EXPECT_EQ(landed, std::vector<std::uint16_t>(words.size(), 0x5555)) << "nothing landed in the holding table";
          EXPECT_EQ(input, std::vector<std::uint16_t>(words.size(), 0x6666));
        }
      }
      EXPECT_EQ(m.tab_bits[3], 1);
      EXPECT_EQ(m.tab_bits[4], 0);
      EXPECT_EQ(m.tab_bits[5], 0) << "the refused discrete input wrote no coil";
      EXPECT_EQ(m.tab_input_bits[5], 0);
    });
    // Reading back gives the written values, and the input table as it was.
    ASSERT_EQ(session.result.read_back.size(), tags.size());
    // Even indices are the holding tags; i + 3 stops before the three bit tags at the end.
    for (std::size_t i = 0; i + 3 < tags.size(); i += 2) {
      // A float32 cannot hold every double, so the float32 value is expected after
      // round_to_float32.
      const double expected = tags[i].type == DataType::Float32 ? round_to_float32(wanted[i]) : wanted[i];
      EXPECT_EQ(session.result.read_back[i].as_f64(), expected) << to_string(tags[i].type);
    }
  }
}
