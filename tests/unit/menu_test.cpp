/*
 * Follows the application menu from its table to its effect. build_app_menu has the shell make a
 * part for each entry of app_menu_table, App::on_ready installs the finished bar and opens the
 * main window, and handle_menu_command acts on the id of a chosen item. The fake shell keeps what
 * it was asked for, can fail at a chosen step and counts the parts still alive, so the tests can
 * check order, failure and release. The command cases open up to two fake windows and compare the
 * requests each received, in order.
 */
#include "core/policy/menu.hpp"
#include "core/commands/menu_commands.hpp"

#include <gtest/gtest.h>

#include "core/app/startup.hpp"
#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/commands/notifications.hpp"
#include "core/policy/load_failure.hpp"
#include "core/policy/script_text.hpp"
#include "fake_shell.hpp"
#include "temp_dir.hpp"

namespace pelmora {
namespace {

using testing::FakeMenuPart;
using testing::FakeShell;
using Kind = FakeMenuPart::Kind;

// One row of the menu bar as it reached the platform.
struct Row {
  std::string submenu;
  Kind kind;
  std::string label;
  std::string id;
  std::optional<std::string> accelerator;
  // Set for standard items alone, so that a custom item or a separator cannot match through
  // whatever role its part holds by default.
  std::optional<MenuRole> role;

