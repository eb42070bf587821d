#include "gtk_downloads.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gtk_shell.hpp"
#include "gtk_window.hpp"

namespace pelmora::gtk {
namespace {

constexpr const char* OWNER_KEY = "pelmora-download-owner";
constexpr const char* STATE_KEY = "pelmora-download-state";

// One download as the hooks see it. Owned by the download object, so it lives exactly as long
// as the signals that use it. The window is held strongly: the end must still reach the core
// (which cleans up after a failure and announces it elsewhere) after the window has closed.
struct DownloadState {
  std::shared_ptr<GtkWindowHandle> window;
  DownloadId id;
  std::string url;
  bool asked = false;
  bool failed = false;
  bool ended = false;
};

// The application window a view belongs to: its own view, or the one that opened the pop-up,
// closed or not.
std::shared_ptr<GtkWindowHandle> owner_of(GtkShell& shell, WebKitWebView* view) {
  if (!view) return nullptr;
  for (const auto& window : shell.windows()) {
    if (GtkShell::web_view(*window) == view) {
      return std::dynamic_pointer_cast<GtkWindowHandle>(window);
    }
  }
  const auto* opener = static_cast<const std::shared_ptr<GtkWindowHandle>*>(
      g_object_get_data(G_OBJECT(view), OWNER_KEY));
  return opener ? *opener : nullptr;
}

// The body's length as it arrives, when the response announced it: a Content-Length with no
// content coding (a coded body is decoded on its way in, so its length is another).
std::optional<std::uint64_t> announced_length(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers || soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) {
    return std::nullopt;
  }
  const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
  if (coding && g_ascii_strcasecmp(coding, "identity") != 0) return std::nullopt;
  return static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
}

void end(WebKitDownload* download, DownloadState& state, bool finished) {
  if (!state.asked || state.ended) return;
  state.ended = true;
  if (const auto& hook = state.window->hooks().download_ended) {
    hook(*state.window, state.id, state.url,
         DownloadOutcome{finished, webkit_download_get_received_data_length(download),
                         announced_length(download)});
  }
}

gboolean decide_destination(WebKitDownload* download, const gchar* suggested, gpointer p) {
  auto& state = *static_cast<DownloadState*>(p);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  state.url = uri ? uri : "";
  state.asked = true;
  const auto answer = state.window->hooks().download_requested(
      *state.window, state.id, state.url, std::filesystem::path(suggested ? suggested : ""));
  gchar* destination = answer ? g_filename_to_uri(answer->c_str(), nullptr, nullptr) : nullptr;
  if (!destination) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The core has claimed the path by creating an empty file there, which the engine must be
  // allowed to replace. Refusing would not protect anything: when the engine finds the path
  // taken, its clean-up deletes whatever is there.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, destination);
  g_free(destination);
  return TRUE;
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer p) {
  auto& shell = *static_cast<GtkShell*>(p);
  auto window = owner_of(shell, webkit_download_get_web_view(download));
  if (!window) {
    // Every view of the application has an owner; a download from anywhere else is not one a
    // page of the application started.
    webkit_download_cancel(download);
    return;
  }
  if (!window->hooks().download_requested) return;  // the engine's default
  // Counted on the UI thread only; no count is given twice while the application runs.
  static std::uint64_t downloads_started = 0;
  auto* state = new DownloadState{
      std::move(window), DownloadId{++downloads_started}, {}, false, false, false};
  g_object_set_data_full(G_OBJECT(download), STATE_KEY, state,
                         [](gpointer s) { delete static_cast<DownloadState*>(s); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), state);
  // A failure (a cancellation too) is reported as failed and then finished; the end is told
  // once, at the first of the two.
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer s) {
                     auto& st = *static_cast<DownloadState*>(s);
                     st.failed = true;
                     end(d, st, false);
                   }),
                   state);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer s) {
                     auto& st = *static_cast<DownloadState*>(s);
                     end(d, st, !st.failed);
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

void set_download_owner(GtkWidget* popup_view, std::shared_ptr<GtkWindowHandle> opener) {
  g_object_set_data_full(
      G_OBJECT(popup_view), OWNER_KEY, new std::shared_ptr<GtkWindowHandle>(std::move(opener)),
      [](gpointer p) { delete static_cast<std::shared_ptr<GtkWindowHandle>*>(p); });
}

}  // namespace pelmora::gtk
