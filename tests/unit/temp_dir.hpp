/*
 * Gives a test a folder of its own under the system's temporary directory for as long as the
 * object lives. The name carries two random numbers, which makes a clash between test processes
 * running side by side unlikely.
 */
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace pelmora::testing {

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir() {
    std::random_device entropy;
    path_ = std::filesystem::temp_directory_path() /
            ("pelmora-test-" + std::to_string(entropy()) + std::to_string(entropy()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overloads keep failures from throwing, which in a destructor would end the
    // process.
    std::error_code ec;
    // A test may have taken rights away from the folder, and its entries cannot be deleted without
    // write access to it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the same folder a second time, possibly while the other object still uses
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pelmora::testing
