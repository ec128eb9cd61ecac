#include "shell/application.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/bridge_script.hpp"
#include "shell/core_plugins.hpp"
#include "shell/detail/shell_window.hpp"
#include "shell/page_dispatcher.hpp"
#include "shell/web_facilities.hpp"

namespace quorvane::shell {

namespace {

constexpr const char* scheme = "quorvane";
// Local storage is keyed by this origin: changing scheme or host loses every stored value.
constexpr std::string_view origin = "quorvane://localhost";

std::string data_home_dir(const char* base, const std::string& identifier) {
  return (std::filesystem::path(base) / identifier).string();
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetProvider*>(data);
  gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  auto asset = resolve_asset(*assets, path ? path : "/");
  g_free(path);
  if (!asset) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
    return;
  }
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type_for(asset->key)).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// 32 bytes from the kernel's random source, as hex: a secret no frame can guess.
std::string new_page_secret() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const auto n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "no random source for the page bridge's secret\n");
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// One page call's WebKit reply, held until its answer is ready; answered and released on the main thread.
//
// The answer travels as the reply's error text, never as a script value. A value must be made in the script
// context the engine keeps for these messages, which it replaces after ten seconds without use. A value made in the
// context a call came with, answered after such a pause (a connect that waits for the system, a page left alone),
// belonged to a script engine the web engine had already let go: the held reply kept that one alive, and the answer
// handed the web engine a value of it and then destroyed it from here, inside the engine. A text belongs to no
// context. The bridge script reads the envelope, {"ok": result} or {"err": text}, from the error it receives.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  void deliver(const Reply& r) {
    if (!reply) return;
    const std::string envelope =
        r.ok ? R"({"ok":)" + r.text + "}" : R"({"err":)" + nlohmann::json(r.text).dump() + "}";
    webkit_script_message_reply_return_error_message(reply, envelope.c_str());
    webkit_script_message_reply_unref(std::exchange(reply, nullptr));
  }
};

}  // namespace

struct Application::Impl {
  std::shared_ptr<const AppContext> context;
  SetupHook setup;
  std::optional<std::string> setup_error;
  CommandRouter router;
  bool automation = false;

  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::shared_ptr<PageDispatcher> dispatcher;
  // What the dispatcher's turns run on: the back end's forwarders keep the dispatcher and may still schedule a turn
  // after this application is gone, so the turn reaches it only through this, cleared by the destructor.
  std::shared_ptr<Impl*> turn_target;
  std::unique_ptr<App> app;
  std::unique_ptr<Bridge> bridge;
  detail::ShellWindows windows;
  // Per window: the bridge script for the next load of the program's page, and the secrets of the bridge scripts.
  struct PageBridge {
    WebKitUserContentManager* content = nullptr;  // owned by the window's view
    WebKitUserScript* script = nullptr;
    std::string secret;       // of the document on show: its calls carry it
    std::string next_secret;  // of the script for the load under way, which takes over when that load commits
  };
  std::map<std::string, PageBridge> page_bridges;
  std::optional<int> exit_code;
  bool restart = false;

  ~Impl() {
    // The windows go first, while everything their handlers reach is still here; with their views goes the last
    // hold on the web engine, which then writes its data out.
    std::vector<GtkWidget*> open;
    for (auto& [label, w] : windows) open.push_back(GTK_WIDGET(w.window));
    for (GtkWidget* w : open) gtk_widget_destroy(w);
    if (turn_target) *turn_target = nullptr;
    for (auto& [label, bridge] : page_bridges)
      if (bridge.script) webkit_user_script_unref(bridge.script);
    if (web_context) g_object_unref(web_context);
    if (gtk_app) g_object_unref(gtk_app);
  }

