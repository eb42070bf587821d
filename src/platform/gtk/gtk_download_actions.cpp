#include "gtk_download_actions.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "download_protocol.hpp"
#include "gtk_window.hpp"

namespace pelmora::gtk {
namespace {

namespace protocol = download_protocol;

constexpr const char* INPUT_KEY = "pelmora-user-input";

// What the window system last delivered to a view, kept on the view itself.
struct UserInput {
  // When, unless a choice was already given it: one click or key counts for one choice at most.
  std::optional<std::chrono::steady_clock::time_point> unclaimed;
  guint32 server_time = GDK_CURRENT_TIME;
};

UserInput& user_input(WebKitWebView* view) {
  auto* input = static_cast<UserInput*>(g_object_get_data(G_OBJECT(view), INPUT_KEY));
  if (!input) {
    input = new UserInput;
    g_object_set_data_full(G_OBJECT(view), INPUT_KEY, input,
                           [](gpointer p) { delete static_cast<UserInput*>(p); });
  }
  return *input;
}

// Before the engine sees the event. Only what the window system produced counts: an event that
// another program sent to the window (XSendEvent) is marked as such and is no input of the user.
gboolean input_seen(GtkWidget* view, GdkEvent* event, gpointer) {
  if (event->any.send_event) return FALSE;
  UserInput& input = user_input(WEBKIT_WEB_VIEW(view));
  input.unclaimed = std::chrono::steady_clock::now();
  input.server_time = gdk_event_get_time(event);
  return FALSE;
}

gboolean action_chosen(WebKitWebView* view, WebKitUserMessage* message, gpointer p) {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::ACTION) != 0) return FALSE;
  auto* window = static_cast<GtkWindowHandle*>(p);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::ACTION_SIGNATURE))) {
    return TRUE;
  }
  guint64 token = 0;
  const char *action = nullptr, *address = nullptr;
  g_variant_get(params, "(t&s&s)", &token, &action, &address);
  DownloadActionRequest request;
  if (g_strcmp0(action, protocol::ACTION_OPEN) == 0) {
    request.action = DownloadAction::open;
  } else if (g_strcmp0(action, protocol::ACTION_SHOW) == 0) {
    request.action = DownloadAction::show_in_folder;
  } else {
    return TRUE;
  }
  request.token = token;
  request.page_url = address;
  request.user_input = std::exchange(user_input(view).unclaimed, std::nullopt);
  if (const auto& hook = window->hooks().download_action) hook(*window, request);
  return TRUE;
}

}  // namespace

void watch_download_actions(GtkWindowHandle& window) {
  WebKitWebView* view = window.view();
  for (const char* signal :
       {"button-press-event", "button-release-event", "key-press-event", "key-release-event"}) {
    g_signal_connect(view, signal, G_CALLBACK(input_seen), &window);
  }
  g_signal_connect(view, "user-message-received", G_CALLBACK(action_chosen), &window);
}

guint32 last_input_time(WebKitWebView* view) {
  const auto* input = static_cast<UserInput*>(g_object_get_data(G_OBJECT(view), INPUT_KEY));
  return input ? input->server_time : GDK_CURRENT_TIME;
}

Result<> GtkWindowHandle::show_saved_download(const SavedDownloadToast& toast) {
  if (!view_) return tl::unexpected(window_gone());
  const auto ms =
      static_cast<guint32>(std::clamp<std::int64_t>(toast.duration.count(), 0, G_MAXUINT32));
  // A message carries text only as whole UTF-8.
  gchar* text = g_utf8_make_valid(toast.text.data(), static_cast<gssize>(toast.text.size()));
  webkit_web_view_send_message_to_page(
      view_,
      webkit_user_message_new(
          protocol::SHOW, g_variant_new(protocol::SHOW_SIGNATURE, static_cast<guint64>(toast.token),
                                        text, ms, static_cast<gboolean>(toast.offer_open))),
      nullptr, nullptr, nullptr);
  g_free(text);
  return {};
}

}  // namespace pelmora::gtk
