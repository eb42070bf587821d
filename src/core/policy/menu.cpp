/*
 * Holds the application menu as a table and builds it through the shell's menu maker.
 * build_app_menu chooses access keys for the titles and for each submenu's items, makes the items,
 * wraps them in submenus and joins those into the bar. Labels and keys are matched by index, so
 * the key lists must keep the table's order and length. parse_accelerator stands apart: the
 * table's accelerator texts reach the maker unparsed.
 */
#include "core/policy/menu.hpp"

#include "core/base/config.hpp"
#include "core/policy/access_keys.hpp"

namespace pelmora {
namespace {

MenuItemDef standard(MenuRole role, std::string_view label) {
  return {MenuItemKind::standard, role, label, {}, std::nullopt};
}

// The role is a filler, since the field needs a value; make_item does not read it for custom
// items.
MenuItemDef custom(std::string_view id, std::string_view label,
                   std::optional<std::string_view> accelerator = std::nullopt) {
  return {MenuItemKind::custom, MenuRole::about, label, id, accelerator};
}

// Relies on the defaults of MenuItemDef, whose kind is separator and whose label is empty.
MenuItemDef separator() { return {}; }

Result<MenuPartPtr> make_item(MenuMaker& maker, const MenuItemDef& item,
                              std::optional<std::size_t> access_key) {
  const MenuLabel label{item.label, access_key};
  switch (item.kind) {
    case MenuItemKind::standard: {
      std::optional<AboutPanel> about;
      // Just the about item carries a panel; for other roles the maker receives an empty optional.
      if (item.role == MenuRole::about) {
        about = AboutPanel{std::string(app_config().product_name), app_config().version.text()};
      }
      return maker.make_standard(item.role, label, std::move(about));
    }
    case MenuItemKind::custom:
      return maker.make_custom(item.id, label, true, item.accelerator);
    case MenuItemKind::separator:
      break;
  }
  return maker.make_separator();
}

// The access keys of a submenu's items, in the order of its items (none for separators), and of
// the bar's titles, in the order of the table.
std::vector<std::optional<std::size_t>> menu_access_keys(const SubmenuDef& submenu) {
  std::vector<std::string_view> labels;
  // Separators are pushed as well, so that the key at index i belongs to the item at index i.
  for (const MenuItemDef& item : submenu.items) labels.push_back(item.label);
  // A separator's empty label takes no letter from the items.
  return choose_access_keys(labels);
}

std::vector<std::optional<std::size_t>> bar_access_keys() {
  std::vector<std::string_view> titles;
  for (const SubmenuDef& submenu : app_menu_table()) titles.push_back(submenu.label);
  return choose_access_keys(titles);
}

}  // namespace

std::span<const SubmenuDef> app_menu_table() {
  // Built on the first call and kept until the program ends, so the returned span and the views in
  // it stay valid for callers that store them.
  static const std::vector<SubmenuDef> table{
      {"Pelmora",
       {standard(MenuRole::about, "Acerca de Pelmora"),
        custom("test-notification", "Probar notificaciones"), separator(),
        standard(MenuRole::hide, "Ocultar Pelmora"),
        standard(MenuRole::hide_others, "Ocultar otros"),
        standard(MenuRole::show_all, "Mostrar todo"), separator(),
        standard(MenuRole::quit, "Salir de Pelmora")}},
      {"Edición",
       {standard(MenuRole::undo, "Deshacer"), standard(MenuRole::redo, "Rehacer"), separator(),
        standard(MenuRole::cut, "Cortar"), standard(MenuRole::copy, "Copiar"),
        standard(MenuRole::paste, "Pegar"), standard(MenuRole::select_all, "Seleccionar todo")}},
      {"Ver",
       {custom("reload", "Recargar", "CmdOrCtrl+R"), custom("back", "Atrás", "CmdOrCtrl+["),
        custom("forward", "Adelante", "CmdOrCtrl+]"), separator(),
        custom("home", "Inicio", "CmdOrCtrl+Shift+H"),
        custom("inbox", "Conversaciones", "CmdOrCtrl+Shift+C"), separator(),
        standard(MenuRole::toggle_fullscreen, "Pantalla completa")}},
      {"Ventana",
       {standard(MenuRole::minimize, "Minimizar"), standard(MenuRole::zoom, "Zoom"),
        custom("main", "Ventana principal", "CmdOrCtrl+0"), separator(),
        standard(MenuRole::close_window, "Cerrar ventana")}},
  };
  return table;
}

// Takes modifiers off the front one at a time. "CmdOrCtrl+Shift+H" sets primary, then shift, and
// leaves "H" as the key; "CmdOrCtrl+[" leaves "[". Modifier names must match exactly, case
// included, while the key is taken as written without a check.
Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accelerator;
  std::string_view rest = text;
  // The key is whatever follows the last "+", so "+" itself cannot be a key; no item needs it.
  while (true) {
    const auto plus = rest.find('+');
    if (plus == std::string_view::npos) break;
    const std::string_view modifier = rest.substr(0, plus);
    bool* flag = nullptr;
    if (modifier == "CmdOrCtrl") flag = &accelerator.primary;
    if (modifier == "Shift") flag = &accelerator.shift;
    if (modifier == "Alt") flag = &accelerator.alt;
    // Refuses an unknown modifier and a repeated one: "Shift+Shift+A" fails at the second "Shift",
    // and "+A" fails because its modifier is empty.
    if (!flag || *flag) {
      return fail("atajo no válido: " + std::string(text));
    }
    *flag = true;
    rest.remove_prefix(plus + 1);
  }
  // Reached with nothing left for an empty text or one that ends in "+", such as "Shift+".
  if (rest.empty()) return fail("atajo sin tecla: " + std::string(text));
  accelerator.key = std::string(rest);
  return accelerator;
}

Result<MenuPartPtr> build_app_menu(Shell& shell) {
  MenuMaker& maker = shell.menu_maker();
  const auto title_keys = bar_access_keys();
  // Parts made so far are owned here until handed on, so an early return releases them all.
  std::vector<MenuPartPtr> submenus;
  for (std::size_t s = 0; s < app_menu_table().size(); ++s) {
    const SubmenuDef& submenu = app_menu_table()[s];
    const auto item_keys = menu_access_keys(submenu);
    std::vector<MenuPartPtr> items;
    for (std::size_t i = 0; i < submenu.items.size(); ++i) {
      // item_keys[i] is read without a bounds check, so choose_access_keys has to answer with one
      // entry per label; title_keys[s] below needs the same.
      auto made = make_item(maker, submenu.items[i], item_keys[i]);
      if (!made) return tl::unexpected(made.error());
      items.push_back(*std::move(made));
    }
    // The submenu takes over its items, so it can be made only once they are complete; the bar
    // takes the submenus in the same way.
    auto made = maker.make_submenu({submenu.label, title_keys[s]}, true, std::move(items));
    if (!made) return tl::unexpected(made.error());
    submenus.push_back(*std::move(made));
  }
  return maker.make_menubar(std::move(submenus));
}

}  // namespace pelmora