  // Compares all the fields, so a field added later counts at once; operator<< has to be extended
  // by hand to show it.
  bool operator==(const Row&) const = default;
};

// GoogleTest prints a row that differs through this operator. "-" and -1 stand for an absent
// accelerator and role.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.submenu << " / " << static_cast<int>(row.kind) << " \"" << row.label
             << "\" id=" << row.id << " accel=" << row.accelerator.value_or("-")
             << " role=" << (row.role ? static_cast<int>(*row.role) : -1);
}

// Expects an empty id and no accelerator, so a standard item that gains either one fails the
// comparison.
Row standard(std::string submenu, MenuRole role, std::string label) {
  return {std::move(submenu), Kind::standard, std::move(label), "", std::nullopt, role};
}
Row custom(std::string submenu, std::string id, std::string label,
           std::optional<std::string> accelerator) {
  return {std::move(submenu), Kind::custom,           std::move(label),
          std::move(id),      std::move(accelerator), std::nullopt};
}
Row separator(std::string submenu) {
  return {std::move(submenu), Kind::separator, "", "", std::nullopt, std::nullopt};
}

// The cast is to a reference, so a part of another type throws std::bad_cast instead of giving
// null. The pointer itself must not be null, and the reference lasts only as long as the part.
const FakeMenuPart& as_fake(const MenuPartPtr& part) {
  return dynamic_cast<const FakeMenuPart&>(*part);
}

TEST(MenuTest, TheBarHoldsTheFourSubmenusWithTheirItemsInOrder) {
  // Written out by hand instead of read from app_menu_table, so a change to the table has to be
  // repeated here.
  const std::vector<Row> expected{
      standard("Pelmora", MenuRole::about, "Acerca de Pelmora"),
      custom("Pelmora", "test-notification", "Probar notificaciones", std::nullopt),
      separator("Pelmora"),
      standard("Pelmora", MenuRole::hide, "Ocultar Pelmora"),
      standard("Pelmora", MenuRole::hide_others, "Ocultar otros"),
      standard("Pelmora", MenuRole::show_all, "Mostrar todo"),
      separator("Pelmora"),
      standard("Pelmora", MenuRole::quit, "Salir de Pelmora"),
      standard("Edición", MenuRole::undo, "Deshacer"),
      standard("Edición", MenuRole::redo, "Rehacer"),
      separator("Edición"),
      standard("Edición", MenuRole::cut, "Cortar"),
      standard("Edición", MenuRole::copy, "Copiar"),
      standard("Edición", MenuRole::paste, "Pegar"),
      standard("Edición", MenuRole::select_all, "Seleccionar todo"),
      custom("Ver", "reload", "Recargar", "CmdOrCtrl+R"),
      custom("Ver", "back", "Atrás", "CmdOrCtrl+["),
      custom("Ver", "forward", "Adelante", "CmdOrCtrl+]"),
      separator("Ver"),
      custom("Ver", "home", "Inicio", "CmdOrCtrl+Shift+H"),
      custom("Ver", "inbox", "Conversaciones", "CmdOrCtrl+Shift+C"),
      separator("Ver"),
      standard("Ver", MenuRole::toggle_fullscreen, "Pantalla completa"),
      standard("Ventana", MenuRole::minimize, "Minimizar"),
      standard("Ventana", MenuRole::zoom, "Zoom"),
      custom("Ventana", "main", "Ventana principal", "CmdOrCtrl+0"),
      separator("Ventana"),
      standard("Ventana", MenuRole::close_window, "Cerrar ventana"),
  };

  FakeShell shell;
  auto bar = build_app_menu(shell);
  ASSERT_TRUE(bar) << bar.error().message;
  const FakeMenuPart& menubar = as_fake(*bar);
  ASSERT_EQ(menubar.kind, Kind::menubar);

  std::vector<Row> made;
  std::vector<std::string> submenu_labels;
  for (const auto& submenu_part : menubar.children) {
    const FakeMenuPart& submenu = as_fake(submenu_part);
    ASSERT_EQ(submenu.kind, Kind::submenu);
    EXPECT_TRUE(submenu.enabled) << submenu.label;
    submenu_labels.push_back(submenu.label);
    for (const auto& item_part : submenu.children) {
      const FakeMenuPart& item = as_fake(item_part);
      EXPECT_TRUE(item.enabled) << item.label;
      std::optional<MenuRole> role;
      // The role is copied for standard items only; for the other kinds it stays nullopt, as
      // custom and separator expect.
      if (item.kind == Kind::standard) role = item.role;
      made.push_back({submenu.label, item.kind, item.label, item.id, item.accelerator, role});
    }
  }
  // Checked apart from the rows, because a submenu without items would add no row and go
  // unnoticed.
  EXPECT_EQ(submenu_labels, (std::vector<std::string>{"Pelmora", "Edición", "Ver", "Ventana"}));
  // Must stop the test on a mismatch: the loop below indexes both vectors with the same i and
  // would read past the end of a shorter one.
  ASSERT_EQ(made.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(made[i], expected[i]) << "row " << i;
}

TEST(MenuTest, OnlyTheAboutItemTellsItsPanelTheNameAndTheConfiguredVersion) {
  FakeShell shell;
  auto bar = build_app_menu(shell);
  ASSERT_TRUE(bar);
  // Without this count, a bar in which no item had panel data would pass, since the checks in the
  // loop would never run.
  std::size_t panels = 0;
  for (const auto& submenu : as_fake(*bar).children) {
    for (const auto& item_part : as_fake(submenu).children) {
      const FakeMenuPart& item = as_fake(item_part);
      if (!item.about) continue;
      ++panels;
      EXPECT_EQ(item.kind, Kind::standard);
      EXPECT_EQ(item.role, MenuRole::about);
      EXPECT_EQ(item.about->name, "Pelmora");
      EXPECT_FALSE(item.about->version.empty());
      EXPECT_EQ(item.about->version, app_config().version.text());
    }
  }
  EXPECT_EQ(panels, 1u);
}

TEST(MenuTest, TheFirstFailureEndsTheBuildAndReleasesEverythingMade) {
  // A build that succeeds tells how many calls there are to fail at.
  FakeShell probe;
  ASSERT_TRUE(build_app_menu(probe));
  const std::size_t steps = probe.menus.calls;
  std::size_t parts = 1;  // the bar
  // One part for each submenu and one for each item, separators included. With the bar listed
  // above that is 1 + 4 + 28 = 33, so the loop below fails steps 0 to 32 in turn.
  for (const SubmenuDef& submenu : app_menu_table()) parts += 1 + submenu.items.size();
  ASSERT_EQ(steps, parts);

  for (std::size_t failing = 0; failing < steps; ++failing) {
    FakeShell shell;
    shell.menus.fail_at = failing;
    auto bar = build_app_menu(shell);
    ASSERT_FALSE(bar) << "step " << failing;
    // The message carries the number of the step, which shows that the error reaching the caller
    // is that of the step that failed.
    EXPECT_EQ(bar.error().message, "sin menú " + std::to_string(failing));
    // Steps count from 0, so a failure at step 0 means one call was made.
    EXPECT_EQ(shell.menus.calls, failing + 1) << "nothing is made after the first failure";
    // The result holds an error and no bar, so the parts made before the failure must already be
    // released when the build returns.
    EXPECT_EQ(*shell.menus.live, 0) << "parts left alive after a failure at step " << failing;
  }
}

TEST(MenuTest, TheStartStepInstallsTheBarBeforeTheMainWindow) {
  testing::TempDir dir;
  FakeShell shell;
  // Gives the start a temporary configuration folder of its own.
  shell.config_dir = dir.path();
  App app;
  ASSERT_TRUE(app.on_ready(shell));
  ASSERT_NE(shell.menus.installed, nullptr);
  EXPECT_EQ(as_fake(shell.menus.installed).kind, Kind::menubar);
  // The main window. That the menu has to succeed before it opens is shown by the next test, where
  // a failing menu leaves created empty.
  EXPECT_EQ(shell.created.size(), 1u);
}

TEST(MenuTest, AMenuThatCannotBeMadeOrInstalledIsTheFatalErrorAndNoWindowOpens) {
  struct Case {
    // fail_at stops the making of a part; install_error lets the whole bar be made and refuses it
    // at the end.
    std::optional<std::size_t> fail_at;
    std::string install_error;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {3, "", "no se pudo abrir Pelmora: sin menú 3"},
           {std::nullopt, "sin barra", "no se pudo abrir Pelmora: sin barra"},
       }) {
    // Each case gets a new folder, shell and App, so nothing from the first failed start reaches
    // the second.
    testing::TempDir dir;
    FakeShell shell;
    shell.config_dir = dir.path();
    shell.menus.fail_at = c.fail_at;
    shell.menus.install_error = c.install_error;
    App app;
    auto started = app.on_ready(shell);
    ASSERT_FALSE(started) << c.message;
    EXPECT_EQ(fatal_message(started.error()), c.message);
    EXPECT_TRUE(shell.created.empty());
    // Holds for the second case too, where the complete bar existed before it was refused.
    EXPECT_EQ(*shell.menus.live, 0);
  }
}

TEST(MenuTest, AcceleratorTexts) {
  struct Case {
    std::string text;
    // The fields are CmdOrCtrl, Shift, Alt and the key, in that order whatever the order in the
    // text: "Shift+CmdOrCtrl+C" gives {true, true, false, "C"}. A key with no modifier is
    // accepted. A missing key, an unknown modifier such as "Ctrl", a repeated modifier and "+" as
    // the key are refused.
    std::optional<Accelerator> parsed;
  };
  for (const Case& c : std::vector<Case>{
           {"CmdOrCtrl+R", Accelerator{true, false, false, "R"}},
           {"CmdOrCtrl+[", Accelerator{true, false, false, "["}},
           {"CmdOrCtrl+]", Accelerator{true, false, false, "]"}},
           {"CmdOrCtrl+0", Accelerator{true, false, false, "0"}},
           {"CmdOrCtrl+Shift+H", Accelerator{true, true, false, "H"}},
           {"Shift+CmdOrCtrl+C", Accelerator{true, true, false, "C"}},
           {"Alt+F4", Accelerator{false, false, true, "F4"}},
           {"F11", Accelerator{false, false, false, "F11"}},
           {"", std::nullopt},
           {"CmdOrCtrl+", std::nullopt},
           {"Ctrl+R", std::nullopt},
           {"CmdOrCtrl+CmdOrCtrl+R", std::nullopt},
           {"CmdOrCtrl++", std::nullopt},
       }) {
    auto parsed = parse_accelerator(c.text);
    // Once both sides agree on whether there is a value, the branch below can dereference c.parsed
    // as well.
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(*parsed, *c.parsed) << c.text;
    } else {
      // The error quotes the refused text. For the empty text find returns 0, so that case asks
      // only for the refusal.
      EXPECT_NE(parsed.error().message.find(c.text), std::string::npos) << c.text;
    }
  }
}