  void create_web_context() {
    const std::string& id = context->identifier;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_home_dir(g_get_user_data_dir(), id).c_str(), "base-cache-directory",
        data_home_dir(g_get_user_cache_dir(), id).c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(web_context, scheme, serve_asset,
                                           const_cast<AssetProvider*>(context->assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Secure and CORS-enabled, never "local": a local scheme refuses the crossorigin module script.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    attach_download_handling(web_context);
    if (automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, Impl* self) {
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, self->context->product_name.c_str());
                         const SemVer& v = self->context->package_info.version;
                         webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                         webkit_automation_session_set_application_info(s, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(s, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, Impl* self) {
                                            auto it = self->windows.find("main");
                                            return it == self->windows.end() ? nullptr : it->second.view;
                                          }),
                                          self);
                       }),
                       this);
    }
  }

  void create_window(const WindowConfig& config) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    page_bridges[config.label].content = content;
    renew_page_bridge(config.label);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler_name, nullptr);
    g_signal_connect_data(
        content, (std::string("script-message-with-reply-received::") + bridge_handler_name).c_str(),
        G_CALLBACK(on_message), new WindowRef{this, config.label},
        +[](gpointer p, GClosure*) { delete static_cast<WindowRef*>(p); }, GConnectFlags(0));

    // Forms, tables and one canvas chart gain nothing from GPU compositing, and bringing up GL (a software
    // renderer above all) costs start-up in the web process and every frame after. Given at construction, so
    // the view never starts in the other mode.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    keep_page_in_place(view, origin);

    // A plain toplevel: the application, which is registered only when the event loop starts, takes it
    // then (adopt_windows).
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
    if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    std::string label = config.label;
    windows[label] = detail::ShellWindow{label, GTK_WINDOW(window), view, std::nullopt};
    g_object_set_data_full(G_OBJECT(view), "quorvane-label", g_strdup(label.c_str()), g_free);
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(+[](GtkWidget*, WindowRef* ref) {
          ref->self->windows.erase(ref->label);
          if (auto b = ref->self->page_bridges.find(ref->label); b != ref->self->page_bridges.end()) {
            if (b->second.script) webkit_user_script_unref(b->second.script);
            ref->self->page_bridges.erase(b);
          }
          ref->self->dispatcher->listeners().clear_window(ref->label);
          ref->self->dispatcher->forget_window(ref->label);
        }),
        new WindowRef{this, label}, +[](gpointer p, GClosure*) { delete static_cast<WindowRef*>(p); },
        GConnectFlags(0));
    // Every load gets a bridge script with a new secret, so calls from the document it replaces are no longer
    // taken for the top frame's once the new one is in place; a load that is refused before it commits leaves the
    // document on show, and its secret, as they were. A new document has none of the old one's callbacks.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, Impl* self) {
                       const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(v), "quorvane-label"));
                       if (e == WEBKIT_LOAD_STARTED) self->renew_page_bridge(label);
                       if (e == WEBKIT_LOAD_COMMITTED) {
                         auto& bridge = self->page_bridges[label];
                         bridge.secret = std::exchange(bridge.next_secret, {});
                         self->dispatcher->listeners().clear_window(label);
                       }
                     }),
                     this);
    // WebDriver closes the window through the view.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                       if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v)); GTK_IS_WINDOW(top))
                         gtk_widget_destroy(top);
                     }),
                     nullptr);

    const std::string url =
        config.url.find("://") == std::string::npos
            ? std::string(origin) + "/" + (config.url.starts_with('/') ? config.url.substr(1) : config.url)
            : config.url;
    webkit_web_view_load_uri(view, url.c_str());
    if (config.visible) {
      gtk_widget_show_all(window);
      if (config.focus) gtk_window_present(GTK_WINDOW(window));
    }
  }

  struct WindowRef {
    Impl* self;
    std::string label;
  };

  // Replaces the window's bridge script by one with a new secret, for the page load about to start. The custom
  // scheme serves our page from this thread, so the new script reaches the web process before the document it is
  // for. It goes into the program's own page only: a document from anywhere else never gets the bridge object.
  void renew_page_bridge(const std::string& label) {
    PageBridge& bridge = page_bridges[label];
    if (!bridge.content) return;
    if (bridge.script) {
      webkit_user_content_manager_remove_script(bridge.content, bridge.script);
      webkit_user_script_unref(bridge.script);
    }
    bridge.next_secret = new_page_secret();
    const std::string own_pages = std::string(origin) + "/*";
    const char* const allow[] = {own_pages.c_str(), nullptr};
    bridge.script = webkit_user_script_new(bridge_script(bridge.next_secret).c_str(),
                                           WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(bridge.content, bridge.script);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             WindowRef* ref) {
    Impl* self = ref->self;
    Caller caller{ref->label, ExecutionContext::remote, {}};
    if (auto b = self->page_bridges.find(ref->label); b != self->page_bridges.end())
      caller.page_secret = b->second.secret;
    if (auto it = self->windows.find(ref->label); it != self->windows.end()) {
      const char* uri = webkit_web_view_get_uri(it->second.view);
      if (uri && std::string_view(uri).starts_with(std::string(origin) + "/")) caller.context = ExecutionContext::local;
    }
    auto pending = std::make_shared<PendingReply>(PendingReply{webkit_script_message_reply_ref(reply)});
    std::weak_ptr<PageDispatcher> dispatcher = self->dispatcher;
    // The answer may come from any thread; the reply is answered on the main thread only. Once the application is
    // gone, the reply is left as it is: releasing it would make the engine answer it on whichever thread let go last.
    InvokeResolver::Sink sink = [pending, dispatcher](Reply r) {
      if (auto d = dispatcher.lock()) d->post([pending, r = std::move(r)] { pending->deliver(r); });
    };
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    self->bridge->handle(text ? text : "", caller, std::move(sink));
    g_free(text);
    return TRUE;
  }

  // The windows were made before the loop started; the application now keeps them, and ends when the
  // last one closes.
  void adopt_windows() {
    for (auto& [label, w] : windows) gtk_window_set_application(w.window, gtk_app);
  }

  void activate() {
    adopt_windows();
    // Before any call of the page: the page's messages are dispatched by the loop, which runs only after this.
    if (setup) {
      if (auto err = setup(*app)) {
        setup_error = std::move(err);
        g_application_quit(G_APPLICATION(gtk_app));
      }
    }
  }
};

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::automation(bool allowed) {
  automation_ = allowed;
  return *this;
}

