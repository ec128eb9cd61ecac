#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell/bridge.hpp"
#include "shell/core_plugins.hpp"
#include "shell/page_dispatcher.hpp"

namespace quorvane::shell {
namespace {

using nlohmann::json;

// Records every reply handed to a call's sink.
struct Replies {
  std::mutex mutex;
  std::vector<Reply> got;
  InvokeResolver::Sink sink() {
    return [this](Reply r) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(r));
    };
  }
};

// The secret of the page load in the fixture's window, which the top frame's calls carry.
constexpr std::string_view secret = "5e1c6b0d9a7f43e2b8c4d1f0a6e9b2c7";

std::string message(std::string_view cmd, const json& args = json::object()) {
  return json{{"cmd", cmd}, {"key", secret}, {"args", args}}.dump();
}

// Flushes the dispatcher and returns the scripts per window, which the pages then finish.
std::vector<std::pair<std::string, std::string>> flush(PageDispatcher& d) {
  std::vector<std::pair<std::string, std::string>> scripts;
  d.flush([&](const std::string& label, const std::string& script) { scripts.emplace_back(label, script); });
  for (const auto& s : scripts) d.evaluated(s.first);
  return scripts;
}

// The bridge over the real configuration and access list, with a router that knows "connect" (answers
// from another thread) and "slow_drop" (takes the call and drops it), like the back end's would.
struct BridgeFixture {
  std::atomic<int> schedules{0};
  std::shared_ptr<PageDispatcher> dispatcher = std::make_shared<PageDispatcher>([this] { ++schedules; });
  AssetProvider no_assets{{}, {}};
  std::shared_ptr<const AppContext> context = std::make_shared<const AppContext>(build_app_context(no_assets));
  App app{context, dispatcher};
  std::vector<std::thread> workers;
  std::vector<json> routed_args;
  Bridge bridge{app, *context->access_list, [this](std::string_view name, json args, InvokeResolver&& r) {
                  if (name == "connect") {
                    routed_args.push_back(args);
                    workers.emplace_back([r = std::move(r)]() mutable {
                      r.resolve(json(nullptr));
                      r.reject("a second answer");  // ignored: one answer per call
                    });
                    return true;
                  }
                  if (name == "slow_drop") {
                    workers.emplace_back([r = std::move(r)] {});
                    return true;
                  }
                  return false;
                }};
  BridgeFixture() {
    EXPECT_EQ(register_core_plugins(app, *dispatcher), std::nullopt);
    EXPECT_EQ(app.register_plugin(make_process_plugin()), std::nullopt);
  }
  ~BridgeFixture() {
    for (auto& t : workers) t.join();
  }
  Reply call(std::string_view text, Caller caller = {"main", ExecutionContext::local, std::string(secret)}) {
    Replies replies;
    bridge.handle(text, caller, replies.sink());
    for (auto& t : workers) t.join();
    workers.clear();
    EXPECT_EQ(replies.got.size(), 1u) << text;
    return replies.got.empty() ? Reply{} : replies.got.front();
  }
};

TEST(Bridge, AnswersEveryKindOfCallExactlyOnce) {
  struct Case {
    std::string text;
    bool ok;
    std::string reply;
  };
  const Case cases[] = {
      {message("connect", {{"config", {{"ip", "127.0.0.1"}}}}), true, "null"},
      {message("Connect"), false, "Command Connect not found"},
      {message("connect "), false, "Command connect  not found"},
      {message("slow_drop"), false, "Command slow_drop was dropped without an answer"},
      {message("plugin:app|version"), true, "\"1.3.4\""},
      {message("plugin:app|name"), true, "\"Quorvane\""},
      {message("plugin:window|set_position"), false, "Command plugin:window|set_position not allowed by ACL"},
      {message("plugin:unknown|thing"), false, "Command plugin:unknown|thing not allowed by ACL"},
      {message("plugin:tray|new"), false, "Command plugin:tray|new is not supported by this platform's shell"},
      {message("plugin:updater|check"), false,
       "Command plugin:updater|check is not available: its facility is not part of this build"},
      {message("plugin:event|listen", {{"event", "tcp-event"}}), false,
       "invalid args `handler` for command `listen`: command listen missing required key handler"},
      {message("plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}}), false,
       "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, "
       "`:` and `_`."},
      {message("plugin:path|join", {{"paths", {"a", "b/../c"}}}), true, "\"a/c\""},
      {"not json", false, "invalid IPC message: expected an object with a string \"cmd\""},
  };
  BridgeFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reply r = f.call(c.text);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.text, c.reply);
  }
  ASSERT_EQ(f.routed_args.size(), 1u);
  EXPECT_EQ(f.routed_args[0]["config"]["ip"], "127.0.0.1");
}

