#include "gtk_menu.hpp"

#include <webkit2/webkit2.h>

#include <set>

#include "core/policy/menu.hpp"
#include "gobject_ptr.hpp"
#include "gtk_shell.hpp"

namespace pelmora::gtk {
namespace {

// What an item needs from the application once the bar is installed: an action, the keys bound
// to it, and what it does.
struct Binding {
  std::string action;  // without the "app." prefix
  std::vector<std::string> accels;
  bool enabled = true;
  std::function<void()> run;
};

struct GtkMenuPart final : MenuPart {
  enum class Kind { item, separator, submenu, menubar };
  explicit GtkMenuPart(Kind made) : kind(made) {}
  Kind kind;
  GObjectPtr<GMenuItem> item;  // items and submenus
  GObjectPtr<GMenu> menu;      // the bar
  std::vector<Binding> bindings;
};

GtkMenuPart* as_gtk(const MenuPartPtr& part) { return dynamic_cast<GtkMenuPart*>(part.get()); }

// Menu labels are read with mnemonics: a label's own "_" must stay a character, and the one
// "_" added marks its access key.
std::string mnemonic_label(const MenuLabel& label) {
  std::string out;
  for (std::size_t at = 0; at < label.text.size(); ++at) {
    const char c = label.text[at];
    if (c == '_' || at == label.access_key) out += '_';
    out += c;
  }
  return out;
}

std::string_view role_action(MenuRole role) {
  switch (role) {
    case MenuRole::about:
      return "std-about";
    case MenuRole::hide:
      return "std-hide";
    case MenuRole::hide_others:
      return "std-hide-others";
    case MenuRole::show_all:
      return "std-show-all";
    case MenuRole::quit:
      return "std-quit";
    case MenuRole::undo:
      return "std-undo";
    case MenuRole::redo:
      return "std-redo";
    case MenuRole::cut:
      return "std-cut";
    case MenuRole::copy:
      return "std-copy";
    case MenuRole::paste:
      return "std-paste";
    case MenuRole::select_all:
      return "std-select-all";
    case MenuRole::toggle_fullscreen:
      return "std-fullscreen";
    case MenuRole::minimize:
      return "std-minimize";
    case MenuRole::zoom:
      return "std-zoom";
    case MenuRole::close_window:
      return "std-close";
  }
  return "std-unknown";
}

// The desktop's usual keys of a role. Editing keys are only shown beside the item: the web view
// answers them itself (in fields, in editors and for the page's own key handlers), and binding
// them here as well would take them from the page.
struct RoleKeys {
  const char* bound = nullptr;
  const char* shown = nullptr;
};

RoleKeys role_keys(MenuRole role) {
  switch (role) {
    case MenuRole::quit:
      return {"<Primary>q", nullptr};
    case MenuRole::close_window:
      return {"<Primary>w", nullptr};
    case MenuRole::toggle_fullscreen:
      return {"F11", nullptr};
    case MenuRole::undo:
      return {nullptr, "<Primary>z"};
    case MenuRole::redo:
      return {nullptr, "<Primary><Shift>z"};
    case MenuRole::cut:
      return {nullptr, "<Primary>x"};
    case MenuRole::copy:
      return {nullptr, "<Primary>c"};
    case MenuRole::paste:
      return {nullptr, "<Primary>v"};
    case MenuRole::select_all:
      return {nullptr, "<Primary>a"};
    default:
      return {};
  }
}

const char* editing_command(MenuRole role) {
  switch (role) {
    case MenuRole::undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case MenuRole::redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case MenuRole::cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case MenuRole::copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case MenuRole::paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuRole::select_all:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
      return nullptr;
  }
}

GtkWindow* toplevel(const Window& window) {
  WebKitWebView* view = GtkShell::web_view(window);
  if (!view) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void activate_binding(GSimpleAction*, GVariant*, gpointer run) {
  (*static_cast<std::function<void()>*>(run))();
}

}  // namespace

Result<std::string> gtk_accelerator(std::string_view text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return tl::unexpected(parsed.error());
  guint keyval = 0;
  const gunichar first = g_utf8_get_char_validated(parsed->key.c_str(), -1);
  if (first != static_cast<gunichar>(-1) && first != static_cast<gunichar>(-2) &&
      g_utf8_strlen(parsed->key.c_str(), -1) == 1) {
    // A letter names its key; Shift is written out when it is meant.
    keyval = gdk_unicode_to_keyval(g_unichar_tolower(first));
  } else {
    keyval = gdk_keyval_from_name(parsed->key.c_str());
  }
  const char* name = keyval && keyval != GDK_KEY_VoidSymbol ? gdk_keyval_name(keyval) : nullptr;
  if (!name) return fail("tecla desconocida en el atajo " + std::string(text));
  std::string accel;
  if (parsed->primary) accel += "<Primary>";
  if (parsed->shift) accel += "<Shift>";
  if (parsed->alt) accel += "<Alt>";
  accel += name;
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accel.c_str(), &key, &mods);
  if (key == 0) return fail("atajo no válido: " + std::string(text));
  return accel;
}

Result<MenuPartPtr> GtkMenuMaker::make_standard(MenuRole role, MenuLabel label,
                                                std::optional<AboutPanel> about) {
  auto part = std::make_unique<GtkMenuPart>(GtkMenuPart::Kind::item);
  const std::string action(role_action(role));
  part->item = GObjectPtr<GMenuItem>::adopt(
      g_menu_item_new(mnemonic_label(label).c_str(), ("app." + action).c_str()));
  const RoleKeys keys = role_keys(role);
  if (keys.shown) g_menu_item_set_attribute(part->item.get(), "accel", "s", keys.shown);
  Binding binding{action, {}, true, nullptr};
  if (keys.bound) binding.accels.emplace_back(keys.bound);
  binding.run = [this, role, title = std::string(label.text), about = std::move(about)] {
    run_standard(role, title, about);
  };
  part->bindings.push_back(std::move(binding));
  return part;
}

Result<MenuPartPtr> GtkMenuMaker::make_custom(std::string_view id, MenuLabel label, bool enabled,
                                              std::optional<std::string_view> accelerator) {
  const std::string action = "custom-" + std::string(id);
  if (!g_action_name_is_valid(action.c_str())) {
    return fail("identificador de menú no válido: " + std::string(id));
  }
  Binding binding{action, {}, enabled, nullptr};
  if (accelerator) {
    auto accel = gtk_accelerator(*accelerator);
    if (!accel) return tl::unexpected(accel.error());
    binding.accels.push_back(*std::move(accel));
  }
  binding.run = [this, id = std::string(id)] { shell_.delegate_.on_menu_command(shell_, id); };
  auto part = std::make_unique<GtkMenuPart>(GtkMenuPart::Kind::item);
  part->item = GObjectPtr<GMenuItem>::adopt(
      g_menu_item_new(mnemonic_label(label).c_str(), ("app." + action).c_str()));
  part->bindings.push_back(std::move(binding));
  return part;
}

Result<MenuPartPtr> GtkMenuMaker::make_separator() {
  return std::make_unique<GtkMenuPart>(GtkMenuPart::Kind::separator);
}

Result<MenuPartPtr> GtkMenuMaker::make_submenu(MenuLabel label, bool enabled,
                                               std::vector<MenuPartPtr> items) {
  auto part = std::make_unique<GtkMenuPart>(GtkMenuPart::Kind::submenu);
  auto menu = GObjectPtr<GMenu>::adopt(g_menu_new());
  // GTK draws separators between sections, so each run of items between two separators is one.
  auto section = GObjectPtr<GMenu>::adopt(g_menu_new());
  const auto close_section = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) == 0) return;
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
    section = GObjectPtr<GMenu>::adopt(g_menu_new());
  };
  for (const auto& item : items) {
    GtkMenuPart* child = as_gtk(item);
    if (!child || child->kind == GtkMenuPart::Kind::menubar) {
      return fail("el submenú " + std::string(label.text) +
                  " recibe una parte que no es un elemento");
    }
    if (child->kind == GtkMenuPart::Kind::separator) {
      close_section();
      continue;
    }
    g_menu_append_item(section.get(), child->item.get());
    for (auto& binding : child->bindings) {
      binding.enabled = binding.enabled && enabled;
      part->bindings.push_back(std::move(binding));
    }
  }
  close_section();
  part->item = GObjectPtr<GMenuItem>::adopt(
      g_menu_item_new_submenu(mnemonic_label(label).c_str(), G_MENU_MODEL(menu.get())));
  return part;
}

