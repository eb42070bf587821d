#include "gtk_find_bar.hpp"

#include <memory>
#include <string>

#include "gobject_ptr.hpp"
#include "gtk_window_keys.hpp"

namespace pelmora::gtk {
namespace {

constexpr guint32 FIND_OPTIONS =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// The engine tells how many matches there are and whether a step found one, not which of them
// is selected, so the bar keeps the place itself: each new search starts at the top of the page
// and its first match is 1, and each step forward or back moves it by one, round from the last
// to the first and back, as the engine's search does.
struct FindBar {
  WebKitWebView* view = nullptr;
  WebKitFindController* controller = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* count = nullptr;
  std::string searched;  // what the engine searches now; empty: nothing
  bool counted = false;
  guint total = 0;          // when counted; above FIND_MAX_MATCHES: more than that
  guint current = 0;        // the selected match, from 1; 0: none yet
  unsigned generation = 0;  // of the latest search: an older one that comes late is dropped
  // Since the bar opened: whether the page's selection (or caret) was put aside for the search,
  // and whether any search found a match.
  bool put_aside = false;
  bool found = false;
};

constexpr const char* FIND_BAR_KEY = "pelmora-find-bar";
// The bar's own script world: nothing of the page's scripts reaches what runs there.
constexpr const char* FIND_WORLD = "pelmora-find";

// The first search after the bar opens puts the page's selection aside (a text field's caret
// as the field's own selection, anything else as a range) before letting go of it; every later
// one just lets go of it.
constexpr const char* PUT_ASIDE_SCRIPT = R"js((() => {
  const element = document.activeElement;
  let field = null;
  try {
    if (element && typeof element.setSelectionRange === 'function' &&
        element.selectionStart !== null) {
      field = [element.selectionStart, element.selectionEnd, element.selectionDirection];
    }
  } catch (e) {}
  const selection = getSelection();
  globalThis.asideForFind = {element, field,
                             range: selection.rangeCount ? selection.getRangeAt(0).cloneRange() : null};
  selection.removeAllRanges();
})())js";
constexpr const char* LET_GO_SCRIPT = "getSelection().removeAllRanges()";
// When the bar closes having found nothing, the page gets back what it had selected, so that
// typing goes on where it was, as in browsers; after a match, the match stays selected.
constexpr const char* GIVE_BACK_SCRIPT = R"js((() => {
  const aside = globalThis.asideForFind;
  globalThis.asideForFind = null;
  if (!aside) return;
  if (aside.field && aside.element === document.activeElement) {
    try { aside.element.setSelectionRange(...aside.field); return; } catch (e) {}
  }
  if (aside.range) {
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(aside.range);
  }
})())js";
constexpr const char* FORGET_SCRIPT = "globalThis.asideForFind = null";

// A search waiting for the page to let go of its selection; the bar may be gone by then.
struct PendingSearch {
  GObjectPtr<GtkWidget> bar;
  unsigned generation = 0;
};

void selection_dropped(GObject* view, GAsyncResult* result, gpointer p) {
  std::unique_ptr<PendingSearch> pending(static_cast<PendingSearch*>(p));
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    g_object_unref(value);
  }
  auto* find = static_cast<FindBar*>(g_object_get_data(G_OBJECT(pending->bar.get()), FIND_BAR_KEY));
  if (!find || !find->view || find->generation != pending->generation || find->searched.empty()) {
    return;
  }
  const char* text = find->searched.c_str();
  webkit_find_controller_search(find->controller, text, FIND_OPTIONS, FIND_MAX_MATCHES);
  webkit_find_controller_count_matches(find->controller, text, FIND_OPTIONS, FIND_MAX_MATCHES);
}

void show_count(FindBar& find) {
  GtkStyleContext* style = gtk_widget_get_style_context(find.entry);
  const bool none = find.counted && find.total == 0 && !find.searched.empty();
  if (none) {
    gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
  } else {
    gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
  }
  std::string text;
  if (find.searched.empty() || !find.counted) {
    text = "";
  } else if (find.total == 0) {
    text = "Sin resultados";
  } else if (find.total > FIND_MAX_MATCHES) {
    text = find.current
               ? std::to_string(find.current) + " de más de " + std::to_string(FIND_MAX_MATCHES)
               : "Más de " + std::to_string(FIND_MAX_MATCHES);
  } else if (find.current) {
    text = std::to_string(find.current) + " de " + std::to_string(find.total);
  } else {
    text = std::to_string(find.total) + (find.total == 1 ? " resultado" : " resultados");
  }
  gtk_label_set_text(GTK_LABEL(find.count), text.c_str());
}