TEST(Bridge, PluginCommandsNeedTheMainWindowAndLocalContent) {
  BridgeFixture f;
  const std::string key(secret);
  EXPECT_EQ(f.call(message("plugin:app|version"), {"other", ExecutionContext::local, key}).text,
            "Command plugin:app|version not allowed by ACL");
  EXPECT_EQ(f.call(message("plugin:app|version"), {"main", ExecutionContext::remote, key}).text,
            "Command plugin:app|version not allowed by ACL");
  // Program commands need no grant, from any window of the program's own page; remote content may call none.
  EXPECT_TRUE(f.call(message("connect"), {"other", ExecutionContext::local, key}).ok);
  const auto routed = f.routed_args.size();
  EXPECT_EQ(f.call(message("connect"), {"main", ExecutionContext::remote, key}).text,
            "Command connect not allowed by ACL");
  EXPECT_EQ(f.call(message("Connect"), {"main", ExecutionContext::remote, key}).text,
            "Command Connect not allowed by ACL");
  EXPECT_EQ(f.routed_args.size(), routed) << "a refused call never reaches the router";
}

// The message handler is visible to every frame of the page; only the top frame's bridge script holds
// the secret of the load. Whatever comes without it gets the access-list refusal, for every kind of call.
TEST(Bridge, OnlyCallsCarryingTheSecretOfTheLoadComeFromTheTopFrame) {
  BridgeFixture f;
  struct Case {
    const char* what;
    json key;  // null: no key at all
  };
  const Case cases[] = {
      {"no key", nullptr},
      {"another load's secret", "0123456789abcdef0123456789abcdef"},
      {"a prefix of the secret", std::string(secret.substr(0, 8))},
      {"the secret and more", std::string(secret) + "0"},
      {"empty", ""},
      {"not a string", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* cmd : {"connect", "slave_start", "Connect", "plugin:app|version", "plugin:event|emit"}) {
      SCOPED_TRACE(cmd);
      json m = {{"cmd", cmd}, {"args", {{"event", "e2e"}, {"payload", 1}}}};
      if (!c.key.is_null()) m["key"] = c.key;
      const Reply r = f.call(m.dump());
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.text, std::string("Command ") + cmd + " not allowed by ACL");
    }
  }
  EXPECT_TRUE(f.routed_args.empty()) << "a refused call never reaches the router";
  // A window whose load has no secret yet accepts nothing, not even an empty key.
  EXPECT_EQ(f.call(R"({"cmd":"connect","key":""})", {"main", ExecutionContext::local, ""}).text,
            "Command connect not allowed by ACL");
}

TEST(Bridge, ArgumentsDefaultToAnEmptyObject) {
  BridgeFixture f;
  const std::string key = json(secret).dump();
  EXPECT_TRUE(f.call(R"({"cmd":"connect","key":)" + key + "}").ok);
  EXPECT_TRUE(f.call(R"({"cmd":"connect","key":)" + key + R"(,"args":null})").ok);
  EXPECT_EQ(f.routed_args[0], json::object());
}

