#pragma once

// What every command task shares: how an argument is read by its key, and what a body answers.

#include <quorvane/async/expected.hpp>
#include <quorvane/backend/host.hpp>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorvane {

/// A body's answer: the result as JSON text ("null" for none), or the one error text of the call.
using CommandResult = async::Expected<std::string, std::string>;

template <class T>
using ArgReader = async::Expected<T, std::string> (*)(const nlohmann::json&);

/// Reads the argument under `key` with `reader`. Raw bytes in place of the argument object (a binary
/// value) give the bytes-payload error; a missing key, or an argument value that is no object at all,
/// the missing-key error; a value that does not fit gives the reader's reason.
template <class T>
async::Expected<T, std::string> read_arg(const nlohmann::json& args, std::string_view command, std::string_view key,
                                         ArgReader<T> reader) {
  // Raw bytes are a byte array without subtype (an integer kept as written carries one).
  if (args.is_binary() && !args.get_binary().has_subtype()) {
    return async::unexpected(argument_error(command, key,
                                            "command " + std::string(command) + " expected a value for key " +
                                                std::string(key) + " but the IPC call used a bytes payload"));
  }
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return async::unexpected(argument_error(command, key, missing_key_reason(command, key)));
  }
  auto value = reader(*it);
  if (!value) return async::unexpected(argument_error(command, key, value.error()));
  return value;
}

/// The JSON text of "no result".
inline std::string null_result() {
  return "null";
}

}  // namespace quorvane
