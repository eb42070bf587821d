/*
 * Checks how the main window's geometry is kept between runs: load reads the state file, record
 * merges a new geometry into memory, saved returns what is known and save writes it back. Most
 * tests write with one store and read with a fresh one, so a value can come back only through the
 * file. The rest put something unusable at the path and check that load gives no geometry, that
 * save returns an error where it must not replace what stands there, and that the folder is left
 * as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/app/window_state.hpp"
#include "temp_dir.hpp"

namespace pelmora {
namespace {

WindowGeometry geometry(double w, double h, int x, int y) {
  WindowGeometry g;
  g.width = w;
  g.height = h;
  // The previous position starts equal to the current one, so a differing prev_x in a stored
  // record must come from the store's own memory.
  g.x = g.prev_x = x;
  g.y = g.prev_y = y;
  return g;
}

// The stream is a temporary, closed at the end of its statement, so the text is on file before a
// store loads it. Binary mode keeps the bytes as given.
void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WindowStateTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in the order of
  // declaration.
  std::filesystem::path file = window_state_path(dir.path());
};

TEST_F(WindowStateTest, LivesInTheBundleFolderOfTheConfigDir) {
  EXPECT_EQ(file, dir.path() / "com.pelmora.desktop" / ".window-state.json");
}

TEST_F(WindowStateTest, RoundTripKeepsAllTenValues) {
  WindowStateStore store(file);
  store.load();
  EXPECT_FALSE(store.saved("main"));
  // A fractional width, a negative x and a false flag are values that a careless conversion would
  // lose. The first record for a window is stored as given, so the whole struct can be compared
  // below.
  WindowGeometry g = geometry(1200.5, 700, -30, 45);
  g.decorated = false;
  store.record("main", g);
  ASSERT_TRUE(store.save());

  WindowStateStore again(file);
  again.load();
  ASSERT_TRUE(again.saved("main"));
  EXPECT_EQ(*again.saved("main"), g);
  const std::string text = read(file);
  for (const char* key : {"width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible",
                          "decorated", "fullscreen"}) {
    EXPECT_NE(text.find(std::string("\"") + key + "\""), std::string::npos) << key;
  }
}

TEST_F(WindowStateTest, OnlyTheMainWindowIsKept) {
  WindowStateStore store(file);
  // Geometry for another label is ignored without an error. "Main" is another label too, as the
  // match is case-sensitive.
  store.record("conv-42", geometry(560, 820, 1, 2));
  store.record("Main", geometry(560, 820, 1, 2));
  EXPECT_FALSE(store.saved("conv-42"));
  ASSERT_TRUE(store.save());
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing known, nothing written";
  store.record("main", geometry(1360, 880, 5, 6));
  EXPECT_FALSE(store.saved("conv-42"));
  EXPECT_TRUE(store.saved("main"));
}

TEST_F(WindowStateTest, BrokenFilesMeanNoSavedGeometry) {
  // The base for the broken texts, which change one value each in a copy. find returns the first
  // match, so "10" is x, "20" is y and "true" is the visible flag. Adding or reordering fields
  // here can make a case hit another value.
  const std::string good =
      R"({"main":{"width":1300,"height":800,"x":10,"y":20,"prev_x":0,"prev_y":0,)"
      R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";
  // Positions must fit a signed 32-bit integer, so 2147483648 and -2147483649 are each one step
  // too far. The two largest numbers test wrapping: 18446744073709551616 is 2^64, so ...615 would
  // turn into -1 and ...626 into 10, both of which look like good positions.
  const std::string cases[] = {
      "",
      "not json at all",
      good.substr(0, good.size() / 2),  // cut off mid-way
      "[]",
      "null",
      R"({"conv-1":{}})",
      R"({"main":[]})",
      R"({"main":{"width":1300}})",
      // One value of the wrong type or out of range spoils the record.
      std::string(good).replace(good.find("1300"), 4, "\"1300\""),
      std::string(good).replace(good.find("true"), 4, "1"),
      std::string(good).replace(good.find("10"), 2, "1.5"),
      std::string(good).replace(good.find("10"), 2, "99999999999"),
      std::string(good).replace(good.find("1300"), 4, "-5"),
      // Beyond the signed 64-bit range a position must not wrap round to a small one.
      std::string(good).replace(good.find("10"), 2, "18446744073709551615"),
      std::string(good).replace(good.find("20"), 2, "18446744073709551626"),
      std::string(good).replace(good.find("10"), 2, "2147483648"),
      std::string(good).replace(good.find("10"), 2, "-2147483649"),
      // Sizes no window can have.
      std::string(good).replace(good.find("1300"), 4, "2147483648"),
      std::string(good).replace(good.find("800"), 3, "1e300"),
      std::string(good).replace(good.find("800"), 3, "0"),
      std::string("\xff\xfe") + good,
  };
  // A new store for each text, so that no record from an earlier one can remain.
  for (const auto& text : cases) {
    write(file, text);
    WindowStateStore store(file);
    store.load();
    EXPECT_FALSE(store.saved("main")) << text;
  }
  // The unchanged text must load, otherwise the refusals above would prove nothing about the
  // changed values.
  write(file, good);
  WindowStateStore store(file);
  store.load();
  ASSERT_TRUE(store.saved("main"));
  EXPECT_EQ(store.saved("main")->x, 10);

  // The bounds themselves are still good values.
  write(file, std::string(good)
                  .replace(good.find("10"), 2, "-2147483648")
                  .replace(good.find("1300"), 4, "2147483647"));
  // In the text just written x was replaced before width. Both offsets come from good, and
  // lengthening width first, from 4 to 10 characters, would have moved x away from its offset.
  WindowStateStore edge(file);
  edge.load();
  ASSERT_TRUE(edge.saved("main"));
  EXPECT_EQ(edge.saved("main")->width, 2147483647.0);
  EXPECT_EQ(edge.saved("main")->x, INT32_MIN);
}

TEST_F(WindowStateTest, MaximisedKeepsTheNormalGeometryToReturnTo) {
  WindowStateStore store(file);
  store.record("main", geometry(1360, 880, 280, 100));
  WindowGeometry maximised = geometry(1920, 1080, 0, 0);
  maximised.maximized = true;
  // Only the state is taken over from a maximised window. Storing its 1920x1080 at 0,0 would leave
  // no normal size to go back to.
  store.record("main", maximised);
  const auto kept = *store.saved("main");
  EXPECT_TRUE(kept.maximized);
  EXPECT_EQ(kept.width, 1360);
  EXPECT_EQ(kept.x, 280);

  WindowGeometry full = geometry(1920, 1080, 0, 0);
  full.fullscreen = true;
  // The kept record is already maximised at this point, and the normal height of 880 must survive
  // a second such change as well.
  store.record("main", full);
  EXPECT_TRUE(store.saved("main")->fullscreen);
  EXPECT_EQ(store.saved("main")->height, 880);
}

TEST_F(WindowStateTest, MovingRemembersThePreviousPosition) {
  WindowStateStore store(file);
  store.record("main", geometry(1360, 880, 280, 100));
  // The position changes from 280,100 to 300,120, so the old one becomes prev. The helper passes
  // prev_x = 300 here, which the store does not use: the 280 expected below comes from its own
  // earlier record.
  store.record("main", geometry(1360, 880, 300, 120));
  store.record("main", geometry(1400, 900, 300, 120));  // a resize alone keeps prev
  const auto g = *store.saved("main");
  EXPECT_EQ(g.x, 300);
  EXPECT_EQ(g.y, 120);
  EXPECT_EQ(g.prev_x, 280);
  EXPECT_EQ(g.prev_y, 100);
  EXPECT_EQ(g.width, 1400);
}

TEST_F(WindowStateTest, SavingReplacesTheFileWholeAndLeavesNoScraps) {
  write(file, "old and broken");
  WindowStateStore store(file);
  store.load();
  store.record("main", geometry(1111, 777, 3, 4));
  ASSERT_TRUE(store.save());
  WindowStateStore again(file);
  again.load();
  ASSERT_TRUE(again.saved("main"));
  EXPECT_EQ(again.saved("main")->width, 1111);
  // The state file must be alone in its folder. A temporary file left by the save would make this
  // 2.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(WindowStateTest, AFailedSaveTouchesNothingAndLeavesNoScraps) {
  // Something that cannot be replaced stands where the file goes: the final rename fails.
  std::filesystem::create_directories(file / "in-the-way");
  WindowStateStore store(file);
  store.record("main", geometry(1500, 900, 9, 9));
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message.find(".window-state.json"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(file / "in-the-way"));
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "the temporary file is removed again";
}

TEST(WindowStateFileTest, OnlyASmallRegularFileIsReadAndOnlyARegularFileReplaced) {
  constexpr auto CAP = MAX_WINDOW_STATE_BYTES;
  struct Case {
    StateFileKind kind;
    std::uintmax_t size;
    bool read;
    bool replaced;
  };
  // Reading and replacing are answered separately. A missing file has nothing to read but may be
  // created, and a regular file over the cap is not read but may be replaced. A size of exactly
  // CAP is still read, and 400 << 20 bytes is 400 MiB.
  const Case cases[] = {
      {StateFileKind::missing, 0, false, true},
      {StateFileKind::regular, 0, true, true},
      {StateFileKind::regular, 300, true, true},
      {StateFileKind::regular, CAP, true, true},
      // Too large to be ours: not read, but replaced whole like any other broken file.
      {StateFileKind::regular, CAP + 1, false, true},
      {StateFileKind::regular, std::uintmax_t{400} << 20, false, true},
      // Someone else's: neither read through nor written over, whatever its size.
      {StateFileKind::link, 40, false, false},
      {StateFileKind::link, 0, false, false},
      {StateFileKind::folder, 4096, false, false},
      {StateFileKind::other, 0, false, false},
  };
  for (const auto& c : cases) {
    const StateFileFacts facts{c.kind, c.size};
    EXPECT_EQ(may_read_window_state(facts), c.read)
        << static_cast<int>(c.kind) << " of " << c.size << " bytes";
    EXPECT_EQ(may_replace_window_state(facts), c.replaced)
        << static_cast<int>(c.kind) << " of " << c.size << " bytes";
  }
}

// A record the user had, and the file's text with it.
const std::string SAVED =
    R"({"main":{"width":1200,"height":700,"x":100,"y":50,"prev_x":0,"prev_y":0,)"
    R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";

TEST_F(WindowStateTest, ALinkIsNeitherReadThroughNorWrittenOver) {
  const auto target = dir.path() / "elsewhere" / "notes.json";
  // The target holds a good record, so if the link were followed, saved("main") would have a
  // value.
  write(target, SAVED);
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::create_symlink(target, file);

  WindowStateStore store(file);
  store.load();
  EXPECT_FALSE(store.saved("main")) << "a link is not followed";
  store.record("main", geometry(1360, 880, 280, 100));
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message.find(".window-state.json"), std::string::npos);
  // Renaming a new file onto a link replaces the link, while opening the link for writing changes
  // its target. This check and the last one rule out both.
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_EQ(std::filesystem::read_symlink(file), target);
  EXPECT_EQ(read(target), SAVED) << "the link's target is untouched";
}

TEST_F(WindowStateTest, AFolderOrAPipeThereIsNoSavedGeometryAndStaysAsItIs) {
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe" : "a folder");
    // Both rounds use the same path, so the folder of the first has to go before the pipe can be
    // made.
    std::filesystem::remove_all(file.parent_path());
    std::filesystem::create_directories(file.parent_path());
    if (pipe) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      write(file / "inside", "mine");
    }
    WindowStateStore store(file);
    store.load();  // a pipe with no writer would block a plain open forever
    EXPECT_FALSE(store.saved("main"));
    store.record("main", geometry(1360, 880, 280, 100));
    EXPECT_FALSE(store.save());
    EXPECT_EQ(std::filesystem::status(file).type(),
              pipe ? std::filesystem::file_type::fifo : std::filesystem::file_type::directory);
    if (!pipe) {
      EXPECT_EQ(read(file / "inside"), "mine");
    }
  }
}

TEST_F(WindowStateTest, AFileLargerThanTheCapIsNotReadAndIsReplacedWhole) {
  // The record itself is good: only the size tells it is not the file we write.
  const auto padded = [&](std::uintmax_t size) {
    std::string text = SAVED;
    // The new member goes in before the last brace, so the text then ends in two quotes and that
    // brace. Position size() - 2 lies between the quotes, and filling there brings the text to
    // exactly the wanted size. A size smaller than the text would wrap round, as the subtraction
    // is unsigned.
    text.insert(text.size() - 1, ",\"pad\":\"\"");
    text.insert(text.size() - 2, size - text.size(), 'a');
    return text;
  };
  for (const auto& [size, read_back] :
       {std::pair{MAX_WINDOW_STATE_BYTES, true}, std::pair{MAX_WINDOW_STATE_BYTES + 1, false}}) {
    SCOPED_TRACE(size);
    const std::string text = padded(size);
    ASSERT_EQ(text.size(), size);
    write(file, text);
    WindowStateStore store(file);
    store.load();
    EXPECT_EQ(store.saved("main").has_value(), read_back);
    store.record("main", geometry(1360, 880, 280, 100));
    ASSERT_TRUE(store.save());
    WindowStateStore again(file);
    again.load();
    ASSERT_TRUE(again.saved("main"));
    // Even after the padded file was read successfully the padding is gone, so save writes its own
    // record afresh and does not patch the old text.
    EXPECT_LT(std::filesystem::file_size(file), 1024u);
  }
}

TEST_F(WindowStateTest, UnwritableFolderIsAnErrorValue) {
  // A file where the folder should be: no run as any user can create the folder.
  write(dir.path() / "blocked", "x");
  // Building the path below a plain file does not fail. The error appears in save, which returns
  // it as a value.
  WindowStateStore store(window_state_path(dir.path() / "blocked"));
  store.record("main", geometry(1000, 600, 1, 1));
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().message.empty());
}

}  // namespace
}  // namespace pelmora
