// A fresh folder under $TMPDIR for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <random>
#endif
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qor::testing {

// Makes a uniquely named folder on construction and removes its whole tree on destruction, so a
// test's files last as long as the object. The two free functions move whole files as raw bytes,
// without newline translation.
class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp there: a name nobody has, taken by creating it.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate = std::filesystem::temp_directory_path() /
                             ("qor-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(++counter) + "-" + std::to_string(random()));
      // False means the name was already taken, so the loop tries another; other failures throw.
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("no temporary folder could be made");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "qor-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, hence the mutable buffer.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
  }
  // A copy would remove the same folder a second time, while the other still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // Deleting entries needs write and search permission on the folder, which a test may have
    // taken away. The error code keeps the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  // Replaces earlier contents; the parent folder must already exist.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qor::testing