// The rows of the bar compare accelerators as plain text; this shows that each one is also a text
// parse_accelerator accepts.
TEST(MenuTest, EveryAcceleratorOfTheTableParses) {
  for (const SubmenuDef& submenu : app_menu_table()) {
    for (const MenuItemDef& item : submenu.items) {
      if (item.accelerator) {
        EXPECT_TRUE(parse_accelerator(*item.accelerator)) << *item.accelerator;
      }
    }
  }
}

// no and yes are answers a window gives, unknown is a window whose focus cannot be read, and
// closed means that the window is never created.
enum class Focus { no, yes, unknown, closed };

struct CommandCase {
  std::string name;
  std::string id;
  Focus main;  // closed: there is no main window
  Focus conversation;
  // The whole list in order, so an extra request fails as much as a missing one; a window left
  // closed is not compared.
  std::vector<std::string> main_requests;
  std::vector<std::string> conversation_requests;
  bool sample_notification = false;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the
// bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class MenuCommandTest : public ::testing::TestWithParam<CommandCase> {};

std::shared_ptr<testing::FakeWindow> open_window(FakeShell& shell, std::string label, Focus focus) {
  // Callers have to check for null before they look at the window.
  if (focus == Focus::closed) return nullptr;
  WindowSpec params;
  params.label = std::move(label);
  params.url = std::string(SERVICE_ORIGIN) + "/admin";
  EXPECT_TRUE(shell.create_window(params));
  // label was moved from above, so the lookup goes through params.label.
  auto window = shell.find(params.label);
  window->focused = focus == Focus::yes;
  // An unknown focus leaves focused false and sets this flag besides.
  window->focus_unknown = focus == Focus::unknown;
  return window;
}

TEST_P(MenuCommandTest, ActsOnItsTarget) {
  const CommandCase& c = GetParam();
  FakeShell shell;
  auto main = open_window(shell, "main", c.main);
  auto conversation = open_window(shell, "conv-7", c.conversation);

  handle_menu_command(shell, c.id);

  if (main) {
    EXPECT_EQ(main->requests, c.main_requests);
  }
  if (conversation) {
    EXPECT_EQ(conversation->requests, c.conversation_requests);
  }
  if (c.sample_notification) {
    ASSERT_EQ(shell.notifications.size(), 1u);
    EXPECT_EQ(shell.notifications[0].first, SAMPLE_TITLE);
    EXPECT_EQ(shell.notifications[0].second, SAMPLE_BODY);
  } else {
    EXPECT_TRUE(shell.notifications.empty());
  }
  // The windows opened by the test are recorded in created too, so the expected number is theirs:
  // 2 with both open, 0 with both closed.
  EXPECT_TRUE(shell.created.size() == (main ? 1u : 0u) + (conversation ? 1u : 0u))
      << "no command creates a window";
}

TEST(MenuCommandTest, ReloadOnTheErrorPageLoadsTheFailedAddressInItsPlace) {
  FakeShell shell;
  auto main = open_window(shell, "main", Focus::no);
  auto conversation = open_window(shell, "conv-7", Focus::yes);
  const std::string failed = std::string(SERVICE_ORIGIN) + "/admin/conversations/7";
  // Puts the conversation on the error page directly, without a failed load.
  conversation->address = error_page_address(ErrorPageKind::no_connection, failed);

  handle_menu_command(shell, "reload");

  // location.reload() would load the error page again. location.replace() goes to the failed
  // address and takes over the error page's history entry; js_string quotes the address for the
  // script.
  EXPECT_EQ(conversation->requests,
            std::vector<std::string>{"eval:location.replace(" + js_string(failed) + ")"});
  EXPECT_TRUE(main->requests.empty());
}

const std::string INBOX = "load:" + std::string(SERVICE_ORIGIN) + "/admin/conversations";
const std::string HOME = "load:" + std::string(SERVICE_ORIGIN) + "/admin";
// The order is part of the check, since the requests are compared as a list.
const std::vector<std::string> TO_FRONT{"unminimize", "show", "focus"};

// The page is loaded first and the window raised afterwards: for HOME the list is the load, then
// "unminimize", "show" and "focus".
std::vector<std::string> then_to_front(std::string first) {
  std::vector<std::string> requests{std::move(first)};
  requests.insert(requests.end(), TO_FRONT.begin(), TO_FRONT.end());
  return requests;
}

// reload, back and forward go to the focused window, else to main, else nowhere; a focus that
// cannot be read counts as none. home, inbox and main act on the main window even while a
// conversation has the focus, and do nothing without it. "zoom" is a standard item in the bar with
// an empty id, so as a command it is unknown. The lambda at the end makes each name part of a test
// name, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Commands, MenuCommandTest,
    ::testing::Values(
        CommandCase{"ReloadFocusedConversation",
                    "reload",
                    Focus::no,
                    Focus::yes,
                    {},
                    {"eval:location.reload()"}},
        CommandCase{
            "ReloadFocusedMain", "reload", Focus::yes, Focus::no, {"eval:location.reload()"}, {}},
        CommandCase{"ReloadNothingFocusedGoesToMain",
                    "reload",
                    Focus::no,
                    Focus::no,
                    {"eval:location.reload()"},
                    {}},
        CommandCase{"BackFocusErrorCountsAsUnfocused",
                    "back",
                    Focus::no,
                    Focus::unknown,
                    {"eval:history.back()"},
                    {}},
        CommandCase{"ForwardFocusedConversation",
                    "forward",
                    Focus::no,
                    Focus::yes,
                    {},
                    {"eval:history.forward()"}},
        CommandCase{"BackWithoutMainActsOnFocusedConversation",
                    "back",
                    Focus::closed,
                    Focus::yes,
                    {},
                    {"eval:history.back()"}},
        CommandCase{
            "ReloadWithoutMainOrFocusDoesNothing", "reload", Focus::closed, Focus::no, {}, {}},
        CommandCase{"ForwardWithoutMainAndFocusErrorDoesNothing",
                    "forward",
                    Focus::closed,
                    Focus::unknown,
                    {},
                    {}},
        CommandCase{"InboxFromConversationMovesMainOnly",
                    "inbox",
                    Focus::no,
                    Focus::yes,
                    then_to_front(INBOX),
                    {}},
        CommandCase{
            "HomeWithNothingFocused", "home", Focus::no, Focus::no, then_to_front(HOME), {}},
        CommandCase{"HomeWithoutMainDoesNothing", "home", Focus::closed, Focus::yes, {}, {}},
        CommandCase{"InboxWithoutMainDoesNothing", "inbox", Focus::closed, Focus::no, {}, {}},
        CommandCase{
            "MainBroughtToFrontFromConversation", "main", Focus::no, Focus::yes, TO_FRONT, {}},
        CommandCase{"MainWhenMainFocusUnknown", "main", Focus::unknown, Focus::no, TO_FRONT, {}},
        CommandCase{"MainWithoutMainDoesNothing", "main", Focus::closed, Focus::yes, {}, {}},
        CommandCase{"TestNotificationTouchesNoWindow",
                    "test-notification",
                    Focus::yes,
                    Focus::no,
                    {},
                    {},
                    true},
        CommandCase{"TestNotificationWithoutWindows",
                    "test-notification",
                    Focus::closed,
                    Focus::closed,
                    {},
                    {},
                    true},
        CommandCase{"UnknownIdDoesNothing", "zoom", Focus::yes, Focus::no, {}, {}},
        CommandCase{"IdsAreCaseSensitive", "Reload", Focus::yes, Focus::no, {}, {}},
        CommandCase{"EmptyIdDoesNothing", "", Focus::no, Focus::yes, {}, {}}),
    [](const ::testing::TestParamInfo<CommandCase>& test) { return test.param.name; });

}  // namespace
}  // namespace pelmora
