// Runs inside each web process. It gives the top-level document of every page of an application
// window the page bridge, __DESKTOP_BRIDGE__, and carries each call to the one web view that owns
// the page, together with the address of the document that made it. Embedded frames, pop-ups
// opened by pages and the application's own pages other than its start page get no bridge, and
// nothing here can be reached by posting to a script message handler, because none is
// registered. It also tells each page's view which documents the page holds
// (web_extension_documents.cpp).

#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <unordered_set>

#include "bridge_protocol.hpp"
#include "web_extension_documents.hpp"
#include "web_extension_downloads.hpp"

namespace {

namespace protocol = pelmora::gtk::bridge_protocol;

// Evaluated before any script of the document runs, so the bridge holds the original Promise and
// JSON functions whatever the page later does to the globals. Each call carries the address of
// the document the bridge was made for, read from that document itself: while its window loads the
// next page, the leaving document still runs and may still call, and must be judged as what it is,
// not as where the window is going (the engine's frame and page addresses already name the
// destination then). The getter is taken from the prototype and bound now, before the page can
// touch either; it follows the document's own history changes and nothing else.
constexpr const char* INSTALL_BRIDGE = R"js((function (send) {
  "use strict";
  const stringify = JSON.stringify;
  const toText = String;
  const PromiseType = Promise;
  const documentAddress =
      Object.getOwnPropertyDescriptor(Document.prototype, "URL").get.bind(document);
  const bridge = Object.freeze({
    invoke(command, args) {
      return new PromiseType(function (resolve, reject) {
        let name;
        let json;
        try {
          // A JSON string keeps every character of the name, a NUL or a lone surrogate included,
          // so only the whole name can ever match a command.
          name = stringify(toText(command));
          json = stringify(args);
        } catch (e) {
          reject(toText(e));
          return;
        }
        send(name, json === undefined ? "null" : json, documentAddress(), resolve, reject);
      });
    },
  });
  Object.defineProperty(window, "__DESKTOP_BRIDGE__", {value: bridge});
}))js";

WebKitWebExtension* extension = nullptr;

// Pages that the application told are pop-ups opened by pages (see bridge_protocol.hpp).
std::unordered_set<guint64> pop_ups;

struct PendingCall {
  JSCValue* resolve;
  JSCValue* reject;
};

void settle(PendingCall* call, bool resolved, const char* text) {
  if (resolved) {
    JSCContext* context = jsc_value_get_context(call->resolve);
    JSCValue* value = jsc_value_new_from_json(context, text);
    JSCValue* result = jsc_value_function_call(
        call->resolve, JSC_TYPE_VALUE, value ? value : jsc_value_new_null(context), G_TYPE_NONE);
    if (result) g_object_unref(result);
    if (value) g_object_unref(value);
  } else {
    JSCValue* result = jsc_value_function_call(call->reject, G_TYPE_STRING, text, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  g_object_unref(call->resolve);
  g_object_unref(call->reject);
  delete call;
}

void reply_received(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    // No application window took the call (for example a pop-up opened by a page).
    settle(call, false, error ? error->message : "sin respuesta");
    if (error) g_error_free(error);
    return;
  }
  GVariant* params = webkit_user_message_get_parameters(reply);
  gboolean resolved = FALSE;
  const char* text = "respuesta no válida";
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::REPLY_SIGNATURE))) {
    g_variant_get(params, "(b&s)", &resolved, &text);
  }
  settle(call, resolved, text);
  g_object_unref(reply);
}

void send_call(const char* command, const char* args_json, const char* address, JSCValue* resolve,
               JSCValue* reject, gpointer page_id) {
  auto* call = new PendingCall{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  WebKitWebPage* page = webkit_web_extension_get_page(extension, *static_cast<guint64*>(page_id));
  if (!page) {
    settle(call, false, "la página ya no existe");
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new(
      protocol::INVOKE, g_variant_new(protocol::INVOKE_SIGNATURE, command ? command : "",
                                      args_json ? args_json : "null", address ? address : ""));
  webkit_web_page_send_message_to_view(page, message, nullptr, reply_received, call);
}

// The initial empty document of a new window, or one that a page left blank: it needs no bridge,
// and the engine may keep its window object for the next document, so a bridge made for it could
// outlive it.
bool blank(WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  return !uri || !*uri || g_strcmp0(uri, "about:blank") == 0;
}

// A document of the application's own origin other than its start page: the error page above
// all, whose query anybody may write. The path is compared as written, so that no other
// spelling of the start page's address passes for it.
bool local_but_not_start_page(WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  const std::size_t scheme = std::strlen(protocol::LOCAL_SCHEME);
  if (!uri || g_ascii_strncasecmp(uri, protocol::LOCAL_SCHEME, scheme) != 0 || uri[scheme] != ':') {
    return false;
  }
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return true;
  const bool start_page = g_strcmp0(g_uri_get_host(parsed), protocol::LOCAL_HOST) == 0 &&
                          g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed) &&
                          g_strcmp0(g_uri_get_path(parsed), protocol::BRIDGED_LOCAL_PATH) == 0;
  g_uri_unref(parsed);
  return !start_page;
}

gboolean page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::POP_UP) != 0) return FALSE;
  pop_ups.insert(webkit_web_page_get_id(page));
  return TRUE;
}

void window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
  pelmora::gtk::extension::document_starting(page, frame);
  if (!webkit_frame_is_main_frame(frame) || blank(frame)) return;
  if (pop_ups.contains(webkit_web_page_get_id(page))) return;  // nothing of the application
  if (local_but_not_start_page(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* page_id = new guint64(webkit_web_page_get_id(page));
  JSCValue* send = jsc_value_new_function(
      context, nullptr, G_CALLBACK(send_call), page_id,
      [](gpointer p) { delete static_cast<guint64*>(p); }, G_TYPE_NONE, 5, G_TYPE_STRING,
      G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* install = jsc_context_evaluate(context, INSTALL_BRIDGE, -1);
  JSCValue* done = jsc_value_function_call(install, JSC_TYPE_VALUE, send, G_TYPE_NONE);
  if (done) g_object_unref(done);
  g_object_unref(install);
  g_object_unref(send);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* web_extension) {
  extension = web_extension;
  pelmora::gtk::extension::follow_documents(web_extension);
  pelmora::gtk::extension::show_saved_downloads(web_extension);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(window_object_cleared), nullptr);
  g_signal_connect(web_extension, "page-created",
                   G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(page_message),
                                      nullptr);
                   }),
                   nullptr);
}
