#include "web_extension_documents.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "documents_protocol.hpp"

namespace pelmora::gtk::extension {
namespace {

namespace protocol = documents_protocol;

WebKitWebExtension* web_extension = nullptr;

// A world of the extension's own, where no script of any page runs or can change what the names
// below mean.
WebKitScriptWorld* own_world = nullptr;

// Walks the page's frame tree from the top document and reads each document's origin as the
// engine holds it. A document of another origin than the top one is not readable from there:
// it stands as an empty string.
constexpr const char* LIST_ORIGINS = R"js((function () {
  "use strict";
  const found = [];
  (function walk(frame) {
    let origin = "";
    try {
      origin = String(frame.origin);
    } catch (e) {
      origin = "";
    }
    found.push(origin);
    for (let i = 0; i < frame.length; i++) walk(frame[i]);
  })(window);
  return found;
})())js";

// The top frame of each page, once a document has started in it; only the UI thread of the web
// process touches it.
std::unordered_map<guint64, WebKitFrame*> tops;

// The origins of every document of the page whose top frame is top, top first; empty when they
// cannot be read.
std::vector<std::string> page_origins(WebKitFrame* top) {
  std::vector<std::string> origins;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(top, own_world);
  JSCValue* list = jsc_context_evaluate(context, LIST_ORIGINS, -1);
  if (list && jsc_value_is_array(list)) {
    JSCValue* length = jsc_value_object_get_property(list, "length");
    const auto count = static_cast<guint>(jsc_value_to_int32(length));
    g_object_unref(length);
    for (guint i = 0; i < count; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(list, i);
      char* text = jsc_value_to_string(item);
      origins.emplace_back(text ? text : "");
      g_free(text);
      g_object_unref(item);
    }
  }
  // A failed walk leaves nothing behind in the context, and sends an empty list: the view then
  // knows the page is not known.
  JSCException* exception = jsc_context_get_exception(context);
  if (exception) {
    origins.clear();
    jsc_context_clear_exception(context);
  }
  if (list) g_object_unref(list);
  g_object_unref(context);
  return origins;
}

void tell_view(WebKitWebPage* page) {
  const auto top = tops.find(webkit_web_page_get_id(page));
  if (top == tops.end()) return;  // no document yet, so nothing for the view to judge
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE(protocol::ORIGINS_SIGNATURE));
  for (const auto& origin : page_origins(top->second)) {
    g_variant_builder_add(&builder, "s", origin.c_str());
  }
  // Nothing to wait for: the view keeps the latest list it heard.
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(protocol::ORIGINS, g_variant_builder_end(&builder)), nullptr,
      nullptr, nullptr);
}

// Pages to tell about once the loop is free: after a change that only takes documents away (a
// frame that went), or after one whose documents are not in place yet when the engine says so (a
// page brought back from the back-forward cache commits before its documents return). Until
// then the view either knows more documents than there are, or, after a commit, none.
std::unordered_set<guint64> tell_soon;

gboolean tell_waiting(gpointer) {
  for (const guint64 id : std::exchange(tell_soon, {})) {
    if (WebKitWebPage* page = webkit_web_extension_get_page(web_extension, id)) tell_view(page);
  }
  return G_SOURCE_REMOVE;
}

void tell_later(guint64 page_id) {
  if (tell_soon.empty()) g_idle_add_full(G_PRIORITY_HIGH, tell_waiting, nullptr, nullptr);
  tell_soon.insert(page_id);
}

// Frames whose end is watched, so that the page is told about again once one has gone.
struct Watched {
  guint64 page;
  guint64 frame;
};
std::unordered_set<guint64> watched_frames;

void frame_gone(gpointer data, GObject* frame) {
  auto* watched = static_cast<Watched*>(data);
  watched_frames.erase(watched->frame);
  if (const auto top = tops.find(watched->page);
      top != tops.end() && G_OBJECT(top->second) == frame) {
    tops.erase(top);
  }
  tell_later(watched->page);
  delete watched;
}

}  // namespace

void follow_documents(WebKitWebExtension* extension) {
  web_extension = extension;
  own_world = webkit_script_world_new();
  g_signal_connect(extension, "page-created",
                   G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     // Every change of the top frame's address, its commits among them.
                     g_signal_connect(page, "notify::uri",
                                      G_CALLBACK(+[](WebKitWebPage* p, GParamSpec*, gpointer) {
                                        tell_later(webkit_web_page_get_id(p));
                                      }),
                                      nullptr);
                   }),
                   nullptr);
}

void document_starting(WebKitWebPage* page, WebKitFrame* frame) {
  const guint64 page_id = webkit_web_page_get_id(page);
  const guint64 frame_id = webkit_frame_get_id(frame);
  if (watched_frames.insert(frame_id).second) {
    g_object_weak_ref(G_OBJECT(frame), frame_gone, new Watched{page_id, frame_id});
  }
  if (webkit_frame_is_main_frame(frame)) tops[page_id] = frame;
  tell_view(page);
}

WebKitFrame* top_frame(WebKitWebPage* page) {
  const auto top = tops.find(webkit_web_page_get_id(page));
  return top == tops.end() ? nullptr : top->second;
}

}  // namespace pelmora::gtk::extension
