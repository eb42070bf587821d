#pragma once

// The core's menu table as a GMenu menu bar of the GtkApplication: custom items and the
// standard roles become application actions, shortcuts become the application's accelerators,
// so the bar and its keys work in every application window.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "seam/shell.hpp"

namespace pelmora::gtk {

class GtkShell;

// The GTK accelerator ("<Primary><Shift>h") of an accelerator text of the core
// ("CmdOrCtrl+Shift+H"), checked with GTK's own parser.
Result<std::string> gtk_accelerator(std::string_view text);

class GtkMenuMaker final : public MenuMaker {
 public:
  explicit GtkMenuMaker(GtkShell& shell) : shell_(shell) {}

  Result<MenuPartPtr> make_standard(MenuRole role, MenuLabel label,
                                    std::optional<AboutPanel> about) override;
  Result<MenuPartPtr> make_custom(std::string_view id, MenuLabel label, bool enabled,
                                  std::optional<std::string_view> accelerator) override;
  Result<MenuPartPtr> make_separator() override;
  Result<MenuPartPtr> make_submenu(MenuLabel label, bool enabled,
                                   std::vector<MenuPartPtr> items) override;
  Result<MenuPartPtr> make_menubar(std::vector<MenuPartPtr> submenus) override;
  // Needs the running GtkApplication (the start step runs inside the event loop).
  Result<> install_menubar(MenuPartPtr bar) override;

 private:
  void run_standard(MenuRole role, const std::string& label,
                    const std::optional<AboutPanel>& about);

  GtkShell& shell_;
  bool installed_ = false;
};

}  // namespace pelmora::gtk
