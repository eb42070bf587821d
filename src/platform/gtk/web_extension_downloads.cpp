#include "web_extension_downloads.hpp"

#include "download_protocol.hpp"
#include "web_extension_documents.hpp"

namespace pelmora::gtk::extension {
namespace {

namespace protocol = download_protocol;

WebKitWebExtension* web_extension = nullptr;

// A world of its own for the toasts: no script of any page runs there, so nothing a page
// defines or redefines changes what the toast's script does.
WebKitScriptWorld* toast_world = nullptr;

// What a toast's buttons act on. Held by the native function the toast calls, never by a script.
struct Chosen {
  guint64 page;
  guint64 token;
};

void chosen(const char* action, const char* address, gpointer data) {
  const auto* toast = static_cast<const Chosen*>(data);
  if (g_strcmp0(action, protocol::ACTION_OPEN) != 0 &&
      g_strcmp0(action, protocol::ACTION_SHOW) != 0) {
    return;
  }
  WebKitWebPage* page = webkit_web_extension_get_page(web_extension, toast->page);
  if (!page) return;
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(
          protocol::ACTION,
          g_variant_new(protocol::ACTION_SIGNATURE, toast->token, action, address ? address : "")),
      nullptr, nullptr, nullptr);
}

void show(WebKitWebPage* page, guint64 token, const char* text, guint32 ms, gboolean offer_open) {
  WebKitFrame* frame = top_frame(page);
  if (!frame) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, toast_world);
  JSCValue* act = jsc_value_new_function(
      context, nullptr, G_CALLBACK(chosen), new Chosen{webkit_web_page_get_id(page), token},
      [](gpointer p) { delete static_cast<Chosen*>(p); }, G_TYPE_NONE, 2, G_TYPE_STRING,
      G_TYPE_STRING);
  JSCValue* make = jsc_context_evaluate(context, SAVED_DOWNLOAD_SCRIPT.data(),
                                        static_cast<gssize>(SAVED_DOWNLOAD_SCRIPT.size()));
  if (make && jsc_value_is_function(make)) {
    JSCValue* done =
        jsc_value_function_call(make, G_TYPE_STRING, text, G_TYPE_UINT, ms, G_TYPE_BOOLEAN,
                                offer_open, JSC_TYPE_VALUE, act, G_TYPE_NONE);
    if (done) g_object_unref(done);
  }
  // A document without a body or root element, or one that is going, shows nothing; the
  // context stays as it was for the next toast.
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (make) g_object_unref(make);
  g_object_unref(act);
  g_object_unref(context);
}

gboolean page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::SHOW) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::SHOW_SIGNATURE))) {
    guint64 token = 0;
    const char* text = nullptr;
    guint32 ms = 0;
    gboolean offer_open = FALSE;
    g_variant_get(params, "(t&sub)", &token, &text, &ms, &offer_open);
    show(page, token, text, ms, offer_open);
  }
  return TRUE;
}

}  // namespace

void show_saved_downloads(WebKitWebExtension* extension) {
  web_extension = extension;
  toast_world = webkit_script_world_new();
  g_signal_connect(extension, "page-created",
                   G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(page_message),
                                      nullptr);
                   }),
                   nullptr);
}

}  // namespace pelmora::gtk::extension
