#include "core/commands/conversations.hpp"

#include <array>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/policy/placement.hpp"
#include "core/policy/plain_text.hpp"

namespace pelmora {
namespace {

constexpr double WIDTH = 560;
constexpr double HEIGHT = 820;

// Code points with the White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

std::size_t white_space_prefix(std::string_view text) {
  for (auto ws : WHITE_SPACE) {
    if (text.starts_with(ws)) return ws.size();
  }
  return 0;
}

std::size_t white_space_suffix(std::string_view text) {
  for (auto ws : WHITE_SPACE) {
    if (text.ends_with(ws)) return ws.size();
  }
  return 0;
}

}  // namespace

std::string conversation_label(std::uint64_t id) { return "conv-" + std::to_string(id); }

std::string conversation_url(std::uint64_t id) {
  return std::string(SERVICE_ORIGIN) + "/admin/conversations/" + std::to_string(id);
}

std::string trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
  return std::string(text);
}

std::string conversation_title(const std::optional<std::string>& title) {
  if (title) {
    // The name is the page's, the rest of the line the application's: whatever direction
    // controls the name holds act inside the name only.
    std::string trimmed = trim_white_space(plain_text(*title));
    if (!trimmed.empty()) {
      return isolated(trimmed) + " · " + std::string(app_config().product_name);
    }
  }
  return std::string(DEFAULT_CONVERSATION_TITLE);
}

Result<> open_conversation(Shell& shell, std::uint64_t id,
                           const std::optional<std::string>& title) {
  if (id == 0) {
    if (auto main = shell.window(MAIN_LABEL)) {
      (void)main->load(std::string(SERVICE_ORIGIN) + "/admin/conversations");
      bring_to_front(*main);
    }
    return {};
  }
  const std::string label = conversation_label(id);
  if (auto open = shell.window(label)) {
    bring_to_front(*open);
    return {};
  }
  const std::size_t open_windows = shell.windows().size();
  // The screen and size the factory gives the window, for the cascade to keep it on.
  const auto screen = home_screen(shell, WindowKind::conversation);
  const LogicalSize size = fitted_size(shell, WindowKind::conversation, {WIDTH, HEIGHT});
  auto made =
      create_window(shell, label, conversation_url(id), conversation_title(title), WIDTH, HEIGHT);
  if (!made) return tl::unexpected(made.error());
  if (auto main = shell.window(MAIN_LABEL)) {
    if (auto position = main->outer_position()) {
      const auto scale = main->scale_factor();
      const double s = scale ? *scale : 1.0;
      PhysicalPoint at = cascade_position(*position, s, open_windows);
      // Each window open moves the next further down and right; at the edge of the work area
      // the cascade stops, so that the new window is still whole on the screen.
      if (screen) at = keep_inside(at, size, screen->work_area, s);
      (void)(*made)->move_to(at);
    }
  }
  bring_to_front(**made);
  return {};
}

void set_title_from_page(Window& window, std::string_view page_title) {
  const std::string trimmed = trim_white_space(plain_text(page_title));
  (void)window.set_title(trimmed.empty() ? DEFAULT_CONVERSATION_TITLE : std::string_view(trimmed));
}

}  // namespace pelmora
