// The yardstick of the first-paint figure (tests/e2e/measure.mjs): the least a GTK + WebKitGTK program
// does to show a page, measured the same way as the program. A GtkApplication with one window and one web
// view that loads a tiny page from a custom scheme, built in the order the program's shell builds its
// own (window and load first, then the application's loop), with the engine settings the shell also uses
// (no GPU compositing, its own data and cache folders, the scheme secure and CORS-enabled), and, with
// --automation, the hooks WebKitWebDriver needs to drive it. Nothing else: no bridge, no back end, no
// asset table, so the figure's difference is what the program and its page add.
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Minimal</title></head>"
    "<body><p>Minimal WebKitGTK page</p></body></html>";

static WebKitWebView* view;

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof page - 1);
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static WebKitWebView* automation_view(WebKitAutomationSession* session, gpointer unused) {
  (void)session;
  (void)unused;
  return view;
}

static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer unused) {
  (void)context;
  (void)unused;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "MinimalWebView");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), NULL);
}

static void activate(GtkApplication* app, gpointer window) {
  gtk_window_set_application(GTK_WINDOW(window), app);
}

static void close_view(WebKitWebView* v, gpointer unused) {
  (void)unused;
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(v)));
}

int main(int argc, char** argv) {
  gboolean automation = argc > 1 && strcmp(argv[1], "--automation") == 0;
  if (!gtk_init_check(NULL, NULL)) return 1;

  gchar* data = g_build_filename(g_get_user_data_dir(), "minimal-webview", NULL);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), "minimal-webview", NULL);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, NULL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  g_free(data);
  g_free(cache);
  webkit_web_context_register_uri_scheme(context, "minimal", serve, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "minimal");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "minimal");
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), NULL);
  }

  WebKitSettings* settings =
      webkit_settings_new_with_settings("hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, NULL);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                      "is-controlled-by-automation", automation, NULL));
  g_object_unref(settings);
  g_signal_connect(view, "close", G_CALLBACK(close_view), NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "minimal://localhost/index.html");
  gtk_widget_show_all(window);

  // The application takes the window when its loop starts, and ends when the window closes.
  GtkApplication* app = gtk_application_new("org.quorvane.MinimalWebView", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), window);
  char name[] = "minimal_webview";
  char* args[] = {name, NULL};
  int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  g_object_unref(context);
  return status;
}
