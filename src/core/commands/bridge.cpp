/*
 * Turns a page's call, a command name and JSON text, into typed arguments and runs the matching
 * command. Both texts first have lone surrogate escapes replaced, because the JSON parser would
 * otherwise reject the whole text. Decoding completes before anything runs, so a bad argument
 * leaves the shell untouched. An outer empty optional means the name is unknown, while an inner
 * error means a known command was refused or failed.
 */
#include "core/commands/bridge.hpp"

#include <nlohmann/json.hpp>

#include "core/commands/badge.hpp"
#include "core/commands/conversations.hpp"

namespace pelmora {
namespace {

using nlohmann::json;

constexpr std::uint64_t U32_MAX = 4294967295u;

// Reads named arguments and words the refusal when one does not fit. It keeps a view and a
// reference, so the command text and the parsed JSON must outlive it.
class Decoder {
 public:
  Decoder(std::string_view command, const json& args) : command_(command), args_(args) {}

  Result<std::uint64_t> unsigned_integer(const char* key, std::uint64_t max) const {
    // Only integer literals parse as unsigned: negatives, fractions and exponents never do.
    const json* v = find(key);
    // An integer too large for 64 bits is parsed as floating point, so 18446744073709551616 fails
    // the type test rather than wrapping.
    if (!v || !v->is_number_unsigned() || v->get<std::uint64_t>() > max) {
      // The limit also picks the wording: a limit other than U32_MAX is reported as 64-bit.
      return refuse(key, max == U32_MAX ? "un entero sin signo de 32 bits"
                                        : "un entero sin signo de 64 bits");
    }
    return v->get<std::uint64_t>();
  }

  Result<std::string> text(const char* key) const {
    const json* v = find(key);
    if (!v || !v->is_string()) return refuse(key, "un texto");
    return v->get<std::string>();
  }

  Result<std::optional<std::string>> optional_text(const char* key) const {
    const json* v = find(key);
    // An absent key and an explicit null mean the same. Arguments that are not an object would
    // pass here too, so a command needs a required argument read first, as open_conversation does
    // with id.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return refuse(key, "un texto o null");
    return std::optional<std::string>(v->get<std::string>());
  }

  tl::unexpected<Error> refuse(const char* key, std::string_view expected) const {
    return fail("argumento \"" + std::string(key) + "\" de " + std::string(command_) +
                ": se esperaba " + std::string(expected));
  }

 private:
  const json* find(const char* key) const {
    // Text that failed to parse is a discarded value, not an object, so it ends up here and is
    // reported as a missing argument.
    if (!args_.is_object()) return nullptr;
    const auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }

  std::string_view command_;
  const json& args_;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at text[at], or nothing.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int d = hex_digit(text[k]);
    if (d < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(d);
  }
  return unit;
}

bool high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// Scans the raw text and tracks whether it is inside a string. A replacement is as long as the
// escape it replaces, so the output has the input's length.
std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string || c != '\\') {
      // An escaped quote takes the escape branch below, so only quotes that open or close a string
      // flip the state.
      if (c == '"') in_string = !in_string;
      out += c;
      ++i;
      continue;
    }
    const auto unit = unicode_escape(text, i);
    if (!unit) {  // any other escape is kept as it is, its second character included
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (high_surrogate(*unit)) {
      const auto next = unicode_escape(text, i + 6);
      if (next && low_surrogate(*next)) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (high_surrogate(*unit) || low_surrogate(*unit)) {
      out += "\\ufffd";
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

std::optional<std::string> decode_command_name(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which fails the string test
  // below.
  const json name = json::parse(replace_lone_surrogates(text), nullptr, false);
  if (!name.is_string()) return std::nullopt;
  return name.get<std::string>();
}

std::optional<Result<PageCommand>> decode_page_command(std::string_view command,
                                                       std::string_view args_json) {
  const json args =
      json::parse(replace_lone_surrogates(args_json), nullptr, /*allow_exceptions=*/false);
  // Arguments are read one after another and the first failure is returned, so the page hears of
  // one problem at a time.
  const Decoder d(command, args);
  if (command == "notify_message") {
    auto id = d.unsigned_integer("id", UINT64_MAX);
    if (!id) return tl::unexpected(id.error());
    auto name = d.text("name");
    if (!name) return tl::unexpected(name.error());
    auto text = d.text("text");
    if (!text) return tl::unexpected(text.error());
    return PageCommand{NotifyMessageArgs{*id, *std::move(name), *std::move(text)}};
  }
  if (command == "open_conversation") {
    auto id = d.unsigned_integer("id", UINT64_MAX);
    if (!id) return tl::unexpected(id.error());
    auto title = d.optional_text("title");
    if (!title) return tl::unexpected(title.error());
    return PageCommand{OpenConversationArgs{*id, *std::move(title)}};
  }
  if (command == "set_unread") {
    auto count = d.unsigned_integer("count", U32_MAX);
    if (!count) return tl::unexpected(count.error());
    // The narrowing loses nothing, because the value was already held to U32_MAX.
    return PageCommand{SetUnreadArgs{static_cast<std::uint32_t>(*count)}};
  }
  return std::nullopt;
}

std::optional<Result<std::string>> handle_page_command(Shell& shell, Notified& notified,
                                                       std::string_view command,
                                                       std::string_view args_json) {
  auto decoded = decode_page_command(command, args_json);
  if (!decoded) return std::nullopt;
  // The first dereference opens the optional, the second test is the Result's own: the name was
  // known but its arguments were refused.
  if (!*decoded) return tl::unexpected(decoded->error());
  const std::string null = "null";
  return std::visit(
      [&](auto& args) -> Result<std::string> {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, NotifyMessageArgs>) {
          notify_message(shell, notified, args.id, args.name, args.text);
        } else if constexpr (std::is_same_v<T, OpenConversationArgs>) {
          // Among the three commands this is the one whose failure rejects the page's promise; the
          // others resolve it once they return.
          if (auto opened = open_conversation(shell, args.id, args.title); !opened) {
            return tl::unexpected(opened.error());
          }
        } else {
          set_unread(shell, args.count);
        }
        // The result has to be JSON text, so a command without a value answers with the literal
        // null.
        return null;
      },
      **decoded);
}

}  // namespace pelmora
