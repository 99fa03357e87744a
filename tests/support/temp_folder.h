// A new, empty folder of its own in the system's temporary folder, removed
// with everything in it when the object goes. Every test that writes files
// makes one, so tests that ctest runs at once never share a file.
//
// Ownership: owns the folder. Threads: made and dropped by one thread; Path
// may be read from any. Failure: the constructor throws std::system_error
// when no folder can be made; removal errors are ignored. Not copyable.
#pragma once

#include <filesystem>
#include <string_view>

namespace test_support {

class TempFolder {
 public:
  // The folder's name starts with `prefix`, then random characters.
  explicit TempFolder(std::string_view prefix = "orvelnet-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