void search(FindBar& find, const std::string& text) {
  find.searched = text;
  find.counted = false;
  find.total = 0;
  find.current = 0;
  ++find.generation;
  webkit_find_controller_search_finish(find.controller);
  show_count(find);
  if (text.empty()) return;
  // The engine searches on from what the page has selected (the last match, say); with nothing
  // selected it starts at the top, where the count starts too. So the page lets go of its
  // selection first, and the search starts once it has.
  const char* script = find.put_aside ? LET_GO_SCRIPT : PUT_ASIDE_SCRIPT;
  find.put_aside = true;
  webkit_web_view_evaluate_javascript(
      find.view, script, -1, FIND_WORLD, nullptr, nullptr, selection_dropped,
      new PendingSearch{GObjectPtr<GtkWidget>::share(find.bar), find.generation});
}

std::string entry_text(const FindBar& find) { return gtk_entry_get_text(GTK_ENTRY(find.entry)); }

bool is_open(const FindBar& find) { return gtk_widget_get_visible(find.bar); }

void open(FindBar& find) {
  if (!find.view) return;
  const bool was_open = is_open(find);
  if (!was_open) {
    find.put_aside = false;
    find.found = false;
  }
  gtk_widget_show(find.bar);
  gtk_widget_grab_focus(find.entry);
  gtk_editable_select_region(GTK_EDITABLE(find.entry), 0, -1);
  if (!was_open || entry_text(find) != find.searched) search(find, entry_text(find));
}

void close(FindBar& find) {
  if (!is_open(find)) return;
  webkit_find_controller_search_finish(find.controller);
  if (find.put_aside) {
    webkit_web_view_evaluate_javascript(find.view, find.found ? FORGET_SCRIPT : GIVE_BACK_SCRIPT,
                                        -1, FIND_WORLD, nullptr, nullptr, nullptr, nullptr);
    find.put_aside = false;
  }
  find.searched.clear();
  find.counted = false;
  show_count(find);
  gtk_widget_grab_focus(GTK_WIDGET(find.view));
  gtk_widget_hide(find.bar);
}

// One step to the next match (forward) or the previous one; a bar that is closed, or that shows
// a text the engine has not searched yet, searches it first instead.
void step(FindBar& find, bool forward) {
  if (!find.view) return;
  if (!is_open(find) || entry_text(find) != find.searched) {
    open(find);
    return;
  }
  if (find.searched.empty()) return;
  if (forward) {
    webkit_find_controller_search_next(find.controller);
  } else {
    webkit_find_controller_search_previous(find.controller);
  }
  if (find.current && find.counted && find.total > 0 && find.total <= FIND_MAX_MATCHES) {
    find.current = forward ? find.current % find.total + 1
                           : (find.current == 1 ? find.total : find.current - 1);
  }
  show_count(find);
}

GtkWidget* icon_button(const char* icon, const char* name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(button, name);
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

void connect_engine(FindBar& find) {
  g_signal_connect(find.controller, "found-text",
                   G_CALLBACK(+[](WebKitFindController*, guint, gpointer p) {
                     auto& f = *static_cast<FindBar*>(p);
                     f.found = true;
                     if (!f.current) f.current = 1;
                     show_count(f);
                   }),
                   &find);
  g_signal_connect(find.controller, "failed-to-find-text",
                   G_CALLBACK(+[](WebKitFindController*, gpointer p) {
                     auto& f = *static_cast<FindBar*>(p);
                     f.current = 0;
                     f.total = 0;
                     f.counted = true;
                     show_count(f);
                   }),
                   &find);
  g_signal_connect(find.controller, "counted-matches",
                   G_CALLBACK(+[](WebKitFindController*, guint count, gpointer p) {
                     auto& f = *static_cast<FindBar*>(p);
                     f.total = count;
                     f.counted = true;
                     if (count == 0) f.current = 0;
                     show_count(f);
                   }),
                   &find);
  g_signal_connect(
      find.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
        auto& f = *static_cast<FindBar*>(p);
        // Another page: its matches are counted anew once it has loaded.
        if (event == WEBKIT_LOAD_COMMITTED) {
          f.counted = false;
          f.current = 0;
          show_count(f);
        } else if (event == WEBKIT_LOAD_FINISHED && is_open(f) && !f.searched.empty()) {
          search(f, f.searched);
        }
      }),
      &find);
}

