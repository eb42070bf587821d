#pragma once

// The application menu as a neutral table that each shell maps to its own menus (the commands of
// its custom items: commands/menu_commands.hpp).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "seam/shell.hpp"

namespace pelmora {

enum class MenuItemKind { standard, custom, separator };

struct MenuItemDef {
  MenuItemKind kind = MenuItemKind::separator;
  MenuRole role = MenuRole::about;  // standard items only
  std::string_view label;           // empty for separators
  std::string_view id;              // custom items only
  std::optional<std::string_view> accelerator;
};

struct SubmenuDef {
  std::string_view label;
  std::vector<MenuItemDef> items;
};

// The menu bar, submenu by submenu, top to bottom. Every submenu and item is enabled.
std::span<const SubmenuDef> app_menu_table();

// An accelerator text such as "CmdOrCtrl+Shift+H": modifiers, then one key as written (upper
// case letters are the letter keys, never an implied Shift).
struct Accelerator {
  bool primary = false;  // Command on macOS, Control elsewhere
  bool shift = false;
  bool alt = false;
  std::string key;

  bool operator==(const Accelerator&) const = default;
};

Result<Accelerator> parse_accelerator(std::string_view text);

// Makes the menu bar of the table through the shell's menu maker, item by item in the table's
// order, each label with its access key. The first failure is returned and every part made so
// far released.
Result<MenuPartPtr> build_app_menu(Shell& shell);

}  // namespace pelmora
