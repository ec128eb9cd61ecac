/*
 * Registers the "updater" plugin, whose four commands share one Facility through a shared_ptr
 * captured by every handler and every detached thread. "check" asks the server on its own thread,
 * files any update found in the handle table and gives the page that update together with its
 * numeric "rid". "download", "install" and "download_and_install" take that rid, look the update
 * up before any thread starts, and reject at once when it is unknown. The calls must come in
 * order: "install" needs a package that a finished "download" for the same rid stored, while
 * "download_and_install" needs only the check.
 */
#include "shell/updater_plugin.hpp"

#include <quorvane/updater/download_event.hpp>
#include <quorvane/updater/test_seam.hpp>
#include <quorvane/updater/update_handles.hpp>
#include <quorvane/updater/update_info.hpp>
#include <quorvane/updater/updater.hpp>

#include <memory>
#include <thread>
#include <utility>

namespace quorvane {

namespace {

using updater::UpdateInfo;

// A detached thread holding a copy of the shared_ptr keeps the updater and the handles alive even
// if the plugin's command map is gone first.
struct Facility {
  explicit Facility(updater::Updater u) : updater(std::move(u)) {}
  updater::Updater updater;
  updater::UpdateHandles handles;
};

// Checks and downloads block on the network for as long as the server takes; they run on a thread of
// their own so that neither the window nor the worker pool waits for them.
template <class F>
void run_detached(F&& work) {
  // No one joins the thread, so the work must own everything it touches; its only way back to the
  // page is the resolver it carries.
  std::thread(std::forward<F>(work)).detach();
}

// The handle that an earlier check gave the page ("rid"), or a rejection of the call.
std::optional<std::uint32_t> read_rid(shell::PluginCall& call) {
  const auto* rid = call.require("rid");
  // A missing argument returns here without a second rejection from this function.
  if (!rid) return std::nullopt;
  // Negative numbers fail the unsigned test, and 4294967296 fails the range test, so any value
  // that reaches the get below fits in 32 bits.
  if (!rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX) {
    call.reject_arg("rid", "invalid type: expected u32");
    return std::nullopt;
  }
  return rid->get<std::uint32_t>();
}

// Progress goes to the page's channel when it passed one, and nowhere otherwise.
updater::ProgressFn progress_to(std::optional<shell::Channel> channel) {
  return [channel = std::move(channel)](const updater::DownloadEvent& event) {
    // Without a channel the events are dropped, but the download itself still runs.
    if (channel) channel->send(updater::to_json(event));
  };
}

shell::Plugin make_plugin(std::shared_ptr<Facility> facility) {
  shell::Plugin plugin{"updater", {}};

  plugin.commands["check"] = [facility](shell::PluginCall call) {
    run_detached([facility, resolver = std::move(call.resolver)]() mutable {
      auto found = facility->updater.check();
      // A failed check rejects, "no update" resolves with null, and only an actual update gets a
      // handle.
      if (!found) return resolver.reject(std::move(found.error()));
      if (!*found) return resolver.resolve(nlohmann::json(nullptr));
      const auto rid = facility->handles.add(**found);
      resolver.resolve(updater::to_page_json(**found, rid));
    });
  };

  plugin.commands["download"] = [facility](shell::PluginCall call) {
    const auto rid = read_rid(call);
    if (!rid) return;
    // The update info is looked up and copied on the calling thread, so the thread does not depend
    // on the table still holding it.
    auto info = facility->handles.find(*rid);
    if (!info) return call.resolver.reject("No update with handle " + std::to_string(*rid));
    run_detached([facility, rid = *rid, info = std::move(*info), progress = progress_to(call.channel("onEvent")),
                  resolver = std::move(call.resolver)]() mutable {
      auto package = facility->updater.download(info, progress);
      if (!package) return resolver.reject(std::move(package.error()));
      // The package is filed under the same rid, where "install" later looks for it.
      facility->handles.set_package(rid, std::move(*package));
      resolver.resolve(nlohmann::json(nullptr));
    });
  };

  plugin.commands["install"] = [facility](shell::PluginCall call) {
    const auto rid = read_rid(call);
    if (!rid) return;
    auto info = facility->handles.find(*rid);
    if (!info) return call.resolver.reject("No update with handle " + std::to_string(*rid));
    auto package = facility->handles.take_package(*rid);
    // Install rejects here, before any thread starts, when no download for this rid has stored a
    // package.
    if (!package) return call.resolver.reject("The update has not been downloaded");
    run_detached([facility, info = std::move(*info), package = std::move(*package),
                  resolver = std::move(call.resolver)]() mutable {
      auto installed = facility->updater.install(info, package);
      if (!installed) return resolver.reject(std::move(installed.error()));
      resolver.resolve(nlohmann::json(nullptr));
    });
  };

  plugin.commands["download_and_install"] = [facility](shell::PluginCall call) {
    const auto rid = read_rid(call);
    if (!rid) return;
    auto info = facility->handles.find(*rid);
    if (!info) return call.resolver.reject("No update with handle " + std::to_string(*rid));
    run_detached([facility, info = std::move(*info), progress = progress_to(call.channel("onEvent")),
                  resolver = std::move(call.resolver)]() mutable {
      auto installed = facility->updater.download_and_install(info, progress);
      if (!installed) return resolver.reject(std::move(installed.error()));
      resolver.resolve(nlohmann::json(nullptr));
    });
  };
  return plugin;
}

}  // namespace

std::optional<std::string> register_update_plugin(shell::App& app, const std::string& extra_ca_pem) {
  const auto& context = app.context();
  // Missing "updater" settings become an empty object, so the result depends on what
  // Updater::create accepts for that object.
  const auto settings = context.plugins.contains("updater") ? context.plugins["updater"] : nlohmann::json::object();
  updater::UpdaterConfig config;
  config.current_version = context.version;
  auto created = extra_ca_pem.empty() ? updater::Updater::create(settings, config)
                                      : updater::test_seam::create_trusting(settings, config, extra_ca_pem);
  if (!created) return "update facility: " + created.error();
  // Whatever register_plugin returns is passed straight back as this function's result.
  return app.register_plugin(make_plugin(std::make_shared<Facility>(std::move(*created))));
}

}  // namespace quorvane
