#include "core/commands/notifications.hpp"

#include <algorithm>

#include "core/base/config.hpp"
#include "core/base/url.hpp"
#include "core/base/windows.hpp"
#include "core/policy/navigation.hpp"
#include "core/policy/plain_text.hpp"
#include "core/policy/script_text.hpp"

namespace pelmora {

NotificationTag Notified::replace(PendingNotice notice) {
  std::lock_guard guard(lock_);
  const NotificationTag tag{++last_tag_};
  if (shown_.size() == CHOOSABLE_NOTICES) shown_.pop_front();
  shown_.emplace_back(tag, notice);
  slot_ = std::move(notice);
  return tag;
}

bool Notified::choose(NotificationTag tag, std::chrono::steady_clock::time_point at) {
  std::lock_guard guard(lock_);
  const auto kept = std::ranges::find(shown_, tag, &decltype(shown_)::value_type::first);
  if (kept == shown_.end()) return false;
  // The lifetime of a notice is for a focus that may have nothing to do with it; a choice is
  // the user asking for this one now.
  slot_ = kept->second;
  slot_->shown_at = at;
  return true;
}

std::optional<PendingNotice> Notified::take() {
  std::lock_guard guard(lock_);
  return std::exchange(slot_, std::nullopt);
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;  // past the lead byte, then past its continuation bytes
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

std::optional<std::uint64_t> conversation_shown_in(std::string_view address) {
  const auto url = parse_url(address);
  if (!url) return std::nullopt;
  if (auto id = conversation_id_from_url(*url)) return id;
  if (url->host != SERVICE_HOST || url->path != "/admin/conversations" || !url->query) {
    return std::nullopt;
  }
  for (const auto& [name, value] : form_pairs(*url->query)) {
    if (name == "conversation") return parse_decimal_u64(value);
  }
  return std::nullopt;
}

std::string banner_script(std::uint64_t id, std::string_view name, std::string_view text) {
  // The id goes as a string of its digits: a number above 2^53 would reach the page as another
  // id, and the banner's button would open another conversation.
  return "window.__pelmoraBanner && window.__pelmoraBanner(" + js_string(std::to_string(id)) +
         ", " + js_string(name) + ", " + js_string(text) + ")";
}

void show_banner(Window& window, std::uint64_t id, std::string_view name, std::string_view text) {
  (void)window.eval(banner_script(id, name, text));  // the page may have no banner: fine
}

namespace {

bool focused(Window& window) {
  const auto answer = window.has_focus();
  return answer && *answer;  // a window that cannot tell counts as not focused
}

}  // namespace

void notify_message(Shell& shell, Notified& notified, std::uint64_t id, std::string_view name,
                    std::string_view text) {
  // Whatever the page sent, the notification, the banner and the notice all show the same
  // whole characters: nothing cut at a NUL, nothing the desktop or the page would refuse.
  const std::string short_name = first_chars(plain_text(name), NAME_LIMIT);
  const std::string short_text = first_chars(plain_text(text), TEXT_LIMIT);

  bool in_use = false;
  for (const auto& window : shell.windows()) {
    if (!focused(*window)) continue;
    in_use = true;
    const auto address = window->url();
    if (address && conversation_shown_in(*address) == id) return;  // already on screen
  }
  if (in_use) {
    if (auto main = shell.window(MAIN_LABEL)) show_banner(*main, id, short_name, short_text);
    return;
  }
  const std::string title = id == 0 ? short_name : "Nuevo mensaje de " + short_name;
  const NotificationTag tag = notified.replace({id, short_name, short_text, shell.now()});
  shell.show_notification(title, short_text.empty() ? EMPTY_TEXT_BODY : short_text, tag);
  // Notifications go by, and some desktops show none: the taskbar keeps the window marked until
  // the user comes to it.
  if (auto main = shell.window(MAIN_LABEL)) (void)main->set_attention(true);
}

void on_main_window_focus(Shell& shell, Notified& notified, Window& window, WindowEventKind kind) {
  if (window.label() != MAIN_LABEL || kind != WindowEventKind::focus_gained) return;
  (void)window.set_attention(false);
  const auto notice = notified.take();
  const auto main = shell.window(MAIN_LABEL);
  if (!notice || !main || shell.now() - notice->shown_at > PENDING_NOTICE_LIFETIME) return;
  show_banner(*main, notice->id, notice->name, notice->text);
}

void on_notification_chosen(Shell& shell, Notified& notified, Window& main, NotificationTag tag) {
  (void)notified.choose(tag, shell.now());
  // A window that has the focus already gets no focus event from being brought forward.
  if (focused(main)) on_main_window_focus(shell, notified, main, WindowEventKind::focus_gained);
}

void show_sample_notification(Shell& shell) {
  shell.show_notification(SAMPLE_TITLE, SAMPLE_BODY, NO_NOTICE);
}

}  // namespace pelmora
