/*
 * TempDir creates a uniquely named directory under the system temporary directory when it is
 * constructed and removes the whole tree when it is destroyed. Copying is deleted, so exactly one
 * object owns each directory. read_file and write_file move raw bytes between a path and a byte
 * vector.
 */
#pragma once
// A fresh directory for a test's files, removed with everything in it when
// the test ends.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quelto::test_support {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing six X's in place, so the pattern has to live in a writable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "quelto-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload of remove_all reports failure instead of throwing, which keeps the
    // destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty vector.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quelto::test_support
