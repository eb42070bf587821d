#include "gtk_page_recovery.hpp"

#include <memory>
#include <string>

#include "bridge_protocol.hpp"
#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/policy/script_text.hpp"
#include "gtk_window.hpp"

namespace pelmora::gtk {
namespace {

static_assert(std::string_view(bridge_protocol::LOCAL_SCHEME) == LOCAL_SCHEME &&
                  std::string_view(bridge_protocol::LOCAL_HOST) == LOCAL_HOST,
              "the extension must know the local origin as the core does");

// The engine's error, in the core's words.
LoadFailureCause cause_of(const GError* error) {
  if (!error) return LoadFailureCause::other;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    return error->code == WEBKIT_NETWORK_ERROR_CANCELLED ? LoadFailureCause::cancelled
                                                         : LoadFailureCause::other;
  }
  if (error->domain == WEBKIT_POLICY_ERROR) {
    // A response the view cannot show goes to a download; any other policy error is a refusal.
    return error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE
               ? LoadFailureCause::handled_elsewhere
               : LoadFailureCause::refused;
  }
  if (error->domain == WEBKIT_PLUGIN_ERROR) {
    return error->code == WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD ? LoadFailureCause::handled_elsewhere
                                                               : LoadFailureCause::other;
  }
  if (error->domain == G_TLS_ERROR) return LoadFailureCause::untrusted_certificate;
  if (error->domain == G_RESOLVER_ERROR) {
    switch (error->code) {
      case G_RESOLVER_ERROR_NOT_FOUND:
        return LoadFailureCause::name_not_resolved;
      case G_RESOLVER_ERROR_TEMPORARY_FAILURE:  // no name server could be reached
        return LoadFailureCause::no_connection;
      default:
        return LoadFailureCause::other;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED:
        return LoadFailureCause::cancelled;
      case G_IO_ERROR_HOST_NOT_FOUND:
        return LoadFailureCause::name_not_resolved;
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_CONNECTION_CLOSED:  // the same code as G_IO_ERROR_BROKEN_PIPE
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_PROXY_FAILED:
        return LoadFailureCause::no_connection;
      default:
        return LoadFailureCause::other;
    }
  }
  return LoadFailureCause::other;
}

// The address of the view's current history entry, or empty.
std::string current_entry(WebKitWebView* view) {
  WebKitBackForwardListItem* item =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
  const char* uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
  return uri ? uri : "";
}

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The engine's record of a view's history, as it hands it out to be restored later, in its
// version 2: (version, [(title, frame state, policy for external addresses)], current index),
// each frame state (address, original address, referrer, target, form contents, state
// object, document and item sequence numbers, scroll position, scale, request body, [the
// frame states of the frames in it]).
constexpr guint16 SESSION_VERSION = 2;
constexpr char FRAME_LAYOUT[] = "(ssssasmayxx(ii)dm(sa(uaysxmxmds))av)";
constexpr gsize FRAME_BODY = 10, FRAME_CHILDREN = 11;

// Whether a frame's document, and that of every frame in it, was asked for without a body. The
// engine keeps the body of a request that a document answered (a form sent with POST) and
// sends it again when the entry is loaded again.
bool asked_with_get(GVariant* frame) {
  auto body = Variant(g_variant_get_child_value(frame, FRAME_BODY));
  if (g_variant_n_children(body.get()) != 0) return false;  // a maybe that holds a body
  auto children = Variant(g_variant_get_child_value(frame, FRAME_CHILDREN));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    auto boxed = Variant(g_variant_get_child_value(children.get(), i));
    auto child = Variant(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(child.get(), G_VARIANT_TYPE(FRAME_LAYOUT)) ||
        !asked_with_get(child.get())) {
      return false;
    }
  }
  return true;
}

// Whether the view's current history entry was asked for with GET in all its frames, read from
// the engine's record of the history: the very record that a reload of the entry goes by.
// False when the record is of another layout than the one known here.
bool current_entry_by_get(WebKitWebView* view) {
  const std::string layout = std::string("(qa(s") + FRAME_LAYOUT + "u)mu)";
  WebKitWebViewSessionState* state = webkit_web_view_get_session_state(view);
  GBytes* bytes = webkit_web_view_session_state_serialize(state);
  webkit_web_view_session_state_unref(state);
  auto session = Variant(
      g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(layout.c_str()), bytes, FALSE)));
  g_bytes_unref(bytes);
  // A record of another layout, read as this one, is not in normal form or names another
  // version.
  if (!g_variant_is_normal_form(session.get())) return false;
  guint16 version = 0;
  g_variant_get_child(session.get(), 0, "q", &version);
  auto items = Variant(g_variant_get_child_value(session.get(), 1));
  auto current = Variant(g_variant_get_child_value(session.get(), 2));
  if (version != SESSION_VERSION || g_variant_n_children(current.get()) == 0) return false;
  guint32 index = 0;
  g_variant_get_child(current.get(), 0, "u", &index);
  if (index >= g_variant_n_children(items.get())) return false;
  auto item = Variant(g_variant_get_child_value(items.get(), index));
  auto frame = Variant(g_variant_get_child_value(item.get(), 1));
  return asked_with_get(frame.get());
}

gboolean load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                     gpointer p) {
  const auto& hook = static_cast<GtkWindowHandle*>(p)->hooks().load_failed;
  if (!hook) return FALSE;  // the engine's own page
  const std::string shown = current_entry(view);
  const auto instead =
      hook({uri ? uri : "", cause_of(error), event == WEBKIT_LOAD_COMMITTED, shown});
  if (instead && instead->replace) {
    // The page shown is the application's own, so this script runs in nobody else's document.
    const std::string script = "location.replace(" + js_string(instead->url) + ")";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  } else if (instead) {
    webkit_web_view_load_uri(view, instead->url.c_str());
  }
  return TRUE;  // never the engine's own page, which is English text on a blank page
}

// The application never ends a page's process itself, so whatever the engine names as the
// reason, the window has lost its page.
void process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer p) {
  const auto& hook = static_cast<GtkWindowHandle*>(p)->hooks().page_process_ended;
  if (!hook) return;
  const std::string shown = current_entry(view);
  const char* active = webkit_web_view_get_uri(view);
  const PageRecovery answer = hook({shown, active ? active : "", current_entry_by_get(view)});
  switch (answer.action) {
    case PageRecovery::Action::nothing:
      break;
    case PageRecovery::Action::reload:
      // In a new process, which loads the extension afresh: the page gets its bridge and the
      // window's scripts again.
      webkit_web_view_reload(view);
      break;
    case PageRecovery::Action::load:
      webkit_web_view_load_uri(view, answer.url.c_str());
      break;
  }
}

}  // namespace

void watch_page_failures(GtkWindowHandle& handle) {
  g_signal_connect(handle.view(), "load-failed", G_CALLBACK(load_failed), &handle);
  g_signal_connect(handle.view(), "web-process-terminated", G_CALLBACK(process_ended), &handle);
}

void close_when_page_process_ends(WebKitWebView* popup, GtkWidget* popup_window) {
  g_signal_connect(popup, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer w) {
                     // Once the engine is done telling about the process: the view is the
                     // window's, and must not go while the engine still works on it.
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT,
                         [](gpointer window) {
                           gtk_widget_destroy(GTK_WIDGET(window));
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(w), g_object_unref);
                   }),
                   popup_window);
}

}  // namespace pelmora::gtk
