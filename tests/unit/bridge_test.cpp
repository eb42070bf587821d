/*
 * Follows a page's command from its JSON text to its effect on the windows. The first group of
 * tests calls the decoding functions directly: decode_command_name for the name,
 * decode_page_command for the arguments, and replace_lone_surrogates for broken escapes. The
 * fixture tests then send calls through App::on_page_command, which needs on_ready to have run
 * first. They read the outcome from what the FakeShell recorded: badges, notifications and open
 * windows.
 */
#include <gtest/gtest.h>

#include "core/app/startup.hpp"
#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/commands/bridge.hpp"
#include "fake_shell.hpp"

namespace pelmora {
namespace {

// refused_key is the argument that the error has to name, so a row fixes not just that a call is
// refused but which argument is blamed.
struct DecodeCase {
  const char* command;
  const char* args;
  const char* refused_key;  // nullptr: accepted
};

TEST(PageCommandDecodingTest, AcceptsExactlyWhatEachArgumentAllows) {
  // The number rows sit on the limits: 18446744073709551615 is 2^64 - 1 and passes as an id, one
  // more is refused; 4294967295 is 2^32 - 1, the same limit for count. 12.0 and 1e3 are whole in
  // value but still refused, because an integer has to be written as one. Unknown keys are
  // ignored, while key names match by case, so "ID" counts as a missing "id".
  const DecodeCase cases[] = {
      // notify_message: id u64, name text, text text.
      {"notify_message", R"({"id":12,"name":"Ana","text":""})", nullptr},
      {"notify_message", R"({"id":0,"name":"3 conversaciones más","text":"x"})", nullptr},
      {"notify_message", R"({"id":18446744073709551615,"name":"","text":""})", nullptr},
      {"notify_message", R"({"text":"t","name":"n","id":1,"extra":[1]})", nullptr},
      {"notify_message", R"({"id":18446744073709551616,"name":"a","text":"b"})", "id"},
      {"notify_message", R"({"id":"12","name":"a","text":"b"})", "id"},
      {"notify_message", R"({"id":-1,"name":"a","text":"b"})", "id"},
      {"notify_message", R"({"id":1.5,"name":"a","text":"b"})", "id"},
      {"notify_message", R"({"id":12.0,"name":"a","text":"b"})", "id"},
      {"notify_message", R"({"id":1e3,"name":"a","text":"b"})", "id"},
      {"notify_message", R"({"id":null,"name":"a","text":"b"})", "id"},
      {"notify_message", R"({"id":true,"name":"a","text":"b"})", "id"},
      {"notify_message", R"({"id":[1],"name":"a","text":"b"})", "id"},
      {"notify_message", R"({"name":"a","text":"b"})", "id"},
      {"notify_message", R"({"ID":1,"name":"a","text":"b"})", "id"},
      {"notify_message", R"({"id":1,"name":null,"text":"b"})", "name"},
      {"notify_message", R"({"id":1,"name":5,"text":"b"})", "name"},
      {"notify_message", R"({"id":1,"name":"a"})", "text"},
      {"notify_message", R"({"id":1,"name":"a","text":null})", "text"},
      {"notify_message", R"({"id":1,"name":"a","text":{}})", "text"},
      // open_conversation: id u64, optional title.
      {"open_conversation", R"({"id":7})", nullptr},
      {"open_conversation", R"({"id":7,"title":null})", nullptr},
      {"open_conversation", R"({"id":7,"title":""})", nullptr},
      {"open_conversation", R"({"id":0,"title":"x"})", nullptr},
      {"open_conversation", R"({"id":7,"title":5})", "title"},
      {"open_conversation", R"({"id":7,"title":false})", "title"},
      {"open_conversation", R"({"id":7,"title":["a"]})", "title"},
      {"open_conversation", R"({"title":"a"})", "id"},
      // set_unread: count u32.
      {"set_unread", R"({"count":0})", nullptr},
      {"set_unread", R"({"count":4294967295})", nullptr},
      {"set_unread", R"({"count":3,"extra":true})", nullptr},
      {"set_unread", R"({"count":4294967296})", "count"},
      {"set_unread", R"({"count":-3})", "count"},
      {"set_unread", R"({"count":2.5})", "count"},
      {"set_unread", R"({"count":"7"})", "count"},
      {"set_unread", R"({})", "count"},
      // Arguments that are not a JSON object name the first argument.
      {"set_unread", R"([{"count":1}])", "count"},
      {"set_unread", R"("count")", "count"},
      {"set_unread", R"(null)", "count"},
      {"set_unread", "\x01\x02 raw bytes", "count"},
      {"notify_message", R"({"id":1,)", "id"},
      {"open_conversation", "", "id"},
  };
  for (const auto& c : cases) {
    // The result has two layers. The outer optional tells whether the command name is known, the
    // inner Result whether its arguments were accepted. A refused argument therefore still gives a
    // filled optional.
    const auto decoded = decode_page_command(c.command, c.args);
    ASSERT_TRUE(decoded.has_value()) << c.command;
    if (!c.refused_key) {
      EXPECT_TRUE(decoded->has_value())
          << c.command << " " << c.args << ": " << decoded->error().message;
      continue;
    }
    // Stops the test here if the call was accepted, since error() below may only be read from a
    // failed result.
    ASSERT_FALSE(decoded->has_value()) << c.command << " " << c.args;
    const std::string& message = decoded->error().message;
    // The key is searched for with its quotes. A bare id would also be found inside a word such as
    // "invalid", and the row would pass without the argument being named.
    EXPECT_NE(message.find(std::string("\"") + c.refused_key + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(c.command), std::string::npos) << message;
  }
}

TEST(PageCommandDecodingTest, KeepsTheValuesAsSent) {
  auto notify = decode_page_command(
      "notify_message", R"({"id":18446744073709551615,"name":" Ana ","text":"«hola»\n"})");
  // Tests the optional first and the Result inside it second; the double dereference below relies
  // on both.
  ASSERT_TRUE(notify && *notify);
  const auto& n = std::get<NotifyMessageArgs>(**notify);
  // This value also shows that the id does not pass through a double, which would round 2^64 - 1
  // up to 2^64.
  EXPECT_EQ(n.id, 18446744073709551615u);
  EXPECT_EQ(n.name, " Ana ");
  EXPECT_EQ(n.text, "«hola»\n");

  auto open = decode_page_command("open_conversation", R"({"id":7,"title":""})");
  ASSERT_TRUE(open && *open);
  // An empty title stays a present but empty string, while the null below becomes no title. Code
  // that uses the title can tell the two apart.
  EXPECT_EQ(std::get<OpenConversationArgs>(**open).title, std::optional<std::string>(""));
  auto untitled = decode_page_command("open_conversation", R"({"id":7,"title":null})");
  EXPECT_EQ(std::get<OpenConversationArgs>(**untitled).title, std::nullopt);
}

// The names differ from the real ones by case, a trailing space or more. The answer must be an
// empty outer optional, not an argument error: count is valid for set_unread, so only the name can
// be the reason.
TEST(PageCommandDecodingTest, OtherNamesAreNotItsToDecode) {
  for (const char* name : {"Set_unread", "set_unread ", "notify", "", "quit"}) {
    EXPECT_FALSE(decode_page_command(name, R"({"count":1})").has_value()) << name;
  }
}

const std::string REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

TEST(PageCommandDecodingTest, LoneSurrogatesBecomeReplacementCharactersAndPairsStay) {
  struct Case {
    const char* json;
    std::string expected;
  };
  const Case cases[] = {
      {R"(["\ud800"])", R"(["\ufffd"])"},
      {R"(["a\udfffb"])", R"(["a\ufffdb"])"},
      {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
      {R"(["\uD83D\uDE00\uD83D"])", R"(["\uD83D\uDE00\ufffd"])"},
      {R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])"},
      {R"(["\ude00\ud83d"])", R"(["\ufffd\ufffd"])"},
      // An escaped backslash followed by the letters of an escape is plain text.
      {R"(["\\ud800"])", R"(["\\ud800"])"},
      {R"({"k\ud800":"\"\ud800"})", R"({"k\ufffd":"\"\ufffd"})"},
      {R"(["\ud80"])", R"(["\ud80"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_lone_surrogates(c.json), c.expected) << c.json;

  auto notify = decode_page_command(
      "notify_message", R"({"id":3,"name":"Ana \ud800","text":"hola \udc00\ud83d\ude00"})");
  ASSERT_TRUE(notify && *notify) << "a broken character must not cost the whole call";
  const auto& n = std::get<NotifyMessageArgs>(**notify);
  EXPECT_EQ(n.name, "Ana " + REPLACEMENT);
  EXPECT_EQ(n.text, "hola " + REPLACEMENT + "\U0001F600");
}

TEST(PageCommandDecodingTest, CommandNamesArriveWholeAndMatchOnlyExactly) {
  struct Case {
    const char* json;
    std::optional<std::string> name;
    bool allowed;
  };
  const Case cases[] = {
      {R"("set_unread")", "set_unread", true},
      {R"("set_unread\u0000")", std::string("set_unread\0", 11), false},
      {R"("set_unread\u0000x")", std::string("set_unread\0x", 12), false},
      {R"("set_unread\ud800")", "set_unread" + REPLACEMENT, false},
      {R"("\u0073et_unread")", "set_unread", true},
      {R"("Set_unread")", "Set_unread", false},
      {"set_unread", std::nullopt, false},
      {"7", std::nullopt, false},
      {R"(["set_unread"])", std::nullopt, false},
      {"", std::nullopt, false},
  };
  // Page and window are both within the grant, so the name alone decides the rows below.
  const std::string page = std::string(SERVICE_ORIGIN) + "/admin";
  for (const auto& c : cases) {
    const auto name = decode_command_name(c.json);
    EXPECT_EQ(name, c.name) << c.json;
    if (!name) continue;
    EXPECT_EQ(command_allowed(app_config(), *name, "main", page), c.allowed) << c.json;
    // The grant and the decoder must give the same answer for a name, so that neither takes a
    // spelling the other turns away.
    EXPECT_EQ(decode_page_command(*name, R"({"count":1})").has_value(), c.allowed) << c.json;
  }
}

// GoogleTest builds a new fixture for each test, so recorded badges and windows start afresh. The
// shell is declared before the app and is therefore destroyed after it.
class PageCommandTest : public ::testing::Test {
 protected:
  PageCommandTest() {
    // on_ready opens the main window, so it has to come before the lookup. EXPECT is used because
    // ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(app.on_ready(shell));
    main = shell.find("main");
  }
  Result<std::string> call(std::string_view label, std::string_view page, std::string_view command,
                           std::string_view args) {
    // The label must belong to a window that is already open, as the result is dereferenced
    // directly. Tests that call from another window create it first.
    auto w = shell.find(label);
    return app.on_page_command(shell, *w, page, command, args);
  }
  testing::FakeShell shell;
  App app;
  std::shared_ptr<testing::FakeWindow> main;
  const std::string inbox = std::string(SERVICE_ORIGIN) + "/admin/conversations";
};

TEST_F(PageCommandTest, PermittedCallsRunAndResolveWithNull) {
  auto answer = call("main", inbox, "set_unread", R"({"count":5})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "null");
  ASSERT_EQ(main->badges.size(), 1u);
  EXPECT_EQ(main->badges[0], 5);
}

TEST_F(PageCommandTest, RefusalsChangeNothing) {
  ASSERT_TRUE(create_window(shell, "conv-1", inbox, "t", 560, 820));
  struct Case {
    const char* label;
    std::string page;
    const char* command;
    const char* args;
  };
  // The first two rows fail on the page (another site, then http in place of https), the fifth on
  // the case of the command name, and the others on an argument.
  const Case cases[] = {
      {"main", "https://www.paypal.com/checkout", "set_unread", R"({"count":5})"},
      {"main", "http://" + std::string(SERVICE_HOST) + "/admin", "set_unread", R"({"count":5})"},
      {"main", inbox, "set_unread", R"({"count":-5})"},
      {"main", inbox, "notify_message", R"({"id":"1","name":"a","text":"b"})"},
      {"main", inbox, "SET_UNREAD", R"({"count":5})"},
      {"main", inbox, "open_conversation", R"({"id":9,"title":1})"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.label, c.page, c.command, c.args);
    EXPECT_FALSE(answer) << c.page << " " << c.command << " " << c.args;
  }
  EXPECT_TRUE(main->badges.empty());
  EXPECT_TRUE(shell.notifications.empty());
  // Two windows are main and conv-1. The counts are read after the loop, so a single accepted row
  // would show: open_conversation, for one, would have made a third window.
  EXPECT_EQ(shell.open.size(), 2u);
}

TEST_F(PageCommandTest, ConversationWindowCallsActLikeMainWindowCalls) {
  ASSERT_TRUE(create_window(shell, "conv-8", inbox + "/8", "t", 560, 820));
  ASSERT_TRUE(call("conv-8", inbox + "/8", "set_unread", R"({"count":2})"));
  ASSERT_EQ(main->badges.size(), 1u) << "the badge goes through the main window";
  EXPECT_EQ(main->badges[0], 2);
}

TEST_F(PageCommandTest, AWindowThatCannotBeMadeRejectsOpenConversation) {
  // Set only now, because the fixture's constructor has already needed a working shell to open
  // main. The shell's message must reach the caller unchanged.
  shell.creation_error = "sin recursos";
  auto answer = call("main", inbox, "open_conversation", R"({"id":9})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "sin recursos");
}

}  // namespace
}  // namespace pelmora
