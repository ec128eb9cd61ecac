// clang-format off
// Feeds arbitrary text to every JSON argument reader. Build and run for a minute from the repository root:
//   cmake --preset fuzz && cmake --build --preset fuzz && build/fuzz/kx-modbus/fuzz/json_readers_fuzz -max_total_time=60 -dict=kx-modbus/fuzz/json_readers.dict
// clang-format on
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <kx_modbus/types.hpp>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using namespace kx::modbus;
using nlohmann::json;

void require(bool ok) {
  if (!ok) std::abort();
}

// Every error is one non-empty message that survives the trip through the JSON writer, since the
// command frame sends it to the page as a JSON string.
template <class T>
void check(const Expected<T, std::string>& r) {
  if (r) return;
  require(!r.error().empty());
  std::string text;
  append_json_string(text, r.error());
  const auto back = json::parse(text, nullptr, false);
  require(back.is_string() && back.get<std::string>() == r.error());
}

void run_readers(const json& j) {
  check(read_modbus_config(j));
  check(read_modbus_tag(j));
  check(read_slave_config(j));
  check(read_sim_register_def(j));
  check(read_sim_device_profile(j));
  check(read_data_type(j));
  check(read_endianness(j));
  check(read_u8(j));
  check(read_u16(j));
  check(read_u64(j));
  check(read_bool(j));
  check(read_string(j));
  check(read_optional_string(j));

  const auto tags = read_modbus_tags(j);
  check(tags);
  if (tags) {
    require(tags->size() == j.size());
    for (const auto& tag : *tags) {
      const auto regs = f64_to_registers(tag.scale, tag.type, Endianness::Swapped);
      require(regs.size() == register_width(tag.type));
      if (tag.type == DataType::Float64) {
        const double back = registers_to_f64(regs, tag.type, Endianness::Swapped);
        require(std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(tag.scale));
      }
    }
  }

  const auto f = read_f64(j);
  check(f);
  if (f && std::isfinite(*f)) {
    std::string text;
    append_json_number(text, *f);
    const auto back = json::parse(text, nullptr, false);
    require(back.is_number_float() && back.get<double>() == *f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto j = json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
  run_readers(j);
  // The readers also see each member or element, so plain values inside objects get exercised.
  if (j.is_structured()) {
    for (const auto& child : j) run_readers(child);
  }
  return 0;
}