// Raw bytes reach the router as a binary value (which tells them from any JSON argument object).
TEST(Bridge, RawBytesReachTheRouterAsBytes) {
  BridgeFixture f;
  const std::string key = json(secret).dump();
  EXPECT_TRUE(f.call(R"({"cmd":"connect","key":)" + key + R"(,"bytes":[0,1,255]})").ok);
  EXPECT_TRUE(f.call(R"({"cmd":"connect","key":)" + key + R"(,"bytes":[]})").ok);
  ASSERT_EQ(f.routed_args.size(), 2u);
  EXPECT_EQ(f.routed_args[0], json::binary({0, 1, 255}));
  EXPECT_EQ(f.routed_args[1], json::binary({}));
  for (const char* bytes : {"[256]", "[-1]", "[1.5]", R"(["1"])", "{}", "null"}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(f.call(R"({"cmd":"connect","key":)" + key + R"(,"bytes":)" + bytes + "}").text,
              R"(invalid IPC message: "bytes" must be an array of integers from 0 to 255)");
  }
  EXPECT_EQ(f.routed_args.size(), 2u);
  // A plugin command given bytes sees an empty argument object.
  EXPECT_EQ(f.call(R"({"cmd":"plugin:app|version","key":)" + key + R"(,"bytes":[1]})").text, "\"1.3.4\"");
}

// A message nested deeper than the limit is refused before anything reads it; the event facility would
// otherwise write a 100,000-deep payload out by recursion on the main thread.
TEST(Bridge, RefusesMessagesNestedBeyondTheLimit) {
  BridgeFixture f;
  ASSERT_TRUE(f.call(message("plugin:event|listen", {{"event", "deep"}, {"handler", 1}})).ok);
  const std::string key = json(secret).dump();
  const auto emit = [&](std::size_t depth) {
    return R"({"cmd":"plugin:event|emit","key":)" + key + R"(,"args":{"event":"deep","payload":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  // The message's own two levels and the payload's.
  for (std::size_t depth : {std::size_t{100000}, std::size_t{255}}) {
    SCOPED_TRACE(depth);
    const Reply r = f.call(emit(depth));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "invalid IPC message: JSON nested deeper than 256 levels");
  }
  EXPECT_TRUE(flush(*f.dispatcher).empty()) << "nothing was emitted";
  EXPECT_TRUE(f.call(emit(254)).ok) << "a payload within the limit goes out";
  EXPECT_EQ(flush(*f.dispatcher).size(), 1u);
}

TEST(Bridge, ProcessFacilityAsksTheShellToLeave) {
  BridgeFixture f;
  std::vector<int> exits;
  int restarts = 0;
  f.app.on_exit = [&](int code) { exits.push_back(code); };
  f.app.on_restart = [&] { ++restarts; };
  EXPECT_TRUE(f.call(message("plugin:process|exit", {{"code", 3}})).ok);
  EXPECT_TRUE(f.call(message("plugin:process|restart")).ok);
  EXPECT_EQ(f.call(message("plugin:process|exit", {{"code", "x"}})).text,
            "invalid args `code` for command `exit`: invalid type: expected i32");
  EXPECT_EQ(exits, std::vector<int>{3});
  EXPECT_EQ(restarts, 1);
}

TEST(PageDispatcher, BatchesEventsFromManyThreadsIntoOneScriptInOrder) {
  std::atomic<int> schedules{0};
  PageDispatcher d([&] { ++schedules; });
  std::uint32_t id = d.listeners().listen("main", "slave-log", 7);
  d.listeners().listen("main", "other", 8);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) d.emit("slave-log", json{{"t", t}, {"i", i}}.dump());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(schedules.load(), 1);  // one main-loop turn for the whole burst

  auto scripts = flush(d);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].first, "main");
  const std::string& s = scripts[0].second;
  std::string prefix = "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__.__deliver(";
  ASSERT_TRUE(s.starts_with(prefix));
  json batch = json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 2));
  ASSERT_EQ(batch.size(), 1000u);
  std::map<int, int> next;  // per thread, events keep their order
  for (const auto& item : batch) {
    EXPECT_EQ(item[0], 7);
    EXPECT_EQ(item[1]["event"], "slave-log");
    EXPECT_EQ(item[1]["id"], id);
    int t = item[1]["payload"]["t"];
    EXPECT_EQ(item[1]["payload"]["i"], next[t]++);
  }
  EXPECT_TRUE(flush(d).empty());

  d.emit("slave-log", "1");
  EXPECT_EQ(schedules.load(), 2);
  d.listeners().unlisten("main", "slave-log", id);
  EXPECT_TRUE(flush(d).empty());  // nobody listens any more
}

