/*
 * Tests the command router from the caller's side: exact-name lookup with `find_command`, handing
 * unknown names back to the caller's resolver, one AppState check before any command body, the
 * answers a fresh state gives, argument errors raised before a body runs, extra keys being
 * ignored, and many calls in flight at once. Most cases go through `CommandHarness`, whose `call`
 * returns an answer with `ok` and `text`, and whose `start` returns an optional future that is
 * empty when no command matches.
 */
#include <gtest/gtest.h>

#include "support/command_harness.hpp"

using nlohmann::json;
using quorvane::testing::CommandHarness;

namespace {

TEST(Router, KnowsOnlyTheFourteenNamesByteForByte) {
  CommandHarness h;
  // Each entry differs from a known name only by case, spacing or a prefix, or is not a command at
  // all. An empty optional from `start` means the router found nothing to run.
  for (const char* name : {"Connect", "connect ", " connect", "CONNECT", "plugin:connect", "slave", "scan"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(h.start(name, json::object()).has_value());
  }
}

TEST(Router, FindsThenRunsAndLeavesUnknownCallsToTheShell) {
  for (const char* name : {"connect", "scan_network", "sim_load_profile"}) {
    SCOPED_TRACE(name);
    const auto command = quorvane::find_command(name);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->name, name);
  }
  // The view is 13 bytes long and ends in a NUL, so lookup compares the whole length and does not
  // stop at the embedded terminator.
  EXPECT_FALSE(quorvane::find_command(std::string_view("scan_network\0", 13)).has_value());

  // An unknown name: the resolver stays with the caller, unanswered, and answers what the caller says.
  std::vector<quorvane::Reply> replies;
  quorvane::InvokeResolver resolver("nope", "main", [&](quorvane::Reply r) { replies.push_back(r); });
  quorvane::AppHandle app(std::make_shared<quorvane::testing::RecordingSink>(), nullptr);
  // For an unknown name `route_command` returns false and sends no reply, so the caller can still
  // answer through the resolver it passed in.
  EXPECT_FALSE(quorvane::route_command("nope", json::object(), std::move(resolver), app));
  EXPECT_TRUE(replies.empty());
  EXPECT_FALSE(resolver.answered());
  // The caller's rejection becomes the single reply, delivered rather than dropped.
  resolver.reject("Command nope not found");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].dropped);
  EXPECT_EQ(replies[0].text, "Command nope not found");
}

