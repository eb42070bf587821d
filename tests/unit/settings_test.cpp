/*
 * Checks how the zoom setting is parsed from text, written back, and kept in a file by
 * SettingsStore. The text tests call parse_settings and serialise_settings directly; the file
 * tests go through load, set_zoom and save in a temporary folder. Damaged or unsuitable content
 * falls back to the defaults instead of failing the load. Saving touches the disk only after a
 * change, and refuses a path that holds a link or a pipe.
 */
#include "core/app/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "temp_dir.hpp"

namespace pelmora {
namespace {

// An output stream does not create folders, hence the first step. The stream is a temporary, so
// the file is flushed and closed before the function returns.
void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SettingsTextTest, OnlyAZoomTheKeysCanReachIsTaken) {
  struct Case {
    std::string text;
    double zoom;
  };
  // A value within range snaps to the nearest step, as 1.3 goes to 1.25, but one out of range is
  // not clamped: 3.5 gives 1.0, not the largest step.
  const Case cases[] = {
      {R"({"zoom": 1.5})", 1.5},
      {R"({"zoom": 0.67, "other": [1, 2]})", 0.67},
      {R"({"zoom": 2})", 2.0},
      {R"({"zoom": 1.3})", 1.25},  // between steps: the nearest
      // Out of range or not a level at all: 100 %.
      {R"({"zoom": 3.5})", 1.0},
      {R"({"zoom": 0.25})", 1.0},
      {R"({"zoom": 0})", 1.0},
      {R"({"zoom": -2})", 1.0},
      {R"({"zoom": 1e308})", 1.0},
      {R"({"zoom": "1.5"})", 1.0},
      {R"({"zoom": null})", 1.0},
      {R"({"zoom": true})", 1.0},
      {R"({"zoom": [1.5]})", 1.0},
      // Damaged: cut short, not an object, not JSON, not text.
      {R"({"zoom": 1.5)", 1.0},
      {R"([{"zoom": 1.5}])", 1.0},
      {"", 1.0},
      {"zoom=1.5", 1.0},
      {std::string("\xff\xfe{\"zoom\": 1.5}"), 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(parse_settings(c.text).zoom, c.zoom) << c.text;
  }
}

TEST(SettingsTextTest, EveryStepReadsBackAsItself) {
  for (const double step : ZOOM_STEPS) {
    // Exact equality, so the written text must carry enough digits for each step. A step that came
    // back slightly off would look like a change.
    EXPECT_EQ(parse_settings(serialise_settings(Settings{step})), Settings{step}) << step;
  }
}

class SettingsFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Initialised from dir, so it has to be declared after it.
  std::filesystem::path file = settings_path(dir.path());
};

TEST_F(SettingsFileTest, LivesBesideTheWindowGeometry) {
  EXPECT_EQ(file, dir.path() / "com.pelmora.desktop" / ".settings.json");
}

TEST_F(SettingsFileTest, WrittenOnlyWhenChangedAndReadBack) {
  SettingsStore store(file);
  store.load();
  EXPECT_EQ(store.current(), Settings{});
  // Saving with nothing changed succeeds without creating a file.
  ASSERT_TRUE(store.save());
  EXPECT_FALSE(std::filesystem::exists(file));
  store.set_zoom(1.75);
  ASSERT_TRUE(store.save());
  SettingsStore again(file);
  again.load();
  EXPECT_EQ(again.current(), Settings{1.75});

  // Unchanged since it was read: the file stays exactly as the user left it.
  write(file, "{\"zoom\":   1.75}");
  again.load();
  // Setting the value already held is no change. The odd spacing written above is the witness,
  // since rewriting the file would lose it.
  again.set_zoom(1.75);
  ASSERT_TRUE(again.save());
  EXPECT_EQ(read(file), "{\"zoom\":   1.75}");
}

TEST_F(SettingsFileTest, ALinkIsNeitherReadThroughNorWrittenOver) {
  const auto target = dir.path() / "elsewhere.json";
  write(target, R"({"zoom": 2})");
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::create_symlink(target, file);
  SettingsStore store(file);
  store.load();
  EXPECT_EQ(store.current().zoom, 1.0) << "a link is not followed";
  store.set_zoom(0.8);
  // The save fails instead of replacing the link, and the checks below confirm that both the link
  // and its target are left as they were.
  EXPECT_FALSE(store.save());
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_EQ(read(target), R"({"zoom": 2})");
}

TEST_F(SettingsFileTest, AFolderAPipeOrAnOversizedFileMeansDefaults) {
  std::filesystem::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  SettingsStore pipe(file);
  pipe.load();  // a pipe with no writer would block a plain open forever
  EXPECT_EQ(pipe.current(), Settings{});
  pipe.set_zoom(1.1);
  EXPECT_FALSE(pipe.save());
  EXPECT_EQ(std::filesystem::status(file).type(), std::filesystem::file_type::fifo);
  // The pipe has to go before the helper writes here, because opening a pipe for writing waits for
  // a reader.
  std::filesystem::remove(file);

  std::string big = R"({"zoom": 2, "pad": ")";
  // The padding alone reaches the limit and the JSON around it goes past it. The text is valid and
  // asks for zoom 2, so its size is the sole reason to get defaults.
  big += std::string(MAX_SETTINGS_BYTES, 'a') + "\"}";
  write(file, big);
  SettingsStore large(file);
  large.load();
  EXPECT_EQ(large.current(), Settings{}) << "too large to be ours";
  large.set_zoom(1.1);
  ASSERT_TRUE(large.save()) << "a regular file is replaced whole";
  // A small size shows that the padding is gone, not just that its beginning was overwritten.
  EXPECT_LT(std::filesystem::file_size(file), 100u);
}

}  // namespace
}  // namespace pelmora