// Answers go ahead of the events and channel messages of their turn, which keep their own order.
TEST(PageDispatcher, AnswersGoAheadOfTheEventsAndChannelMessagesOfTheirTurn) {
  PageDispatcher d([] {});
  d.listeners().listen("main", "tcp-event", 1);
  std::vector<std::string> log;
  d.emit("tcp-event", R"("before")");
  d.send_channel("main", 9, R"({"event":"Finished"})");
  d.post([&] { log.push_back("answer"); });
  d.emit("tcp-event", R"("after")");
  d.flush([&](const std::string&, const std::string& script) { log.push_back(script); });
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "answer");
  EXPECT_NE(log[1].find(R"([1,{"event":"tcp-event","id":1,"payload":"before"}],[9,{"event":"Finished"}],)"
                        R"([1,{"event":"tcp-event","id":1,"payload":"after"}])"),
            std::string::npos);
}

// Producers ask whether anyone listens before they build an event: the answer follows every listen, unlisten and
// new document, over all windows.
TEST(PageDispatcher, TellsProducersWhetherAnyPageListens) {
  PageDispatcher d([] {});
  EXPECT_FALSE(d.listening("slave-log"));
  const auto a = d.listeners().listen("main", "slave-log", 1);
  const auto b = d.listeners().listen("main", "slave-log", 2);
  d.listeners().listen("other", "slave-log", 3);
  d.listeners().listen("main", "tcp-event", 4);
  EXPECT_TRUE(d.listening("slave-log"));
  EXPECT_FALSE(d.listening("traffic-log"));
  d.listeners().unlisten("main", "slave-log", a);
  d.listeners().unlisten("main", "slave-log", a);  // twice: counted once
  d.listeners().unlisten("main", "slave-log", b);
  EXPECT_TRUE(d.listening("slave-log"));
  d.listeners().clear_window("other");
  EXPECT_FALSE(d.listening("slave-log"));
  EXPECT_TRUE(d.listening("tcp-event"));
  d.listeners().clear_window("main");
  EXPECT_FALSE(d.listening("tcp-event"));

  // What waits for the pages is what producers see as the backlog.
  std::vector<std::string> payloads{"1", "2", "3"};
  d.emit_all("slave-log", payloads);
  EXPECT_TRUE(payloads.empty());
  EXPECT_EQ(d.backlog(), 3u);
  d.flush([](const std::string&, const std::string&) {});
  EXPECT_EQ(d.backlog(), 0u);
}

// A flood larger than one turn's limit: the answer waits behind none of its events, the events still arrive
// complete and in order over the following turns, and each turn schedules the next.
TEST(PageDispatcher, AnswersGoAheadOfAFloodHeldBackByTheTurnLimit) {
  int schedules = 0;
  PageDispatcher d([&] { ++schedules; });
  d.listeners().listen("main", "slave-log", 3);
  const int flood = static_cast<int>(PageDispatcher::batch_limit) * 2 + 10;
  for (int i = 0; i < flood; ++i) d.emit("slave-log", std::to_string(i));
  std::vector<std::string> log;
  d.post([&] { log.push_back("answer"); });
  EXPECT_EQ(schedules, 1);

  std::vector<int> seen;
  auto record = [&](const std::string&, const std::string& script) {
    log.push_back("script");
    const auto open = script.find("([") + 1;
    for (const auto& item : json::parse(script.substr(open, script.rfind(']') + 1 - open)))
      seen.push_back(item[1]["payload"].get<int>());
  };
  for (int turn = 1; turn <= 3; ++turn) {
    SCOPED_TRACE(turn);
    d.flush(record);
    d.evaluated("main");
    EXPECT_EQ(schedules, turn < 3 ? turn + 1 : 3);  // another turn while events are left
  }
  EXPECT_EQ(log, (std::vector<std::string>{"answer", "script", "script", "script"}));
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(flood));
  for (int i = 0; i < flood; ++i) ASSERT_EQ(seen[i], i);
}

