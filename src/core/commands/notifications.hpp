#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "seam/shell.hpp"

namespace pelmora {

inline constexpr std::size_t NAME_LIMIT = 80;
inline constexpr std::size_t TEXT_LIMIT = 240;
inline constexpr std::chrono::seconds PENDING_NOTICE_LIFETIME{120};
// How many of the latest notices shown as notifications a choice of one can still bring back:
// one inbox check shows up to four, and a notification service may keep them on screen or in
// its history for some time.
inline constexpr std::size_t CHOOSABLE_NOTICES = 32;
// The tag of a notification that stands for no message (the sample).
inline constexpr NotificationTag NO_NOTICE{0};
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

// The one pending notice of the application, and the latest notices shown as notifications,
// shared under its own lock.
class Notified {
 public:
  // Makes notice the pending one, and keeps it under a tag of its own (never NO_NOTICE) among the
  // latest CHOOSABLE_NOTICES shown, so that a choice of its notification brings that very
  // message back.
  NotificationTag replace(PendingNotice notice);
  std::optional<PendingNotice> take();
  // The notice shown under tag becomes the pending one again, as if shown at `at`; false, and
  // nothing changed, for a tag no longer kept (or never given).
  bool choose(NotificationTag tag, std::chrono::steady_clock::time_point at);

 private:
  std::mutex lock_;
  std::optional<PendingNotice> slot_;
  std::deque<std::pair<NotificationTag, PendingNotice>> shown_;  // oldest first
  std::uint64_t last_tag_ = 0;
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

// The window-event listener: the main window gaining the focus brings back a recent notice, and
// ends its call for attention.
void on_main_window_focus(Shell& shell, Notified& notified, Window& window, WindowEventKind kind);

// The user chose the notification shown with tag: its own message, not merely the latest, comes
// back as the banner in the main window, at once when that window already has the focus, else
// when it gains it. A tag no longer kept leaves the pending notice as it was.
void on_notification_chosen(Shell& shell, Notified& notified, Window& main, NotificationTag tag);

void show_sample_notification(Shell& shell);

}  // namespace pelmora
