// The real file chooser of <input type="file">, in a web view of the shell's kind on a real display:
// a user's click opens the engine's chooser ("run-file-chooser", then the GTK dialog), the file picked
// there reaches the page, and the page reads it as text. The browser tests cannot take this path: a
// view driven by WebDriver answers file inputs itself and never shows a chooser.

// gtest first: the X headers define None, a name gtest uses.
#include <gtest/gtest.h>
// clang-format off
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
// clang-format on
#include <stdlib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "shell/web_facilities.hpp"

namespace quorvane::shell {
namespace {

// Runs the main loop until `done` holds; false after `limit`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The page's answer to `script`, as text.
std::string evaluate(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer p) {
        auto* r = static_cast<Result*>(p);
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error)) {
          gchar* text = jsc_value_to_string(value);
          r->text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          r->text = std::string("error: ") + error->message;
          g_error_free(error);
        }
        r->done = true;
      },
      &result);
  EXPECT_TRUE(spin_until([&] { return result.done; })) << script;
  return result.text;
}

GtkFileChooser* shown_file_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next)
    if (GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_FILE_CHOOSER(w->data);
  g_list_free(windows);
  return found;
}

TEST(FileChooser, AUsersClickOpensItAndThePageReadsThePickedFileAsText) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)";
  namespace fs = std::filesystem;
  std::string folder_template = (fs::temp_directory_path() / "quorvane-chooser-XXXXXX").string();
  const fs::path folder = mkdtemp(folder_template.data());
  const fs::path file = folder / "profiles.json";
  const std::string text = "[{\"name\":\"Pumpe 1\",\"host\":\"127.0.0.1\"}]\r\näöü € 😀\nend";
  std::ofstream(file, std::ios::binary) << text;

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  keep_page_in_place(view, "quorvane://localhost");
  int chooser_requests = 0;
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest*, int* n) {
                     ++*n;
                     return FALSE;  // the engine's own chooser, as in the program
                   }),
                   &chooser_requests);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, bool* done) {
                     if (e == WEBKIT_LOAD_FINISHED) *done = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view,
                            "<body style='margin:0'><input type=file id=pick style='width:300px;height:80px'>"
                            "<script>pick.onchange = async () => {"
                            "  window.readText = await pick.files[0].text(); document.title = 'read'; };"
                            "</script></body>",
                            "quorvane://localhost/");
  ASSERT_TRUE(spin_until([&] { return loaded && gtk_widget_get_mapped(GTK_WIDGET(view)); }));
  ASSERT_TRUE(spin_until([&] { return evaluate(view, "document.readyState") == "complete"; }));

  // A real pointer click in the middle of the input, through the X server as a user's click arrives.
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &origin_x, &origin_y);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, origin_x + 150, origin_y + 40, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 20);
  XFlush(display);

  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(spin_until([&] { return (chooser = shown_file_chooser()) != nullptr; })) << "no file chooser shown";
  EXPECT_EQ(chooser_requests, 1);
  gtk_file_chooser_set_filename(chooser, file.c_str());
  ASSERT_TRUE(spin_until([&] {
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    bool same = chosen && file == chosen;
    g_free(chosen);
    return same;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);

  ASSERT_TRUE(spin_until([&] { return evaluate(view, "document.title") == "read"; })) << "the page read nothing";
  EXPECT_EQ(evaluate(view, "window.readText"), text);

  gtk_widget_destroy(window);
  g_object_unref(context);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quorvane::shell
