/*
 * Builds window descriptions and hands them to the shell, after one installed set of rules has
 * shaped them. The rules live in a single function-local object shared by the functions here, so
 * installing them has to come before the first window is requested. The label alone decides the
 * window's kind.
 */
#include "core/base/windows.hpp"

#include <utility>

namespace pelmora {
namespace {

// Read and written on the UI thread only, like every window.
WindowRules& installed_rules() {
  static WindowRules rules;
  return rules;
}

}  // namespace

WindowKind window_kind(std::string_view label) {
  return label == MAIN_LABEL ? WindowKind::main : WindowKind::conversation;
}

std::string_view window_kind_name(WindowKind kind) {
  return kind == WindowKind::main ? "main" : "conversation";
}

void bring_to_front(Window& window, const std::optional<std::string>& activation_token) {
  // Each request is independent: a window being torn down may refuse one and accept the next.
  (void)window.unminimize();
  (void)window.show();
  (void)(activation_token ? window.focus_with_token(*activation_token) : window.focus());
}

void install_window_rules(WindowRules rules) { installed_rules() = std::move(rules); }

Result<WindowSpec> window_spec(Shell& shell, std::string label, std::string url, std::string title,
                               double width, double height) {
  const WindowRules& rules = installed_rules();
  if (!rules) return fail("no hay reglas para las ventanas");
  // Read before label is moved into params below; afterwards the string no longer holds a
  // dependable value.
  const WindowKind kind = window_kind(label);
  WindowSpec params;
  params.label = std::move(label);
  params.url = std::move(url);
  params.title = std::move(title);
  params.size = {width, height};
  params.background = WINDOW_BACKGROUND;
  // Runs last, so the rules see the requested values and may replace them.
  rules(shell, kind, params);
  return params;
}

Result<WindowPtr> create_window(Shell& shell, std::string label, std::string url, std::string title,
                                double width, double height) {
  auto params =
      window_spec(shell, std::move(label), std::move(url), std::move(title), width, height);
  // A failed description goes back to the caller before the shell is asked to build anything.
  if (!params) return tl::unexpected(params.error());
  return shell.create_window(*std::move(params));
}

}  // namespace pelmora
