#pragma once

// What every command task shares: how an argument is read by its key, and what a body answers.

#include <quorvane/async/expected.hpp>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/command_host.hpp"

namespace quorvane {

/// A body's answer: the result as JSON text ("null" for none), or the one error text of the call.
using CommandResult = async::Expected<std::string, std::string>;

template <class T>
using ArgReader = async::Expected<T, std::string> (*)(const nlohmann::json&);

/// Reads the argument under `key` with `reader`. A missing key, or an argument value that is no
/// object at all, gives the missing-key error; a value that does not fit gives the reader's reason.
template <class T>
async::Expected<T, std::string> read_arg(const nlohmann::json& args, std::string_view command, std::string_view key,
                                         ArgReader<T> reader) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return async::unexpected(shell::argument_error(command, key, shell::missing_key_reason(command, key)));
  }
  auto value = reader(*it);
  if (!value) return async::unexpected(shell::argument_error(command, key, value.error()));
  return value;
}

/// The JSON text of "no result".
inline std::string null_result() {
  return "null";
}

}  // namespace quorvane
