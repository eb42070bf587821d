#include "gtk_context_menu.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelmora::gtk {
namespace {

using OpenInNewWindow = std::function<void(std::string_view uri)>;

// One choice of the user's, made in one menu: what to open.
struct Choice {
  OpenInNewWindow open;
  std::string uri;
};

// The engine's items that open what is under the pointer in a new window, with the label (and
// access key) of the engine's Spanish translation, and the address each is about. The frame's
// item has no address the hit test names, and goes.
struct NewWindowItem {
  WebKitContextMenuAction action;
  const char* label;
  const gchar* (*address)(WebKitHitTestResult*);
};

constexpr NewWindowItem NEW_WINDOW_ITEMS[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, "Abrir enlace en una _ventana nueva",
     webkit_hit_test_result_get_link_uri},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, "Abrir _imagen en una ventana nueva",
     webkit_hit_test_result_get_image_uri},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, "Abrir _vídeo en una ventana nueva",
     webkit_hit_test_result_get_media_uri},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, "Abrir _sonido en una ventana nueva",
     webkit_hit_test_result_get_media_uri},
};

const NewWindowItem* new_window_item(WebKitContextMenuAction action) {
  for (const auto& item : NEW_WINDOW_ITEMS) {
    if (item.action == action) return &item;
  }
  return nullptr;
}

// The engine's items that it shows in English even in a Spanish locale. The emoji chooser (whose
// own texts follow the toolkit's locale; the desktop's emoji input stays) goes, and so does any
// item the engine's API names no action for, such as the copy of a link to the selected text:
// the engine's newest items, which it has not translated. (The control characters of its
// Unicode submenu have no action of the API either, and their Spanish names.)
bool english_only(WebKitContextMenuItem* item, bool top_level) {
  const auto action = webkit_context_menu_item_get_stock_action(item);
  return action == WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI ||
         (top_level && action == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM);
}

// Engine items that keep their action with a Spanish label of the application's.
struct Relabelled {
  WebKitContextMenuAction action;
  const char* label;
};

constexpr Relabelled RELABELLED[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "Pegar como texto _sin formato"},
};

const char* spanish_label(WebKitContextMenuAction action) {
  for (const auto& item : RELABELLED) {
    if (item.action == action) return item.label;
  }
  return nullptr;
}

// The same action under label, enabled as the engine's item was.
WebKitContextMenuItem* relabelled(WebKitContextMenuItem* item, const char* label) {
  const auto action = webkit_context_menu_item_get_stock_action(item);
  WebKitContextMenuItem* copy =
      webkit_context_menu_item_new_from_stock_action_with_label(action, label);
  GAction* engine = webkit_context_menu_item_get_gaction(item);
  GAction* own = webkit_context_menu_item_get_gaction(copy);
  if (engine && G_IS_SIMPLE_ACTION(own)) {
    g_simple_action_set_enabled(G_SIMPLE_ACTION(own), g_action_get_enabled(engine));
  }
  return copy;
}

void chosen(GSimpleAction*, GVariant*, gpointer p) {
  const auto& choice = *static_cast<Choice*>(p);
  choice.open(choice.uri);
}

void forget_choice(gpointer p, GClosure*) { delete static_cast<Choice*>(p); }

// An item of the application's own with the label of the engine's, that opens uri only when the
// user picks it from this menu.
WebKitContextMenuItem* chosen_item(const char* label, const OpenInNewWindow& open,
                                   std::string uri) {
  GSimpleAction* action = g_simple_action_new("abrir-en-ventana-nueva", nullptr);
  g_signal_connect_data(action, "activate", G_CALLBACK(chosen), new Choice{open, std::move(uri)},
                        forget_choice, GConnectFlags{});
  WebKitContextMenuItem* item =
      webkit_context_menu_item_new_from_gaction(G_ACTION(action), label, nullptr);
  g_object_unref(action);  // the item holds it
  return item;
}

void tidy_menu(WebKitContextMenu* menu, WebKitHitTestResult* hit, const OpenInNewWindow& open,
               bool top_level) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
  }
  int position = 0;
  for (WebKitContextMenuItem* item : items) {
    if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item)) {
      tidy_menu(submenu, hit, open, false);
    }
    const auto action = webkit_context_menu_item_get_stock_action(item);
    const auto* new_window = new_window_item(action);
    const gchar* uri = new_window ? new_window->address(hit) : nullptr;
    WebKitContextMenuItem* instead = nullptr;
    if (new_window && open && uri && *uri) {
      instead = chosen_item(new_window->label, open, uri);
    } else if (const char* label = spanish_label(action)) {
      instead = relabelled(item, label);
    } else if (new_window || english_only(item, top_level) ||
               action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    if (instead) {
      webkit_context_menu_insert(menu, instead, position);
      webkit_context_menu_remove(menu, item);
    }
    ++position;
  }
}

gboolean tidy(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
              gpointer p) {
  tidy_menu(menu, hit, *static_cast<OpenInNewWindow*>(p), true);
  return FALSE;  // the menu shows, as tidied
}

void forget(gpointer p, GClosure*) { delete static_cast<OpenInNewWindow*>(p); }

}  // namespace

void tidy_context_menus(WebKitWebView* view, OpenInNewWindow open_in_new_window) {
  g_signal_connect_data(view, "context-menu", G_CALLBACK(tidy),
                        new OpenInNewWindow(std::move(open_in_new_window)), forget,
                        GConnectFlags{});
}

}  // namespace pelmora::gtk