void connect_bar(FindBar& find, GtkWidget* previous, GtkWidget* next, GtkWidget* close_button) {
  g_signal_connect(find.entry, "search-changed", G_CALLBACK(+[](GtkSearchEntry*, gpointer p) {
                     auto& f = *static_cast<FindBar*>(p);
                     if (is_open(f)) search(f, entry_text(f));
                   }),
                   &find);
  g_signal_connect(
      find.entry, "activate",
      G_CALLBACK(+[](GtkEntry*, gpointer p) { step(*static_cast<FindBar*>(p), true); }), &find);
  g_signal_connect(find.entry, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer p) -> gboolean {
                     const bool enter =
                         event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
                     const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
                     if (!enter || mods != GDK_SHIFT_MASK) return FALSE;
                     step(*static_cast<FindBar*>(p), false);
                     return TRUE;
                   }),
                   &find);
  g_signal_connect(
      find.entry, "stop-search",
      G_CALLBACK(+[](GtkSearchEntry*, gpointer p) { close(*static_cast<FindBar*>(p)); }), &find);
  g_signal_connect(
      previous, "clicked",
      G_CALLBACK(+[](GtkButton*, gpointer p) { step(*static_cast<FindBar*>(p), false); }), &find);
  g_signal_connect(
      next, "clicked",
      G_CALLBACK(+[](GtkButton*, gpointer p) { step(*static_cast<FindBar*>(p), true); }), &find);
  g_signal_connect(close_button, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer p) { close(*static_cast<FindBar*>(p)); }),
                   &find);
}

}  // namespace

GtkWidget* make_find_bar(GtkWindow* window, WebKitWebView* view) {
  auto* find = new FindBar;
  find->view = view;
  find->controller = webkit_web_view_get_find_controller(view);

  find->bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_name(find->bar, FIND_BAR_NAME);
  g_object_set_data(G_OBJECT(find->bar), FIND_BAR_KEY, find);
  g_object_set(find->bar, "margin", 4, nullptr);
  find->entry = gtk_search_entry_new();
  gtk_widget_set_name(find->entry, FIND_ENTRY_NAME);
  gtk_entry_set_placeholder_text(GTK_ENTRY(find->entry), "Buscar en la página");
  gtk_entry_set_width_chars(GTK_ENTRY(find->entry), 28);
  atk_object_set_name(gtk_widget_get_accessible(find->entry), "Buscar en la página");
  find->count = gtk_label_new(nullptr);
  gtk_widget_set_name(find->count, FIND_COUNT_NAME);
  gtk_label_set_width_chars(GTK_LABEL(find->count), 12);
  gtk_label_set_xalign(GTK_LABEL(find->count), 0);
  GtkWidget* previous = icon_button("go-up-symbolic", "Anterior");
  GtkWidget* next = icon_button("go-down-symbolic", "Siguiente");
  GtkWidget* close_button = icon_button("window-close-symbolic", "Cerrar");
  gtk_box_pack_start(GTK_BOX(find->bar), find->entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(find->bar), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(find->bar), next, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(find->bar), find->count, FALSE, FALSE, 4);
  gtk_box_pack_end(GTK_BOX(find->bar), close_button, FALSE, FALSE, 0);
  gtk_widget_show_all(find->bar);
  gtk_widget_hide(find->bar);
  // Shown by the keys alone, never by the window's show_all.
  gtk_widget_set_no_show_all(find->bar, TRUE);

  connect_engine(*find);
  connect_bar(*find, previous, next, close_button);
  // The view and the bar go with their window in either order: whichever goes first leaves the
  // other nothing of its own to reach.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* f = static_cast<FindBar*>(p);
                     g_signal_handlers_disconnect_by_data(f->controller, f);
                     g_signal_handlers_disconnect_by_data(f->view, f);
                     f->view = nullptr;
                   }),
                   find);
  g_signal_connect(find->bar, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* f = static_cast<FindBar*>(p);
                     if (f->view) {
                       g_signal_handlers_disconnect_by_data(f->controller, f);
                       g_signal_handlers_disconnect_by_data(f->view, f);
                     }
                     g_object_set_data(G_OBJECT(f->bar), FIND_BAR_KEY, nullptr);
                     delete f;
                   }),
                   find);

  bind_window_key(window, "<Primary>f", [find] { open(*find); });
  for (const char* key : {"F3", "<Primary>g"}) {
    bind_window_key(window, key, [find] { step(*find, true); });
  }
  for (const char* key : {"<Shift>F3", "<Primary><Shift>g"}) {
    bind_window_key(window, key, [find] { step(*find, false); });
  }
  return find->bar;
}

}  // namespace pelmora::gtk