Result<MenuPartPtr> GtkMenuMaker::make_menubar(std::vector<MenuPartPtr> submenus) {
  auto part = std::make_unique<GtkMenuPart>(GtkMenuPart::Kind::menubar);
  part->menu = GObjectPtr<GMenu>::adopt(g_menu_new());
  for (const auto& submenu : submenus) {
    GtkMenuPart* child = as_gtk(submenu);
    if (!child || child->kind != GtkMenuPart::Kind::submenu) {
      return fail("la barra de menús solo lleva submenús");
    }
    g_menu_append_item(part->menu.get(), child->item.get());
    for (auto& binding : child->bindings) part->bindings.push_back(std::move(binding));
  }
  return part;
}

Result<> GtkMenuMaker::install_menubar(MenuPartPtr bar) {
  GtkMenuPart* part = as_gtk(bar);
  if (!part || part->kind != GtkMenuPart::Kind::menubar) return fail("no es una barra de menús");
  GtkApplication* application = shell_.application_;
  if (!application) return fail("la aplicación no está en marcha");
  if (installed_) return fail("la barra de menús ya está puesta");
  // Checked before anything is added, so a refused bar leaves the application as it was.
  std::set<std::string> names;
  for (const auto& binding : part->bindings) {
    if (!names.insert(binding.action).second) {
      return fail("dos elementos del menú con la misma acción: " + binding.action);
    }
  }
  for (auto& binding : part->bindings) {
    auto action =
        GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(binding.action.c_str(), nullptr));
    g_simple_action_set_enabled(action.get(), binding.enabled);
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(activate_binding),
        new std::function<void()>(std::move(binding.run)),
        [](gpointer run, GClosure*) { delete static_cast<std::function<void()>*>(run); },
        GConnectFlags{});
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
    std::vector<const char*> accels;
    for (const auto& accel : binding.accels) accels.push_back(accel.c_str());
    accels.push_back(nullptr);
    const std::string detailed = "app." + binding.action;
    gtk_application_set_accels_for_action(application, detailed.c_str(), accels.data());
  }
  gtk_application_set_menubar(application, G_MENU_MODEL(part->menu.get()));
  installed_ = true;
  return {};
}

