// A call from a page, as the shell hands it to the core: the window it came from, the address
// of the calling document, the command name as JSON text and the arguments as JSON text. The
// input is four fields, one a line (the arguments take the rest). The call is judged by the
// grant and, when let through, decoded and run against a fake shell, once with the calling
// window focused and once without.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app/startup.hpp"
#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/commands/badge.hpp"
#include "core/commands/bridge.hpp"
#include "core/commands/conversations.hpp"
#include "core/policy/navigation.hpp"
#include "fake_shell.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace pelmora;
using fuzz::require;
using nlohmann::json;

constexpr std::array<std::string_view, 3> COMMANDS = {"notify_message", "open_conversation",
                                                      "set_unread"};

// What the grant documents: one of the three commands, from the main window or a conversation
// window, on the local origin's start page (its path exactly) or a page of the service's origin
// (any path), as read from the address by the reference reader.
bool expected_grant(std::string_view command, std::string_view label, std::string_view page) {
  if (std::ranges::find(COMMANDS, command) == COMMANDS.end()) return false;
  if (label != "main" && !label.starts_with("conv-")) return false;
  if (!parse_url(page)) return false;
  const auto parts = fuzz::address_parts(page);
  if (!parts || !parts->has_authority) return false;
  const bool local = parts->scheme == "pelmora" && parts->host == "app" && !parts->has_userinfo &&
                     parts->port.empty() && parts->path == "/index.html";
  return local || fuzz::origin_of(*parts) == std::string(SERVICE_ORIGIN);
}

// Texts the desktop or the engine are handed: well-formed UTF-8 and nothing cut short at a NUL.
void check_text(std::string_view text, const char* what) {
  require(fuzz::well_formed(text), what, text);
  require(text.find('\0') == std::string_view::npos, what, text);
}

// Every request the core made of the shell, as one list.
struct Effects {
  std::size_t created = 0;
  std::size_t notifications = 0;
  std::size_t externals = 0;
  std::size_t posted = 0;
  std::size_t window_requests = 0;

  bool none() const {
    return created == 0 && notifications == 0 && externals == 0 && posted == 0 &&
           window_requests == 0;
  }
};

Effects effects(const testing::FakeShell& shell, std::size_t made_before) {
  Effects e;
  e.created = shell.created.size() - made_before;
  e.notifications = shell.notifications.size();
  e.externals = shell.externals.size();
  e.posted = shell.posted.size();
  for (const auto& w : shell.open) e.window_requests += w->requests.size();
  return e;
}

// The arguments as a reference reading of the raw JSON finds them, where it can read them (raw
// text with an escaped lone surrogate is JSON no parser takes; the bridge's repair of it is
// checked on its own below).
void check_decoding(std::string_view command, std::string_view args,
                    const std::optional<Result<PageCommand>>& decoded) {
  const bool known = std::ranges::find(COMMANDS, command) != COMMANDS.end();
  require(decoded.has_value() == known, "exactly the three commands are decoded",
          std::string(command));
  if (!known) return;
  const json raw = json::parse(args, nullptr, /*allow_exceptions=*/false);
  if (raw.is_discarded()) return;
  const auto unsigned_in = [&](const char* key, std::uint64_t max) -> std::optional<std::uint64_t> {
    if (!raw.is_object() || !raw.contains(key) || !raw[key].is_number_unsigned()) {
      return std::nullopt;
    }
    const auto v = raw[key].get<std::uint64_t>();
    return v <= max ? std::optional(v) : std::nullopt;
  };
  const auto text_in = [&](const char* key) -> std::optional<std::string> {
    if (!raw.is_object() || !raw.contains(key) || !raw[key].is_string()) return std::nullopt;
    return raw[key].get<std::string>();
  };
  const Result<PageCommand>& d = *decoded;
  if (command == "set_unread") {
    const auto count = unsigned_in("count", std::numeric_limits<std::uint32_t>::max());
    require(d.has_value() == count.has_value(), "set_unread: a 32-bit unsigned count", args);
    if (count) require(std::get<SetUnreadArgs>(*d).count == *count, "set_unread: the count");
  } else if (command == "notify_message") {
    const auto id = unsigned_in("id", std::numeric_limits<std::uint64_t>::max());
    const auto name = text_in("name");
    const auto text = text_in("text");
    require(d.has_value() == (id && name && text), "notify_message: id, name and text", args);
    if (d) {
      const auto& a = std::get<NotifyMessageArgs>(*d);
      require(a.id == *id && a.name == *name && a.text == *text, "notify_message: as sent");
    }
  } else {
    const auto id = unsigned_in("id", std::numeric_limits<std::uint64_t>::max());
    const bool title_absent = raw.is_object() && (!raw.contains("title") || raw["title"].is_null());
    const auto title = text_in("title");
    require(d.has_value() == (id && (title_absent || title)),
            "open_conversation: an id and a title or none", args);
    if (d) {
      const auto& a = std::get<OpenConversationArgs>(*d);
      require(a.id == *id && a.title == title, "open_conversation: as sent");
    }
  }
  if (!d) {
    require(d.error().message.find(std::string(command)) != std::string::npos,
            "a refusal names the command", d.error().message);
  }
}

