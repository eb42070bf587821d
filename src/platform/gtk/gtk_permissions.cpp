#include "gtk_permissions.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora::gtk {
namespace {

using Decide = std::function<PermissionAnswer(PermissionKind)>;

// What one request of the engine asks for; a request of a type this shell does not know is
// "other", which the core answers like any other kind.
std::vector<PermissionKind> kinds_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    std::vector<PermissionKind> kinds;
    if (webkit_user_media_permission_is_for_display_device(media)) {
      kinds.push_back(PermissionKind::screen_capture);
    }
    if (webkit_user_media_permission_is_for_video_device(media)) {
      kinds.push_back(PermissionKind::camera);
    }
    if (webkit_user_media_permission_is_for_audio_device(media)) {
      kinds.push_back(PermissionKind::microphone);
    }
    if (kinds.empty()) kinds.push_back(PermissionKind::other);
    return kinds;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {PermissionKind::geolocation};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {PermissionKind::notifications};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {PermissionKind::clipboard_read};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {PermissionKind::pointer_lock};
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {PermissionKind::device_info};
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
    return {PermissionKind::website_data_access};
  }
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) {
    return {PermissionKind::media_key_system};
  }
  if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request)) {
    return {PermissionKind::media_plugins};
  }
  return {PermissionKind::other};
}

// The names that the Permissions API gives the features (the engine passes them on as pages
// wrote them; "push" arrives as "notifications").
constexpr std::array<std::pair<std::string_view, PermissionKind>, 10> QUERY_NAMES = {{
    {"geolocation", PermissionKind::geolocation},
    {"notifications", PermissionKind::notifications},
    {"push", PermissionKind::notifications},
    {"camera", PermissionKind::camera},
    {"microphone", PermissionKind::microphone},
    {"display-capture", PermissionKind::screen_capture},
    {"clipboard-read", PermissionKind::clipboard_read},
    {"pointer-lock", PermissionKind::pointer_lock},
    {"storage-access", PermissionKind::website_data_access},
    {"screen-wake-lock", PermissionKind::screen_wake_lock},
}};

PermissionKind kind_named(const char* name) {
  const std::string_view wanted = name ? name : "";
  for (const auto& [query_name, kind] : QUERY_NAMES) {
    if (query_name == wanted) return kind;
  }
  return PermissionKind::other;
}

gboolean request(WebKitWebView*, WebKitPermissionRequest* request, gpointer p) {
  const auto& decide = *static_cast<const Decide*>(p);
  bool allowed = true;
  for (const PermissionKind kind : kinds_of(request)) {
    allowed = allowed && decide(kind) == PermissionAnswer::allow;
  }
  if (allowed) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;  // answered: the engine's own default (pointer lock allowed) never applies
}

// The engine also asks this before deciding some features itself (keeping the screen on, and
// whether a page may list the devices' names), so the answer is the request's, never "prompt".
gboolean query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer p) {
  const auto& decide = *static_cast<const Decide*>(p);
  const bool allowed =
      decide(kind_named(webkit_permission_state_query_get_name(query))) == PermissionAnswer::allow;
  webkit_permission_state_query_finish(
      query, allowed ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

}  // namespace

void answer_permissions(WebKitWebView* view, const Decide& decide) {
  if (!decide) return;
  // Each handler holds its own copy, freed when the handler goes with the view.
  const auto free_decide = [](gpointer p, GClosure*) { delete static_cast<Decide*>(p); };
  g_signal_connect_data(view, "permission-request", G_CALLBACK(request), new Decide(decide),
                        free_decide, GConnectFlags{});
  g_signal_connect_data(view, "query-permission-state", G_CALLBACK(query), new Decide(decide),
                        free_decide, GConnectFlags{});
}

}  // namespace pelmora::gtk
