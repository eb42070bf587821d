#include "core/policy/access_keys.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/policy/menu.hpp"
#include "fake_shell.hpp"

namespace pelmora {
namespace {

using testing::FakeMenuPart;
using testing::FakeShell;
using Kind = FakeMenuPart::Kind;

using Keys = std::vector<std::optional<std::size_t>>;

TEST(ChooseAccessKeysTest, EachLabelTakesItsFirstFreeLetterWordStartsFirst) {
  struct Case {
    const char* what;
    std::vector<std::string_view> labels;
    Keys keys;
  };
  const Case cases[] = {
      {"first letters when free", {"Pelmora", "Edición", "Ver"}, {0, 0, 0}},
      {"a taken first letter gives way to the next free one", {"Ver", "Ventana"}, {0, 1}},
      {"letters are one key in either case", {"Ver", "Edición", "Ventana"}, {0, 0, 2}},
      {"another word's start before the rest of the first word",
       {"Salir", "Seleccionar todo"},
       {0, 12}},
      {"the same letter starting both words", {"Ocultar Pelmora", "Ocultar otros"}, {0, 1}},
      // Offsets count bytes: a letter after an accented one is further on than it looks.
      {"accented letters are never keys", {"Atrás", "Árbol"}, {0, 2}},
      {"nor are other characters", {"Ñu", "«x»"}, {2, 2}},
      {"none left", {"ab", "ba", "a b"}, {0, 0, std::nullopt}},
      {"no letter at all", {"", "123", "…"}, {std::nullopt, std::nullopt, std::nullopt}},
      {"a label without a key takes nothing from the next", {"", "Abrir"}, {std::nullopt, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_access_keys(c.labels), c.keys) << c.what;
}

char key_letter(const FakeMenuPart& part) {
  EXPECT_TRUE(part.access_key) << part.label << " has no access key";
  if (!part.access_key || *part.access_key >= part.label.size()) return '\0';
  return static_cast<char>(std::tolower(static_cast<unsigned char>(part.label[*part.access_key])));
}

// What reaches the platform: every title and item with a letter of its own label, the titles of
// the bar all different, and the items of each menu all different.
TEST(ChooseAccessKeysTest, TheMenuBarAndEachMenuHaveNoTwoEntriesOnOneKey) {
  FakeShell shell;
  auto bar = build_app_menu(shell);
  ASSERT_TRUE(bar) << bar.error().message;
  std::string titles;
  for (const auto& submenu_part : dynamic_cast<const FakeMenuPart&>(**bar).children) {
    const auto& submenu = dynamic_cast<const FakeMenuPart&>(*submenu_part);
    titles += key_letter(submenu);
    std::set<char> items;
    std::size_t entries = 0;
    for (const auto& item_part : submenu.children) {
      const auto& item = dynamic_cast<const FakeMenuPart&>(*item_part);
      if (item.kind == Kind::separator) {
        EXPECT_FALSE(item.access_key);
        continue;
      }
      const char letter = key_letter(item);
      EXPECT_TRUE(letter >= 'a' && letter <= 'z') << item.label;
      EXPECT_TRUE(items.insert(letter).second)
          << submenu.label << ": " << item.label << " shares its key " << letter;
      ++entries;
    }
    EXPECT_EQ(items.size(), entries) << submenu.label;
  }
  // Pelmora, Edición, Ver, Ventana: the last gives way twice.
  EXPECT_EQ(titles, "pevn");
}

}  // namespace
}  // namespace pelmora
