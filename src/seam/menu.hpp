#pragma once

// The application's menus as the core builds them through the platform's menu maker.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seam/result.hpp"

namespace pelmora {

// Menu items whose action and keyboard shortcut are the platform's own; only their label comes
// from the core.
enum class MenuRole {
  about,
  hide,
  hide_others,
  show_all,
  quit,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  toggle_fullscreen,
  minimize,
  zoom,
  close_window,
};

// What the about panel is told, and nothing else.
struct AboutPanel {
  std::string name;
  std::string version;
};

// The label of a menu, item or submenu, and its access key: the byte offset in text of the
// character that picks the entry from the keyboard (shown underlined where the platform has such
// keys); none for no key.
struct MenuLabel {
  std::string_view text;
  std::optional<std::size_t> access_key;
};

// An item, submenu or menu bar made by a MenuMaker. Destroying the handle releases what was
// made; handing it to make_submenu, make_menubar or install_menubar passes that duty on, whatever
// the call answers.
class MenuPart {
 public:
  virtual ~MenuPart() = default;
};

using MenuPartPtr = std::unique_ptr<MenuPart>;

// The platform's menu-making operations. Each answers the part it made or the platform's error,
// after which nothing of that call stays behind. Only parts made by the same maker may be passed
// back to it. Activating a custom item reaches ShellDelegate::on_menu_command with its id.
class MenuMaker {
 public:
  virtual ~MenuMaker() = default;

  // about is given for MenuRole::about only.
  virtual Result<MenuPartPtr> make_standard(MenuRole role, MenuLabel label,
                                            std::optional<AboutPanel> about) = 0;
  // accelerator as the core writes it ("CmdOrCtrl+Shift+H"), or none.
  virtual Result<MenuPartPtr> make_custom(std::string_view id, MenuLabel label, bool enabled,
                                          std::optional<std::string_view> accelerator) = 0;
  virtual Result<MenuPartPtr> make_separator() = 0;
  virtual Result<MenuPartPtr> make_submenu(MenuLabel label, bool enabled,
                                           std::vector<MenuPartPtr> items) = 0;
  virtual Result<MenuPartPtr> make_menubar(std::vector<MenuPartPtr> submenus) = 0;
  // Makes bar the application's one menu bar, shown for every application window and with its
  // shortcuts working in each of them. Called once.
  virtual Result<> install_menubar(MenuPartPtr bar) = 0;
};

}  // namespace pelmora