void check_run(std::string_view label, std::string_view page, std::string_view command,
               std::string_view args, bool focused) {
  testing::FakeShell shell;
  WindowSpec main_params;
  main_params.label = "main";
  main_params.url = std::string(SERVICE_ORIGIN) + "/admin";
  (void)shell.create_window(std::move(main_params));
  if (label != "main") {
    WindowSpec params;
    params.label = std::string(label);
    params.url = std::string(page);
    require(shell.create_window(std::move(params)).has_value(), "the calling window is made");
  }
  auto caller = shell.find(label);
  auto main = shell.find("main");
  caller->address = std::string(page);
  caller->focused = focused;
  const std::size_t made_before = shell.created.size();

  App app;
  const bool allowed = command_allowed(app_config(), command, label, page);
  require(allowed == expected_grant(command, label, page),
          "the grant: the three commands, the app's windows, the app's and the service's pages",
          std::string(label) + " | " + std::string(page));
  const Result<std::string> answer = app.on_page_command(shell, *caller, page, command, args);
  if (!allowed) {
    require(!answer.has_value(), "a call the grant refuses is refused");
    require(effects(shell, made_before).none(), "a refused call changes nothing");
    return;
  }
  const auto decoded = decode_page_command(command, args);
  check_decoding(command, args, decoded);
  require(decoded.has_value(), "a granted call is one of the three commands");
  if (!*decoded) {
    require(!answer.has_value() && answer.error().message == decoded->error().message,
            "a call with wrong arguments is refused with the decoder's reason");
    require(effects(shell, made_before).none(), "a call with wrong arguments changes nothing");
    return;
  }
  require(answer.has_value() && *answer == "null", "a call carried out answers null",
          answer ? *answer : answer.error().message);
  require(shell.externals.empty(), "no page call opens anything on the desktop");

  for (const auto& [title, body] : shell.notifications) {
    check_text(title, "a notification's title is whole, well-formed text");
    check_text(body, "a notification's body is whole, well-formed text");
  }
  for (const auto& w : shell.open) {
    for (const auto& request : w->requests) {
      if (request.starts_with("eval:")) check_text(request, "a script for a page is well-formed");
      if (request.starts_with("title:")) check_text(request, "a window title is well-formed");
    }
  }
  for (const auto& made : shell.created) check_text(made.title, "a window title is well-formed");

  const PageCommand& call = **decoded;
  if (const auto* unread = std::get_if<SetUnreadArgs>(&call)) {
    require(main->badges.size() == 1 && main->badges[0] == badge_for(unread->count),
            "set_unread puts the count on the badge");
  } else if (const auto* open = std::get_if<OpenConversationArgs>(&call)) {
    if (open->id == 0) {
      require(shell.created.size() == made_before, "id 0 opens no window");
    } else {
      auto window = shell.find(conversation_label(open->id));
      require(window != nullptr, "the conversation's window is open");
      // The calling window may be that conversation's already; a new one is made at its address.
      if (label != conversation_label(open->id)) {
        require(shell.created.size() == made_before + 1 &&
                    conversation_id_from_url(window->params.url) == open->id,
                "a new window at the conversation's address", window->params.url);
      }
    }
  } else {
    const auto& message = std::get<NotifyMessageArgs>(call);
    const Effects e = effects(shell, made_before);
    require(e.created == 0, "a message opens no window");
    require(e.notifications + e.window_requests <= 1, "a message is told once at most");
    (void)message;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::fields(fuzz::as_text(data, size), 4);
  // The page's three strings come from the web process as C strings: each ends at a NUL.
  const auto c_string = [](std::string_view text) { return text.substr(0, text.find('\0')); };
  const std::string_view label = parts[0];
  const std::string_view page = c_string(parts[1]);
  const std::string_view name_json = c_string(parts[2]);
  const std::string_view args = c_string(parts[3]);

  for (std::string_view text : {name_json, args}) {
    const std::string repaired = replace_lone_surrogates(text);
    require(repaired.size() == text.size(), "a lone surrogate's escape is replaced in place");
    if (!json::parse(text, nullptr, false).is_discarded()) {
      require(repaired == text, "JSON without lone surrogates stays as it is", repaired);
    }
  }

  const auto name = decode_command_name(name_json);
  const json raw_name = json::parse(name_json, nullptr, false);
  if (raw_name.is_string()) {
    require(name == raw_name.get<std::string>(), "the command name is the JSON string");
  }
  // A call whose name is no JSON string is answered without reaching the core.
  if (!name) return 0;
  for (bool focused : {true, false}) check_run(label, page, *name, args, focused);
  return 0;
}
