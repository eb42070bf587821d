#include "gtk_downloads.hpp"

#include <filesystem>
#include <memory>
#include <optional>

#include "gtk_shell.hpp"
#include "gtk_window.hpp"

namespace pelmora::gtk {
namespace {

constexpr const char* OWNER_KEY = "pelmora-download-owner";
constexpr const char* STATE_KEY = "pelmora-download-state";

// One download as the hooks see it. Owned by the download object, so it lives exactly as long
// as the signals that use it. The window is held strongly: the end must still reach the core
// (which releases the name it reserved) after the window has closed.
struct DownloadState {
  std::shared_ptr<GtkWindowHandle> window;
  std::string url;
  bool asked = false;
  bool failed = false;
  bool ended = false;
};

std::shared_ptr<GtkWindowHandle> as_handle(const WindowPtr& window) {
  return std::dynamic_pointer_cast<GtkWindowHandle>(window);
}

// The application window a view belongs to: its own view, or the pop-up it opened.
std::shared_ptr<GtkWindowHandle> owner_of(GtkShell& shell, WebKitWebView* view) {
  if (!view) return nullptr;
  for (const auto& window : shell.windows()) {
    if (GtkShell::web_view(*window) == view) return as_handle(window);
  }
  const auto* opener = static_cast<const char*>(g_object_get_data(G_OBJECT(view), OWNER_KEY));
  return opener ? as_handle(shell.window(opener)) : nullptr;
}

void end(DownloadState& state, bool success) {
  if (!state.asked || state.ended) return;
  state.ended = true;
  if (const auto& hook = state.window->hooks().download_ended) {
    hook(*state.window, state.url, success);
  }
}

gboolean decide_destination(WebKitDownload* download, const gchar* suggested, gpointer p) {
  auto& state = *static_cast<DownloadState*>(p);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  state.url = uri ? uri : "";
  state.asked = true;
  const auto answer = state.window->hooks().download_requested(
      *state.window, state.url, std::filesystem::path(suggested ? suggested : ""));
  gchar* destination = answer ? g_filename_to_uri(answer->c_str(), nullptr, nullptr) : nullptr;
  if (!destination) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The engine then creates the file exclusively: should anything have appeared at the path
  // since it was chosen, the download fails rather than replace it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination);
  g_free(destination);
  return TRUE;
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer p) {
  auto& shell = *static_cast<GtkShell*>(p);
  auto window = owner_of(shell, webkit_download_get_web_view(download));
  if (!window) {
    // Nothing of the application starts downloads without a view, and a download no window can
    // announce would be saved without the user ever hearing of it.
    webkit_download_cancel(download);
    return;
  }
  if (!window->hooks().download_requested) return;  // the engine's default
  auto* state = new DownloadState{std::move(window), {}, false, false, false};
  g_object_set_data_full(G_OBJECT(download), STATE_KEY, state,
                         [](gpointer s) { delete static_cast<DownloadState*>(s); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), state);
  // A failure (a cancellation too) is reported as failed and then finished; the end is told
  // once, at the first of the two.
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer s) {
                     auto& st = *static_cast<DownloadState*>(s);
                     st.failed = true;
                     end(st, false);
                   }),
                   state);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer s) {
                     auto& st = *static_cast<DownloadState*>(s);
                     end(st, !st.failed);
                   }),
                   state);
}

}  // namespace

void watch_downloads(WebKitWebContext* context, GtkShell& shell) {
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), &shell);
}

void watch_download_loads(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                     // Left alone, the engine drops a main-frame response it cannot show, and
                     // the user's click would seem to do nothing.
                     if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
                         webkit_response_policy_decision_is_mime_type_supported(response)) {
                       return FALSE;
                     }
                     webkit_policy_decision_download(decision);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(
      view, "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) -> gboolean {
        return g_error_matches(error, WEBKIT_POLICY_ERROR,
                               WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
      }),
      nullptr);
}

void set_download_owner(GtkWidget* popup_view, const std::string& opener_label) {
  g_object_set_data_full(G_OBJECT(popup_view), OWNER_KEY, g_strdup(opener_label.c_str()), g_free);
}

}  // namespace pelmora::gtk