std::unique_ptr<Application> Builder::build(AppContext context) {
  if (!context.assets || !context.access_list) throw BuildError("the configuration has no assets or access list");
  if (!gtk_init_check(nullptr, nullptr)) throw BuildError("failed to initialize GTK: cannot open display");

  auto impl = std::make_unique<Application::Impl>();
  impl->context = std::make_shared<const AppContext>(std::move(context));
  impl->setup = std::move(setup_);
  impl->automation = automation_;
  Application::Impl* self = impl.get();

  // The web process takes longer to start than everything else here together, so the windows, and with
  // them their page loads, come first; the rest is set up while it starts. The page cannot reach the shell
  // before the event loop runs, and by then every facility and the setup hook are in place.
  const auto& icon = impl->context->default_window_icon;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, window_icon_size,
                                               window_icon_size, window_icon_size * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  impl->create_web_context();
  for (const WindowConfig& w : impl->context->windows)
    if (w.create) impl->create_window(w);
  // The page reads the colour scheme at its first render. The engine hears of a change from GtkSettings
  // before it gets any byte of the page, which is served only once the loop runs.
  follow_desktop_colour_scheme();

  // A source of the main loop, never a direct call: the dispatcher schedules its next turn from inside a flush.
  impl->turn_target = std::make_shared<Application::Impl*>(self);
  impl->dispatcher = std::make_shared<PageDispatcher>(main_loop_scheduler(nullptr, [target = impl->turn_target] {
    Application::Impl* s = *target;
    if (!s) return;  // the application is gone; what the pages would have got goes nowhere
    s->dispatcher->flush([s](const std::string& label, const std::string& script) {
      auto it = s->windows.find(label);
      if (it == s->windows.end()) {
        s->dispatcher->evaluated(label);
        return;
      }
      // The completion tells the dispatcher the page is ready for the next batch; it comes also
      // when the script fails or the page goes away.
      auto* done = new std::pair<std::weak_ptr<PageDispatcher>, std::string>(s->dispatcher, label);
      webkit_web_view_evaluate_javascript(
          it->second.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
          +[](GObject* view, GAsyncResult* result, gpointer p) {
            std::unique_ptr<std::pair<std::weak_ptr<PageDispatcher>, std::string>> done(
                static_cast<std::pair<std::weak_ptr<PageDispatcher>, std::string>*>(p));
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
              g_object_unref(value);
            if (auto d = done->first.lock()) d->evaluated(done->second);
          },
          done);
    });
  }));
  impl->app = std::make_unique<App>(impl->context, impl->dispatcher);
  impl->app->on_exit = [self](int code) {
    self->exit_code = code;
    g_application_quit(G_APPLICATION(self->gtk_app));
  };
  impl->app->on_restart = [self] {
    self->restart = true;
    self->exit_code = 0;
    g_application_quit(G_APPLICATION(self->gtk_app));
  };
  if (auto err = register_core_plugins(*impl->app, *impl->dispatcher)) throw BuildError(*err);
  if (auto err = impl->app->register_plugin(detail::make_window_plugin(impl->windows))) throw BuildError(*err);
  if (auto err = impl->app->register_plugin(detail::make_webview_plugin(impl->windows))) throw BuildError(*err);
  impl->bridge = std::make_unique<Bridge>(
      *impl->app, *impl->context->access_list,
      [self](std::string_view name, nlohmann::json args, InvokeResolver&& resolver) {
        return self->router && self->router(name, std::move(args), std::move(resolver));
      });

  // No single-instance guard: a second copy starts with its own state.
  impl->gtk_app = gtk_application_new(impl->context->identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  if (!impl->gtk_app) throw BuildError("invalid application identifier " + impl->context->identifier);
  g_signal_connect(impl->gtk_app, "activate", G_CALLBACK(+[](GtkApplication*, Application::Impl* s) { s->activate(); }),
                   self);

  return std::unique_ptr<Application>(new Application(std::move(impl)));
}

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Application::~Application() = default;

std::shared_ptr<EventSink> Application::events() const {
  return impl_->dispatcher;
}

void Application::invoke_handler(CommandRouter router) {
  impl_->router = std::move(router);
}

const std::optional<std::string>& Application::setup_error() const noexcept {
  return impl_->setup_error;
}

int Application::run() {
  // Our own flags, if any, were read before; GTK sees none.
  char name[] = "quorvane";
  char* argv[] = {name, nullptr};
  int status = g_application_run(G_APPLICATION(impl_->gtk_app), 1, argv);
  return impl_->exit_code.value_or(status);
}

bool Application::restart_requested() const noexcept {
  return impl_->restart;
}

}  // namespace quorvane::shell
