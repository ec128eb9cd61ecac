#include "shell/web_facilities.hpp"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "shell/downloads.hpp"

namespace quorvane::shell {

namespace {

constexpr const char* reserved_key = "quorvane-reserved-file";

gboolean decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  std::filesystem::path folder = download_folder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  auto path = reserve_download_file(folder, download_file_name(suggested ? suggested : ""));
  if (!path) {
    std::fprintf(stderr, "download not saved: no free file name in %s\n", folder.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), reserved_key, g_strdup(path->c_str()), g_free);
  // The file was created empty a moment ago by us alone; the engine may write over that one only.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path->c_str());
  return TRUE;
}

// A failed or cancelled download leaves no empty file behind under the name it had reserved.
void on_failed(WebKitDownload* download, GError*, gpointer) {
  const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), reserved_key));
  GStatBuf st;
  if (path && g_lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) g_unlink(path);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !(g_str_has_prefix(uri, "blob:") || g_str_has_prefix(uri, "data:"))) return FALSE;
  webkit_policy_decision_download(decision);
  return TRUE;
}

}  // namespace

void keep_downloads_out_of_view(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
}

void attach_download_handling(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace quorvane::shell
