#pragma once

// What every command task shares: how an argument is read by its key, and what a body answers.

#include <quorvane/async/expected.hpp>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorvane {

/// A body's answer: the result as JSON text ("null" for none), or the one error text of the call.
using CommandResult = kx::modbus::Expected<std::string, std::string>;

template <class T>
using ArgReader = kx::modbus::Expected<T, std::string> (*)(const nlohmann::json&);

/// "invalid args `{key}` for command `{command}`: {reason}".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

/// Reads the argument under `key` with `reader`. A missing key, or an argument value that is no
/// object at all, gives the missing-key error; a value that does not fit gives the reader's reason.
template <class T>
kx::modbus::Expected<T, std::string> read_arg(const nlohmann::json& args, std::string_view command,
                                              std::string_view key, ArgReader<T> reader) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return kx::modbus::unexpected(
        argument_error(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  auto value = reader(*it);
  if (!value) return kx::modbus::unexpected(argument_error(command, key, value.error()));
  return value;
}

/// The JSON text of "no result".
inline std::string null_result() {
  return "null";
}

}  // namespace quorvane
