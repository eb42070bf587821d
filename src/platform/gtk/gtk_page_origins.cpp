#include "gtk_page_origins.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "documents_protocol.hpp"

namespace pelmora::gtk {
namespace {

namespace protocol = documents_protocol;

constexpr const char* KNOWN_KEY = "pelmora-page-origins";

// What a followed view knows of its page; none until the extension reports it.
using Known = std::optional<PageOrigins>;

Known* known_of(WebKitWebView* view) {
  return static_cast<Known*>(g_object_get_data(G_OBJECT(view), KNOWN_KEY));
}

// Pop-ups and the views whose pages opened them, while both are open. Only the UI thread
// touches it.
struct PopUpOf {
  WebKitWebView* pop_up;
  WebKitWebView* opener;
};
std::vector<PopUpOf> pop_ups;

gboolean report_received(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::ORIGINS) != 0) return FALSE;
  Known* known = known_of(view);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::ORIGINS_SIGNATURE))) {
    known->reset();  // a report that cannot be read vouches for nothing
    return TRUE;
  }
  PageOrigins origins;
  GVariantIter iter;
  g_variant_iter_init(&iter, params);
  const char* origin = nullptr;
  while (g_variant_iter_next(&iter, "&s", &origin)) origins.emplace_back(origin);
  *known = std::move(origins);
  return TRUE;
}

void follow(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), KNOWN_KEY, new Known,
                         [](gpointer p) { delete static_cast<Known*>(p); });
  g_signal_connect(view, "user-message-received", G_CALLBACK(report_received), nullptr);
  // The report of the new top document follows the commit on the same channel; until it comes,
  // nothing is known of the page.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_COMMITTED) known_of(v)->reset();
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                     known_of(v)->reset();
                   }),
                   nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     std::erase_if(pop_ups, [&](const PopUpOf& link) {
                       return GTK_WIDGET(link.pop_up) == widget ||
                              GTK_WIDGET(link.opener) == widget;
                     });
                   }),
                   nullptr);
}

}  // namespace

void follow_page_origins(WebKitWebView* view) { follow(view); }

void follow_pop_up_origins(WebKitWebView* pop_up, WebKitWebView* opener) {
  follow(pop_up);
  pop_ups.push_back({pop_up, opener});
}

PageOrigins page_origins(WebKitWebView* view) {
  const Known* own = known_of(view);
  if (!own || !*own || (*own)->empty()) return {};
  PageOrigins origins = **own;
  for (const auto& link : pop_ups) {
    if (link.opener != view) continue;
    const Known* opened = known_of(link.pop_up);
    if (!opened || !*opened || (*opened)->empty()) return {};
    origins.insert(origins.end(), (*opened)->begin(), (*opened)->end());
  }
  return origins;
}

}  // namespace pelmora::gtk
