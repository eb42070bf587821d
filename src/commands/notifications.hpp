#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace pelmora {

inline constexpr std::size_t NAME_LIMIT = 80;
inline constexpr std::size_t TEXT_LIMIT = 240;
inline constexpr std::chrono::seconds PENDING_NOTICE_LIFETIME{120};
inline constexpr std::string_view EMPTY_TEXT_BODY = "Te escribió en WhatsApp";
inline constexpr std::string_view SAMPLE_TITLE = "Así te avisa Pelmora";
inline constexpr std::string_view SAMPLE_BODY =
    "Cuando un candidato te escriba, verás aquí su nombre y su mensaje.";

// A message announced while the application was in the background.
struct PendingNotice {
  std::uint64_t id = 0;
  std::string name;  // already shortened
  std::string text;  // already shortened; may be empty
  std::chrono::steady_clock::time_point shown_at;
};

// The one pending notice of the application, shared under its own lock.
class Notified {
 public:
  void replace(PendingNotice notice);
  std::optional<PendingNotice> take();

 private:
  std::mutex lock_;
  std::optional<PendingNotice> slot_;
};

// The first count Unicode scalar values of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);

// The conversation a window at this address shows: a conversation page, or the inbox whose
// query names one in its first "conversation" pair.
std::optional<std::uint64_t> conversation_shown_in(std::string_view address);

std::string banner_script(std::uint64_t id, std::string_view name, std::string_view text);
void show_banner(Window& window, std::uint64_t id, std::string_view name, std::string_view text);

// Tells the user of a new message in the one way that fits: not at all when a focused window
// already shows it, the in-page banner while the application is in use, else a system
// notification that comes back as the banner when the main window is next focused.
void notify_message(Shell& shell, Notified& notified, std::uint64_t id, std::string_view name,
                    std::string_view text);

// The window-event listener: the main window gaining the focus brings back a recent notice.
void on_main_window_focus(Shell& shell, Notified& notified, Window& window, WindowEventKind kind);

void show_sample_notification(Shell& shell);

}  // namespace pelmora
