#include "program.hpp"

#include <cstdio>
#include <cstdlib>

#include <kx_modbus/diagnostics.hpp>
#include <quorvane/updater/process.hpp>

#include "backend/app_handle.hpp"
#include "backend/commands/network.hpp"
#include "backend/router.hpp"
#include "backend/startup.hpp"
#include "backend/state.hpp"
#include "shell/application.hpp"
#include "shell/updater_plugin.hpp"

namespace quorvane {

namespace {

// The test settings change the configuration the shell starts from, nothing else.
void apply_test_settings(const TestSettings& test, shell::AppContext& context) {
  if (!test.update_endpoint.empty())
    context.plugins["updater"]["endpoints"] = nlohmann::json::array({test.update_endpoint});
  if (!test.update_pubkey.empty()) context.plugins["updater"]["pubkey"] = test.update_pubkey;
  if (!test.version.empty()) {
    context.package_info.version = shell::parse_semver(test.version);
    context.version = test.version;
  }
}

}  // namespace

std::optional<std::string> setup_app(shell::App& app) {
  return setup_app(app, {});
}

std::optional<std::string> setup_app(shell::App& app, const std::string& update_ca_pem) {
  if (auto err = register_update_plugin(app, update_ca_pem)) return err;
  if (auto err = app.register_plugin(shell::make_process_plugin())) return err;
  return std::nullopt;
}

void run(const StartOptions& options) {
  // The Modbus library's diagnostics (the slave's listening address and connection errors, why a read gave
  // NaN) go to standard error, one line each.
  kx::modbus::set_diagnostic_sink(kx::modbus::write_diagnostic_to_standard_error);
  // A flood of masters must meet the system's limit of descriptors, not the much lower default one.
  raise_descriptor_limit();
  // Taken before an update can replace the file: afterwards /proc/self/exe names the old, deleted one.
  const auto executable = updater::current_executable();
  const auto arguments = updater::current_arguments();
  // The back end's one state, and what its commands may look up besides.
  auto managed = std::make_shared<ManagedState>();
  managed->manage(std::make_shared<AppState>());
  if (options.test.scan_port_502 != 0) managed->manage(std::make_shared<ScanPortStandIn>(options.test.scan_port_502));
  shell::Builder builder;
  builder.setup([ca = options.test.update_ca_pem](shell::App& app) { return setup_app(app, ca); });
  builder.automation(options.automation);

  std::optional<shell::AppContext> context;
  try {
    run_on_config_thread([&] {
      context = shell::build_app_context(shell::embedded_assets());
      apply_test_settings(options.test, *context);
    });
  } catch (const StartupError& e) {
    fatal_startup(e.what());
  }

  std::unique_ptr<shell::Application> app;
  try {
    app = builder.build(std::move(*context));
  } catch (const std::exception& e) {
    fatal_startup(std::string("error while running the application: ") + e.what());
  }
  // The page can call nothing before the loop runs, so the router is in place before the first call.
  app->invoke_handler([backend = AppHandle(app->events(), std::move(managed))](
                          std::string_view name, nlohmann::json args, InvokeResolver&& resolver) {
    return route_command(name, std::move(args), std::move(resolver), backend);
  });
  int status = app->run();
  if (const auto& error = app->setup_error()) fatal_startup("error while running the setup hook: " + *error);
  const bool restart = app->restart_requested();
  // Releasing the web engine lets it write local storage out before the process ends.
  app.reset();
  std::fflush(nullptr);
  if (restart) {
    // The same process becomes the (possibly updated) program again, with the same arguments.
    const auto reason = updater::restart_process(executable, arguments);
    std::fprintf(stderr, "restart failed: %s\n", reason.c_str());
    std::_Exit(1);
  }
  // Tasks of the worker pool may still run; the process ends without waiting for them.
  std::_Exit(status);
}

}  // namespace quorvane