TEST(Router, ChecksAppStateOnceInTheFrame) {
  // No state is registered, so every stateful command fails the same way before it reads its own
  // state.
  CommandHarness h(nullptr);  // a program that registered no AppState
  for (const char* name : {"disconnect", "slave_stop", "sim_read_values", "read_tags"}) {
    SCOPED_TRACE(name);
    // A `tags` array is passed so `read_tags` gets valid arguments; the AppState message must come
    // from the frame, not from argument checks.
    const auto answer = h.call(name, {{"tags", json::array()}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "AppState is not managed");
  }
  // The scan needs none.
  const auto scan = h.call("scan_network", {{"subnet", "127.0.0"}, {"port", 1}});
  // `rfind(..., 0)` tests for a prefix: the scan passes as long as its answer is not an argument
  // error, whatever the scan itself found.
  EXPECT_EQ(scan.text.rfind("invalid args", 0), std::string::npos) << scan.text;
}

TEST(Router, AnswersEveryCommandOnAFreshStateAsNothingWereRunning) {
  CommandHarness h;
  struct Case {
    const char* name;
    json args;
    bool ok;
    const char* text;
  };
  // Reads and writes report what is not running, while the stop commands succeed with the JSON
  // text `null` even when nothing runs.
  const Case cases[] = {
      {"read_tags", {{"tags", json::array()}}, false, "Not connected"},
      {"write_tag", {{"tag", {{"name", "t"}, {"address", 0}}}, {"value", 1}}, false, "Not connected"},
      {"slave_read_registers", {{"start", 0}, {"count", 1}}, false, "Slave not running"},
      {"slave_write_register", {{"address", 0}, {"value", 1}}, false, "Slave not running"},
      {"sim_read_values", json::object(), false, "No profile loaded"},
      {"sim_lock_register", {{"registerIndex", 0}, {"locked", true}}, false, "No profile loaded"},
      {"disconnect", json::object(), true, "null"},
      {"slave_stop", json::object(), true, "null"},
      {"sim_stop", json::object(), true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = h.call(c.name, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.text, c.text);
  }
}

TEST(Router, RejectsArgumentsBeforeTheBodyRuns) {
  CommandHarness h;
  const json profile = {{"id", "d"},         {"manufacturer", "m"}, {"model", "x"},
                        {"description", ""}, {"baseAddress", 0},    {"registers", json::array()}};
  struct Case {
    const char* what;
    const char* name;
    json args;
    const char* error;
  };
  // Each error names the first failing key, then the command, then the reason. Keys are checked in
  // the command's table order, so `sim_start` with only a bad `profile` fails on `profile` before
  // `intervalMs` is checked. An array or a bytes payload gives no key to read at all.
  const Case cases[] = {
      {"missing key",
       "slave_read_registers",
       {{"count", 1}},
       "invalid args `start` for command `slave_read_registers`: command slave_read_registers missing required key "
       "start"},
      {"arguments that are no object", "scan_network", json::array({"127.0.0", 502}),
       "invalid args `subnet` for command `scan_network`: command scan_network missing required key subnet"},
      {"keys are case-sensitive",
       "sim_start",
       {{"profile", profile}, {"intervalms", 1000}},
       "invalid args `intervalMs` for command `sim_start`: command sim_start missing required key intervalMs"},
      {"arguments are read in table order",
       "sim_start",
       {{"profile", 5}},
       "invalid args `profile` for command `sim_start`: invalid type: integer `5`, expected struct SimDeviceProfile"},
      {"port above u16",
       "scan_network",
       {{"subnet", "127.0.0"}, {"port", 70000}},
       "invalid args `port` for command `scan_network`: invalid value: integer `70000`, expected u16"},
      {"negative port",
       "scan_network",
       {{"subnet", "127.0.0"}, {"port", -1}},
       "invalid args `port` for command `scan_network`: invalid value: integer `-1`, expected u16"},
      {"fractional port",
       "scan_network",
       {{"subnet", "127.0.0"}, {"port", 1.5}},
       "invalid args `port` for command `scan_network`: invalid type: floating point `1.5`, expected u16"},
      {"port as text",
       "scan_network",
       {{"subnet", "127.0.0"}, {"port", "502"}},
       "invalid args `port` for command `scan_network`: invalid type: string \"502\", expected u16"},
      {"null counts as a value of the wrong type",
       "slave_write_register",
       {{"address", nullptr}, {"value", 1}},
       "invalid args `address` for command `slave_write_register`: invalid type: null, expected u16"},
      {"a record's own reason",
       "connect",
       {{"config", json::object()}},
       "invalid args `config` for command `connect`: missing field `ip`"},
      {"one bad tag rejects the list",
       "read_tags",
       {{"tags", json::array({{{"name", "a"}, {"address", 1}}, {{"name", "b"}, {"address", 2}, {"type", "string"}}})}},
       "invalid args `tags` for command `read_tags`: unknown variant `string`, expected one of `int16`, `uint16`, "
       "`int32`, `float32`, `float64`"},
      {"raw bytes in place of the argument object", "slave_start", json::binary({1, 2, 3}),
       "invalid args `config` for command `slave_start`: command slave_start expected a value for key config but the "
       "IPC call used a bytes payload"},
      {"raw bytes, even none", "sim_lock_register", json::binary({}),
       "invalid args `registerIndex` for command `sim_lock_register`: command sim_lock_register expected a value for "
       "key registerIndex but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = h.call(c.name, c.args);
    // None of these arguments reaches a body, so each answer is the exact validation text.
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
  }
}

TEST(Router, IgnoresKeysThatACommandDoesNotRead) {
  CommandHarness h;
  // `slave_stop` reads no keys, so null, an array, bytes, or unrelated keys all reach its body.
  for (const json& args :
       {json::object(), json::array(), json(nullptr), json{{"app", 1}, {"state", "x"}}, json::binary({7, 8})}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(h.call("slave_stop", args).text, "null");
  }
  // "value" of "write_tag" takes integers and fractions alike: both reach the body.
  for (const json& value : {json(3), json(2.5), json(-7)}) {
    // The extra `quantity` and `extra` keys are ignored. Reaching "Not connected" shows that each
    // value passed validation and the body ran.
    const auto answer = h.call(
        "write_tag", {{"tag", {{"name", "t"}, {"address", 0}, {"quantity", 9}}}, {"value", value}, {"extra", true}});
    EXPECT_EQ(answer.text, "Not connected");
  }
}

TEST(Router, RunsCallsConcurrentlyEachAnsweredOnce) {
  CommandHarness h;
  std::vector<std::future<quorvane::testing::Answer>> calls;
  // The optional is dereferenced without a check because `sim_stop` is a known name. All 200 calls
  // are started before any answer is awaited.
  for (int i = 0; i < 200; ++i) calls.push_back(std::move(*h.start("sim_stop", json::object())));
  for (auto& call : calls) {
    // The ten-second bound turns a lost or hung answer into a failure instead of a blocked test.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(call.get().text, "null");
  }
}

}  // namespace
