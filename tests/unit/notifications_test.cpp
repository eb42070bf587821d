/*
 * Checks how an incoming message is announced: as a desktop notification when no window has the
 * focus, as a banner script in the main window when one does, and not at all when the focused
 * window already shows that conversation. The fixtures build on one another, sharing a fake shell,
 * its settable clock and one Notified. notify_message leaves a notice in Notified in the
 * background case; a later focus event or a chosen notification turns it into a banner. Results
 * are read back from what the fake shell and its windows recorded, so the order of calls and the
 * clearing of those records matter.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/commands/notifications.hpp"
#include "fake_shell.hpp"

namespace pelmora {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;
using testing::FakeWindow;

const std::string ORIGIN(SERVICE_ORIGIN);
const std::string INBOX = ORIGIN + "/admin/conversations";

// "ñ" takes two bytes and each emoji four, so four characters of "ñandú" are five bytes and two
// emoji are eight. A cut by bytes would split a character. A limit beyond the length returns the
// text whole.
TEST(FirstCharsTest, CountsUnicodeScalarValuesNotBytes) {
  EXPECT_EQ(first_chars("abc", 2), "ab");
  EXPECT_EQ(first_chars("ñandú", 4), "ñand");
  EXPECT_EQ(first_chars("😀😀😀", 2), "😀😀");
  EXPECT_EQ(first_chars("", 80), "");
  EXPECT_EQ(first_chars("short", 80), "short");
  const std::string hundred(100, 'x');
  EXPECT_EQ(first_chars(hundred, 80).size(), 80u);
}

// In the inbox the id comes from the query, decoded first: "%2B12" becomes "+12", which reads as
// 12. The first conversation pair decides alone, so "abc" followed by 13 gives no id instead of
// falling through to 13. The path must match exactly; a trailing slash is enough to lose the
// inbox.
TEST(ConversationShownInTest, ConversationPagesAndTheInboxFirstPair) {
  struct Case {
    std::string address;
    std::optional<std::uint64_t> id;
  };
  const Case cases[] = {
      {ORIGIN + "/admin/conversations/12", 12},
      {INBOX + "?conversation=12", 12},
      {INBOX + "?filter=todas&conversation=%2B12", 12},
      {INBOX + "?conversation=12&conversation=13", 12},
      // Searches as the engine writes them, with characters a strict parser refuses.
      {INBOX + "?buscar=a|b&conversation=12#x^y", 12},
      {INBOX + "?buscar=100%&conversation=12", 12},
      {ORIGIN + "/admin/conversations/12?q={x}", 12},
      {INBOX + "?conversation=abc&conversation=13", std::nullopt},
      {INBOX + "?conversation=", std::nullopt},
      {INBOX + "?filter=todas", std::nullopt},
      {INBOX, std::nullopt},
      {INBOX + "/?conversation=12", std::nullopt},
      {"https://www." + std::string(SERVICE_HOST) + "/admin/conversations?conversation=12",
       std::nullopt},
      {ORIGIN + "/admin?conversation=12", std::nullopt},
      {std::string(LOCAL_ORIGIN) + "/index.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(conversation_shown_in(c.address), c.id) << c.address;
}

// The name before && makes the script do nothing in a page that has not defined the function.
// Quotes, backslashes, line breaks and U+2028 must be escaped, or a message's text could end the
// string literal early. As a JavaScript number, 9007199254740993 would round to 9007199254740992,
// hence the quoted id.
TEST(BannerScriptTest, IsAGuardedCallWithEncodedTextsAndTheIdWhole) {
  EXPECT_EQ(
      banner_script(12, "Ana \"la\" \\ Ruiz\n", "¿Sigue\u2028abierta?"),
      "window.__pelmoraBanner && window.__pelmoraBanner(\"12\", \"Ana \\\"la\\\" \\\\ Ruiz\\n\", "
      "\"¿Sigue\\u2028abierta?\")");
  // Above 2^53 a number in the page would be another id; its digits stay exact as a string.
  struct Case {
    std::uint64_t id;
    std::string literal;
  };
  const Case cases[] = {{0, "\"0\""},
                        {9007199254740993u, "\"9007199254740993\""},
                        {18446744073709551615u, "\"18446744073709551615\""}};
  for (const auto& c : cases) {
    EXPECT_EQ(banner_script(c.id, "", ""),
              "window.__pelmoraBanner && window.__pelmoraBanner(" + c.literal + ", \"\", \"\")");
  }
}

// Every notify_message outcome on a shell whose windows say what they show and whether they have
// the focus.
class NotifyMessageTest : public ::testing::Test {
 protected:
  // Opens a window and then sets the address it reports, which is what decides the conversation it
  // counts as showing. The window stays unfocused until a test sets its flag.
  std::shared_ptr<FakeWindow> open(const std::string& label, const std::string& address) {
    EXPECT_TRUE(create_window(shell, label, address, "t", 500, 500));
    auto w = shell.find(label);
    w->address = address;
    return w;
  }
  // The scripts a window was asked to run, in order, with the five characters of "eval:" removed.
  // Other kinds of request are skipped, so they cannot disturb the comparisons.
  std::vector<std::string> evals(FakeWindow& w) {
    std::vector<std::string> out;
    for (const auto& r : w.requests) {
      if (r.rfind("eval:", 0) == 0) out.push_back(r.substr(5));
    }
    return out;
  }
  FakeShell shell;
  Notified notified;
};

TEST_F(NotifyMessageTest, InTheBackgroundANotificationAndAPendingNotice) {
  auto main = open("main", INBOX);
  // A fixed clock lets the notice's time be compared exactly; it must come from the shell, not
  // from the system clock.
  shell.clock = std::chrono::steady_clock::time_point(1000s);
  notify_message(shell, notified, 12, "Lucía", "Hola");
  ASSERT_EQ(shell.notifications.size(), 1u);
  EXPECT_EQ(shell.notifications[0],
            (std::pair<std::string, std::string>{"Nuevo mensaje de Lucía", "Hola"}));
  EXPECT_TRUE(evals(*main).empty());
  auto notice = notified.take();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->id, 12u);
  EXPECT_EQ(notice->shown_at, shell.clock);
}

// The name is cut to 80 characters before the prefix is added, and the text to 240. An empty text
// gets a stock sentence in the notification, while the notice keeps it empty for the later banner.
// Id 0 uses the name as the whole title, without the prefix.
TEST_F(NotifyMessageTest, NotificationTextsAndLimits) {
  open("main", INBOX);
  struct Case {
    std::uint64_t id;
    std::string name;
    std::string text;
    std::string title;
    std::string body;
    std::string kept_text;
  };
  const std::string long_name = std::string(90, 'n') + "ñ";
  const std::string long_text(300, 't');
  const Case cases[] = {
      {12, "Ana", "", "Nuevo mensaje de Ana", "Te escribió en WhatsApp", ""},
      {0, "3 conversaciones más", "Tienen respuestas nuevas", "3 conversaciones más",
       "Tienen respuestas nuevas", "Tienen respuestas nuevas"},
      {5, long_name, long_text, "Nuevo mensaje de " + std::string(80, 'n'), std::string(240, 't'),
       std::string(240, 't')},
  };
  for (const auto& c : cases) {
    // The shell and the Notified serve every case; clearing here and taking the notice below keep
    // one case's result out of the next.
    shell.notifications.clear();
    notify_message(shell, notified, c.id, c.name, c.text);
    ASSERT_EQ(shell.notifications.size(), 1u);
    EXPECT_EQ(shell.notifications[0].first, c.title);
    EXPECT_EQ(shell.notifications[0].second, c.body);
    auto notice = notified.take();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, c.kept_text);
    EXPECT_EQ(notice->name, first_chars(c.name, 80));
  }
}

// One focused window is enough for the application to count as in use. The banner still goes to
// the main window, which here is unfocused, and no notice is left to repeat it later.
TEST_F(NotifyMessageTest, InUseTheBannerGoesToTheMainWindow) {
  auto main = open("main", ORIGIN + "/admin");
  auto conv = open("conv-3", ORIGIN + "/admin/conversations/3");
  conv->focused = true;
  notify_message(shell, notified, 12, "Ana \"A\"", "hola\n");
  EXPECT_EQ(evals(*main), std::vector<std::string>{banner_script(12, "Ana \"A\"", "hola\n")});
  EXPECT_TRUE(evals(*conv).empty());
  EXPECT_TRUE(shell.notifications.empty());
  EXPECT_FALSE(notified.take());
}

// With "conversation=12&conversation=13" the window shows 12, the first pair, so a message for 13
// still gets its banner.
TEST_F(NotifyMessageTest, NothingWhenAFocusedWindowShowsThatConversation) {
  struct Case {
    const char* label;
    std::string address;
    std::uint64_t id;
    bool banner;
  };
  const Case cases[] = {
      {"conv-12", ORIGIN + "/admin/conversations/12", 12, false},
      {"main", INBOX + "?conversation=12", 12, false},
      {"main", INBOX + "?conversation=12", 13, true},
      {"main", INBOX + "?conversation=12&conversation=13", 13, true},
      {"conv-12", ORIGIN + "/admin/conversations/12", 15, true},
  };
  for (const auto& c : cases) {
    // A new shell drops the windows of the previous case, whose focus would otherwise still count.
    shell = {};
    auto main = open("main", ORIGIN + "/admin");
    // In the "main" cases a single window is both the focused one and the one that would receive
    // the banner.
    auto w = std::string(c.label) == "main" ? main : open(c.label, c.address);
    w->address = c.address;
    w->focused = true;
    notify_message(shell, notified, c.id, "Ana", "hola");
    EXPECT_EQ(evals(*main).size(), c.banner ? 1u : 0u) << c.address << " id " << c.id;
    EXPECT_TRUE(shell.notifications.empty());
    EXPECT_FALSE(notified.take());
  }
}

// The focused conversation window neither receives the banner in the main window's place nor makes
// the message fall back to a notification or a pending notice.
TEST_F(NotifyMessageTest, InUseWithoutMainWindowTheMessageIsLost) {
  auto conv = open("conv-3", ORIGIN + "/admin/conversations/3");
  conv->focused = true;
  notify_message(shell, notified, 12, "Ana", "hola");
  EXPECT_TRUE(evals(*conv).empty());
  EXPECT_TRUE(shell.notifications.empty());
  EXPECT_FALSE(notified.take());
}

// An unknown focus takes the background path, so the message is announced instead of being taken
// as seen.
TEST_F(NotifyMessageTest, AWindowThatCannotTellItsFocusCountsAsUnfocused) {
  auto main = open("main", INBOX);
  main->focus_unknown = true;
  notify_message(shell, notified, 12, "Ana", "hola");
  EXPECT_EQ(shell.notifications.size(), 1u);
}

class PendingNoticeTest : public NotifyMessageTest {
 protected:
  void SetUp() override {
    main = open("main", ORIGIN + "/admin");
    conv = open("conv-9", ORIGIN + "/admin/conversations/9");
    shell.clock = std::chrono::steady_clock::time_point(5000s);
  }
  // Moves the clock on and delivers the focus event without setting the window's focused flag. A
  // later notify_message therefore still finds the application in the background.
  void focus(FakeWindow& w, std::chrono::seconds later) {
    shell.clock += later;
    on_main_window_focus(shell, notified, w, WindowEventKind::focus_gained);
  }
  std::shared_ptr<FakeWindow> main, conv;
};

// The limit is inclusive: 120 seconds still brings the banner, 121 does not. The clock runs on
// from case to case, but each notice is stamped when it is sent, so ages stay relative: the second
// is sent at 5030 and focused at 5150.
TEST_F(PendingNoticeTest, ComesBackAsTheBannerWithinTwoMinutes) {
  struct Case {
    std::chrono::seconds after;
    bool banner;
  };
  for (const Case c : {Case{30s, true}, Case{120s, true}, Case{121s, false}}) {
    main->requests.clear();
    notify_message(shell, notified, 12, "Ana", "");
    focus(*main, c.after);
    EXPECT_EQ(evals(*main), c.banner ? std::vector<std::string>{banner_script(12, "Ana", "")}
                                     : std::vector<std::string>{})
        << c.after.count();
    // An expired notice is discarded too, not kept for a later focus.
    EXPECT_FALSE(notified.take()) << "every focus of the main window empties it";
  }
}

// The second message replaces the first as the pending notice, and the first focus uses it up, so
// the second focus adds nothing.
TEST_F(PendingNoticeTest, OnlyTheLatestNoticeAndOnlyOnce) {
  notify_message(shell, notified, 12, "Ana", "uno");
  notify_message(shell, notified, 15, "Beto", "dos");
  focus(*main, 10s);
  focus(*main, 10s);
  EXPECT_EQ(evals(*main), std::vector<std::string>{banner_script(15, "Beto", "dos")});
}

// Neither another window's focus nor a different event on the main window consumes the notice. The
// final focus comes 65 seconds after the message, inside the limit.
TEST_F(PendingNoticeTest, ConversationWindowFocusLeavesItWaiting) {
  notify_message(shell, notified, 12, "Ana", "uno");
  focus(*conv, 5s);
  on_main_window_focus(shell, notified, *main, WindowEventKind::geometry_changed);
  EXPECT_TRUE(evals(*main).empty());
  focus(*main, 60s);
  EXPECT_EQ(evals(*main).size(), 1u);
}

// A click on one of several notifications brings back that one's message, not the latest.
class ChosenNotificationTest : public PendingNoticeTest {
 protected:
  // Messages 12 and then 15 announced in the background; the tag of each notification.
  std::pair<NotificationTag, NotificationTag> two_notifications() {
    // Called again within a test, this must start from an empty list, or indexes 0 and 1 would
    // name the earlier pair.
    shell.notification_tags.clear();
    notify_message(shell, notified, 12, "Ana", "uno");
    notify_message(shell, notified, 15, "Beto", "dos");
    EXPECT_EQ(shell.notification_tags.size(), 2u);
    // EXPECT_EQ does not stop the function, and ASSERT_EQ cannot be used in one that returns a
    // value, so this return prevents reading past the end.
    if (shell.notification_tags.size() != 2) return {};
    return {shell.notification_tags[0], shell.notification_tags[1]};
  }
};

// A click is matched to its message by tag alone. Equal tags would confuse two messages, and
// NO_NOTICE would bring none back.
TEST_F(ChosenNotificationTest, EachNotificationHasATagOfItsOwn) {
  const auto [first, second] = two_notifications();
  EXPECT_NE(first, second);
  EXPECT_NE(first, NO_NOTICE);
  EXPECT_NE(second, NO_NOTICE);
}

// The choice takes the place of the pending notice: after choosing 12, the waiting 15 does not
// appear as well. Focusing twice shows that the chosen banner comes once.
TEST_F(ChosenNotificationTest, TheChosenMessageComesBackWhenTheMainWindowGainsTheFocus) {
  struct Case {
    const char* what;
    bool choose_first;
    std::string banner;
  };
  const Case cases[] = {
      {"the first of two", true, banner_script(12, "Ana", "uno")},
      {"the latest", false, banner_script(15, "Beto", "dos")},
  };
  for (const auto& c : cases) {
    main->requests.clear();
    const auto [first, second] = two_notifications();
    on_notification_chosen(shell, notified, *main, c.choose_first ? first : second);
    EXPECT_TRUE(evals(*main).empty()) << c.what << ": nothing before the focus";
    focus(*main, 1s);
    focus(*main, 1s);
    EXPECT_EQ(evals(*main), std::vector<std::string>{c.banner}) << c.what;
  }
}

// No focus event will follow when the window already has the focus, so the banner must be sent by
// the choice itself. Message 12 can still be chosen after the focus has used up the pending
// notice, and the choice leaves nothing pending.
TEST_F(ChosenNotificationTest, AMainWindowThatHasTheFocusShowsItAtOnce) {
  const auto [first, second] = two_notifications();
  focus(*main, 1s);  // the latest comes back, as any focus brings it
  main->focused = true;
  main->requests.clear();
  on_notification_chosen(shell, notified, *main, first);
  EXPECT_EQ(evals(*main), std::vector<std::string>{banner_script(12, "Ana", "uno")});
  EXPECT_FALSE(notified.take());
}

// The two minutes count from the choice, not from the message: 600 seconds have passed since it
// arrived, but only 5 since it was chosen.
TEST_F(ChosenNotificationTest, AChoiceIsFreshWhateverTheAgeOfItsNotification) {
  const auto [first, second] = two_notifications();
  shell.clock += 600s;
  on_notification_chosen(shell, notified, *main, first);
  focus(*main, 5s);
  EXPECT_EQ(evals(*main), std::vector<std::string>{banner_script(12, "Ana", "uno")});
}

TEST_F(ChosenNotificationTest, ATagNoLongerKeptLeavesTheLatestNoticeWaiting) {
  // Messages 100 to `last` number exactly CHOOSABLE_NOTICES. Message 7, sent before them, is one
  // too many and is pushed out, which leaves 100 as the oldest kept. With a capacity of 8, `last`
  // would be 107.
  const std::uint64_t last = 99 + CHOOSABLE_NOTICES;
  const std::string latest = banner_script(last, "Ana", std::to_string(last));
  struct Case {
    const char* what;
    // The tag chosen, of those given to message 7 and then to messages 100 to `last`.
    std::function<NotificationTag(const std::vector<NotificationTag>&)> tag;
    std::string banner;
  };
  // Tags are known only once the messages have been sent, so each case picks its own from the
  // recorded list: the front belongs to message 7, index 1 to message 100.
  const Case cases[] = {
      {"the sample's", [](const auto&) { return NO_NOTICE; }, latest},
      {"one pushed out by newer ones", [](const auto& tags) { return tags.front(); }, latest},
      {"a tag never given", [](const auto&) { return NotificationTag{999999}; }, latest},
      {"the oldest still kept", [](const auto& tags) { return tags[1]; },
       banner_script(100, "Ana", "100")},
  };
  for (const auto& c : cases) {
    // Each case fills an empty Notified, so messages kept from an earlier case cannot shift which
    // one is pushed out.
    Notified fresh;
    shell.notification_tags.clear();
    main->requests.clear();
    notify_message(shell, fresh, 7, "Eva", "la más antigua");
    for (std::uint64_t id = 100; id <= last; ++id) {
      notify_message(shell, fresh, id, "Ana", std::to_string(id));
    }
    on_notification_chosen(shell, fresh, *main, c.tag(shell.notification_tags));
    on_main_window_focus(shell, fresh, *main, WindowEventKind::focus_gained);
    EXPECT_EQ(evals(*main), std::vector<std::string>{c.banner}) << c.what;
  }
}

// The window records each request in order: true when the notification is shown, false when the
// main window gains the focus. A message that arrives in use adds neither.
TEST_F(PendingNoticeTest, ANotificationAsksForAttentionUntilTheMainWindowHasTheFocus) {
  notify_message(shell, notified, 12, "Ana", "uno");
  EXPECT_EQ(main->attention, std::vector<bool>{true});
  EXPECT_TRUE(conv->attention.empty()) << "the main window is the one the taskbar marks";
  focus(*conv, 1s);
  EXPECT_EQ(main->attention, std::vector<bool>{true}) << "another window's focus is not it";
  focus(*main, 1s);
  EXPECT_EQ(main->attention, (std::vector<bool>{true, false}));

  // In use, the banner is enough.
  main->focused = true;
  notify_message(shell, notified, 15, "Beto", "dos");
  EXPECT_EQ(main->attention, (std::vector<bool>{true, false}));
}

// The notification does not depend on the main window; the request for attention does, and it is
// not passed to another window.
TEST(AttentionTest, WithoutAMainWindowNothingAsksForIt) {
  FakeShell shell;
  Notified notified;
  ASSERT_TRUE(create_window(shell, "conv-4", ORIGIN + "/admin/conversations/4", "t", 500, 500));
  notify_message(shell, notified, 12, "Ana", "uno");
  EXPECT_EQ(shell.notifications.size(), 1u);
  EXPECT_TRUE(shell.find("conv-4")->attention.empty());
}

// The sample carries NO_NOTICE, the tag that matches no kept message, so choosing it brings no
// banner of its own.
TEST(SampleNotificationTest, ShowsTheSampleAndLeavesNoNotice) {
  FakeShell shell;
  show_sample_notification(shell);
  EXPECT_EQ(shell.notification_tags, std::vector<NotificationTag>{NO_NOTICE});
  ASSERT_EQ(shell.notifications.size(), 1u);
  EXPECT_EQ(shell.notifications[0].first, "Así te avisa Pelmora");
  EXPECT_EQ(shell.notifications[0].second,
            "Cuando un candidato te escriba, verás aquí su nombre y su mensaje.");
}

}  // namespace
}  // namespace pelmora