// While the page still runs a script, events wait in the queue without waking the main thread; an
// answer is not held with them; once the page is done they go out together in one script.
TEST(PageDispatcher, HoldsEventsWhileAScriptIsInFlight) {
  int schedules = 0;
  PageDispatcher d([&] { ++schedules; });
  d.listeners().listen("main", "tcp-event", 1);
  std::vector<std::string> log;
  auto record = [&](const std::string&, const std::string& script) { log.push_back(script); };

  d.emit("tcp-event", "0");
  d.flush(record);  // in flight from here
  ASSERT_EQ(log.size(), 1u);
  for (int i = 1; i <= 3; ++i) d.emit("tcp-event", std::to_string(i));
  EXPECT_EQ(schedules, 1);
  d.post([&] { log.push_back("answer"); });
  EXPECT_EQ(schedules, 2);
  d.flush(record);
  EXPECT_EQ(log, (std::vector<std::string>{log[0], "answer"}));

  d.evaluated("main");
  EXPECT_EQ(schedules, 3);
  d.flush(record);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(log[2].find(R"("payload":1}],[1,{"event":"tcp-event","id":1,"payload":2}],[1,)"), std::string::npos);

  // A window that goes away with a script in flight does not hold the queue for ever.
  d.emit("tcp-event", "4");
  EXPECT_EQ(schedules, 3);
  d.forget_window("main");
  EXPECT_EQ(schedules, 4);
}

TEST(Bridge, ListenThroughTheBridgeThenEmitThroughTheBackEndsEventSink) {
  BridgeFixture f;
  Reply r = f.call(message("plugin:event|listen", {{"event", "tcp-event"}, {"handler", 42}}));
  ASSERT_TRUE(r.ok);
  std::uint32_t event_id = json::parse(r.text);
  EventSink& events = *f.dispatcher;
  events.emit("tcp-event", json{{"kind", "disconnected"}}.dump());
  auto scripts = flush(*f.dispatcher);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].second.find(R"([42,{"event":"tcp-event","id":)" + std::to_string(event_id) +
                                   R"(,"payload":{"kind":"disconnected"}}])"),
            std::string::npos);
  EXPECT_TRUE(f.call(message("plugin:event|unlisten", {{"event", "tcp-event"}, {"eventId", event_id}})).ok);
  events.emit("tcp-event", "1");
  EXPECT_TRUE(flush(*f.dispatcher).empty());
}

TEST(Bridge, PluginHandlersReachChannelsByTheirArgument) {
  BridgeFixture f;
  Plugin p{"updater", {}};
  p.commands["download_and_install"] = [](PluginCall call) {
    auto channel = call.channel("onEvent");
    if (!channel) return call.reject_arg("onEvent", "expected a channel");
    std::thread([channel = *channel, r = std::move(call.resolver)]() mutable {
      channel.send(json{{"event", "Started"}, {"data", {{"contentLength", 10}}}});
      channel.send(json{{"event", "Finished"}});
      r.resolve(json(nullptr));
    }).join();
  };
  ASSERT_EQ(f.app.register_plugin(std::move(p)), std::nullopt);
  EXPECT_EQ(f.app.register_plugin(Plugin{"updater", {}}), "a facility named updater is registered already");

  // Replies go straight to the sink in this fixture; channel messages queue on the dispatcher.
  EXPECT_TRUE(f.call(message("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:5"}})).ok);
  auto scripts = flush(*f.dispatcher);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].second.find(R"([5,{"data":{"contentLength":10},"event":"Started"}],[5,{"event":"Finished"}])"),
            std::string::npos);
  EXPECT_EQ(f.call(message("plugin:updater|download_and_install", {{"onEvent", "5x"}})).text,
            "invalid args `onEvent` for command `download_and_install`: expected a channel");
}

TEST(InvokeResolver, AnswersOnceAndRejectsWhenDropped) {
  Replies replies;
  {
    InvokeResolver r("read_tags", "main", replies.sink());
    InvokeResolver moved = std::move(r);
    moved.resolve("[1,2]");
    moved.resolve("[3]");
    EXPECT_TRUE(moved.answered());
  }
  { InvokeResolver dropped("slave_stop", "main", replies.sink()); }
  ASSERT_EQ(replies.got.size(), 2u);
  EXPECT_EQ(replies.got[0].text, "[1,2]");
  EXPECT_FALSE(replies.got[1].ok);
  EXPECT_TRUE(replies.got[1].dropped);
}

}  // namespace
}  // namespace quorvane::shell