void GtkMenuMaker::run_standard(MenuRole role, const std::string& label,
                                const std::optional<AboutPanel>& about) {
  // The focused application window; while a menu of the bar is open the focus may sit in the
  // menu, and the application still knows which of its windows was last active.
  WindowPtr target;
  for (const auto& window : shell_.windows()) {
    if (auto focused = window->has_focus(); focused && *focused) target = window;
  }
  if (!target && shell_.application_) {
    GtkWindow* active = gtk_application_get_active_window(shell_.application_);
    for (const auto& window : shell_.windows()) {
      if (active && toplevel(*window) == active) target = window;
    }
  }
  GtkWindow* target_window = target ? toplevel(*target) : nullptr;

  if (const char* command = editing_command(role)) {
    if (WebKitWebView* view = target ? GtkShell::web_view(*target) : nullptr) {
      webkit_web_view_execute_editing_command(view, command);
    }
    return;
  }
  switch (role) {
    case MenuRole::about: {
      // Only the name and the version. The title is the item's own label, and the close button
      // is labelled here too: the toolkit's English defaults would show in an untranslated
      // locale.
      GtkWidget* dialog = gtk_about_dialog_new();
      g_object_set(dialog, "program-name", about ? about->name.c_str() : "", "version",
                   about ? about->version.c_str() : "", "title", label.c_str(), nullptr);
      if (GtkWidget* close =
              gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
          close && GTK_IS_BUTTON(close)) {
        gtk_button_set_label(GTK_BUTTON(close), "Cerrar");
      }
      if (target_window) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), target_window);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
      }
      g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_window_present(GTK_WINDOW(dialog));
      break;
    }
    case MenuRole::hide:
      // No desktop-wide "hide application" here: every application window is minimised.
      for (const auto& window : shell_.windows()) {
        if (GtkWindow* w = toplevel(*window)) gtk_window_iconify(w);
      }
      break;
    case MenuRole::hide_others:
      // Other applications' windows are not this application's to hide on this desktop.
      break;
    case MenuRole::show_all:
      for (const auto& window : shell_.windows()) {
        // Requests to a window being torn down fail; the others still come back.
        (void)window->unminimize();
        (void)window->show();
      }
      break;
    case MenuRole::quit:
      // The same end as closing the last window: the shutdown path writes the geometry.
      shell_.quit();
      break;
    case MenuRole::toggle_fullscreen:
      if (target_window) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(target_window));
        const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        if (full) {
          gtk_window_unfullscreen(target_window);
        } else {
          gtk_window_fullscreen(target_window);
        }
      }
      break;
    case MenuRole::minimize:
      if (target_window) gtk_window_iconify(target_window);
      break;
    case MenuRole::zoom:
      if (target_window) {
        if (gtk_window_is_maximized(target_window)) {
          gtk_window_unmaximize(target_window);
        } else {
          gtk_window_maximize(target_window);
        }
      }
      break;
    case MenuRole::close_window:
      // Closing as the user would, so the main window's geometry is recorded on its way out.
      if (target) (void)target->close();
      break;
    default:
      break;
  }
}

}  // namespace pelmora::gtk
