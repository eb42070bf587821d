/*
 * Builds the complete description of a window, and from it the window itself. The label alone
 * settles the kind, and the kind then picks the minimum size, the screen to fit to, the prelude of
 * the injected script and whether the window is centred. window_spec fills in the plain values
 * first and then installs hooks that pass the shell's events to the policy and command functions,
 * parsing the raw address on the way for navigation and new windows. Handlers that need memory
 * between calls, for downloads and reloads, keep it in shared pointers they capture.
 */
#include "app/window_factory.hpp"

#include <cstdint>
#include <vector>

#include "app/page_script.hpp"
#include "app/url.hpp"
#include "commands/conversations.hpp"
#include "policy/downloads.hpp"
#include "policy/load_failure.hpp"
#include "policy/navigation.hpp"
#include "policy/page_recovery.hpp"
#include "policy/permissions.hpp"
#include "policy/placement.hpp"
#include "policy/plain_text.hpp"
#include "policy/pop_ups.hpp"
#include "policy/printing.hpp"

namespace pelmora {
namespace {

constexpr LogicalSize MAIN_MIN_SIZE{1000, 560};
constexpr LogicalSize CONVERSATION_MIN_SIZE{420, 560};

// Decodes one UTF-8 sequence at text[i] of well-formed text.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  // The lead byte's high bits tell how many bytes follow: 0xE2 is at least 0xE0 but below 0xF0, so
  // two.
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  // ASCII, a stray continuation byte and a sequence cut off by the end of the text all yield the
  // byte itself. Moving on by one keeps the caller's loop from standing still.
  if (extra == 0 || i + extra >= text.size()) {
    ++i;
    return lead;
  }
  // The mask keeps the lead's payload bits: E2 80 A8 starts as 2, becomes 0x80 and ends as 0x2028.
  std::uint32_t cp = lead & (0x3Fu >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return lead;
    }
    cp = (cp << 6) | (cont & 0x3Fu);
  }
  i += extra + 1;
  return cp;
}

}  // namespace

WindowKind window_kind(std::string_view label) {
  return label == MAIN_LABEL ? WindowKind::main : WindowKind::conversation;
}

std::string_view window_kind_name(WindowKind kind) {
  return kind == WindowKind::main ? "main" : "conversation";
}

std::string js_string(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  // Each ill-formed piece as U+FFFD: the engine evaluates no script that is not UTF-8, and an
  // overlong form must never be read as the character it spells (C0 A2 as a quote).
  const std::string text = well_formed_utf8(bytes);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Remembered because next_code_point moves i; a character that needs no escape is copied as
    // its original bytes from start up to i.
    const std::size_t start = i;
    const std::uint32_t cp = next_code_point(text, i);
    switch (cp) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (cp < 0x20 || cp == 0x2028 || cp == 0x2029) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(cp >> shift) & 15];
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::optional<Screen> home_screen(const Shell& shell, WindowKind kind) {
  const std::vector<Screen> screens = shell.screens();
  if (screens.empty()) return std::nullopt;
  if (kind == WindowKind::conversation) {
    if (auto main = shell.window(MAIN_LABEL)) {
      if (auto screen = main->screen()) return *screen;
    }
  }
  return screens.front();
}

LogicalSize minimum_size(const Shell& shell, WindowKind kind) {
  return fit_minimum(kind == WindowKind::main ? MAIN_MIN_SIZE : CONVERSATION_MIN_SIZE,
                     shell.screens());
}

LogicalSize fitted_size(const Shell& shell, WindowKind kind, LogicalSize requested) {
  const auto screen = home_screen(shell, kind);
  // Without a screen there is nothing to fit to, so the request passes unchanged, even below the
  // minimum.
  return screen ? fit_size(requested, minimum_size(shell, kind), screen->work_area) : requested;
}

std::string init_script(WindowKind kind) {
  // The assignment stands before the page script, which can therefore read the kind from its first
  // line on.
  return "window.__pelWin = " + js_string(window_kind_name(kind)) + ";\n" +
         std::string(PAGE_SCRIPT);
}

WindowSpec window_spec(Shell& shell, std::string label, std::string url, std::string title,
                       double width, double height) {
  // Taken before the label is moved into params below; afterwards label can no longer be relied on
  // to hold the text.
  const WindowKind kind = window_kind(label);
  WindowSpec params;
  params.label = std::move(label);
  params.url = std::move(url);
  params.title = std::move(title);
  params.size = fitted_size(shell, kind, {width, height});
  params.min_size = minimum_size(shell, kind);
  params.background = WINDOW_BACKGROUND;
  params.init_script = init_script(kind);
  if (kind == WindowKind::main) {
    // Centring uses the fitted size, so the size must be set first. A conversation window, or a
    // shell without screens, leaves the position at its default.
    if (auto screen = home_screen(shell, kind)) params.position = centre_on(*screen, params.size);
  }
  if (kind == WindowKind::conversation) params.hooks.title_changed = set_title_from_page;
  // An address the rules cannot read is one they cannot vouch for: it loads nowhere and goes
  // nowhere.
  params.hooks.decide_navigation = [&shell,
                                    label = params.label](const NavigationRequest& request) {
    const auto parsed = parse_url(request.url);
    return parsed ? decide_navigation(shell, *parsed, requester_of(request.page_origins),
                                      request.user_gesture, label)
                  : NavigationDecision::refuse;
  };
  // The label is captured by value because the hook outlives this call, while the shell is only
  // referenced.
  params.hooks.decide_new_window = [&shell, label = params.label](const NewWindowRequest& request) {
    const auto parsed = parse_url(request.url);
    return parsed ? decide_new_window(shell, *parsed, requester_of(request.page_origins),
                                      request.user_gesture, label)
                  : NavigationDecision::refuse;
  };
  params.hooks.place_pop_up = place_pop_up;
  // Each window keeps its own list of downloads, alive as long as either handler is.
  auto pending = std::make_shared<PendingDownloads>();
  params.hooks.download_requested = [&shell, pending](Window& window, DownloadId id,
                                                      std::string_view address,
                                                      const std::filesystem::path& proposed) {
    return handle_download_request(shell, window, *pending, id, address, proposed);
  };
  params.hooks.download_ended = [&shell, pending](Window& window, DownloadId id,
                                                  std::string_view address,
                                                  const DownloadOutcome& outcome) {
    handle_download_end(shell, window, *pending, saved_downloads(), id, address, outcome);
  };
  params.hooks.download_action = [&shell](Window& window, const DownloadActionRequest& request) {
    handle_download_action(shell, window, saved_downloads(), request);
  };
  params.hooks.load_failed = decide_load_failure;
  // Each window has its own budget of reloads after its page process ends.
  auto budget = std::make_shared<ReloadBudget>();
  // The budget lives as long as the hook that captured it, so its state carries over from one
  // ended process to the next.
  params.hooks.page_process_ended = [&shell, budget](const PageProcessEnd& end) {
    return decide_page_recovery(*budget, shell.now(), end);
  };
  params.hooks.decide_permission = decide_permission;
  params.hooks.decide_print = decide_print;
  return params;
}

Result<WindowPtr> create_window(Shell& shell, std::string label, std::string url, std::string title,
                                double width, double height) {
  return shell.create_window(
      window_spec(shell, std::move(label), std::move(url), std::move(title), width, height));
}

}  // namespace pelmora
