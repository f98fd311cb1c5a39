/*
 * These tests cover how recording output files are named, created and opened. A fixed local start
 * time is fed to resolve_output_path, which inserts a start-time stamp and a zero-padded file
 * number into the stem. create_output_file builds missing directories, refuses to overwrite unless
 * asked, and fails when a parent path is a file. Both it and open_recording refuse paths with an
 * embedded NUL. Operating-system failures carry their errno and path.
 */
#include "file_utils/filename_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "logging_utils/log_capture.h"
#include "support/temp_dir.h"

namespace quelto::file_utils {
namespace {

using logging_utils::Level;
using test_support::TempDir;

// 2025-12-12 05:42:00 in the local time zone.
std::time_t local_time_of_example() {
  // tm_year counts from 1900 and tm_mon from 0. tm_isdst = -1 lets mktime decide daylight saving,
  // so the value matches the local zone.
  std::tm local{};
  local.tm_year = 2025 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 12;
  local.tm_hour = 5;
  local.tm_min = 42;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

TEST(ResolveOutputPath, InsertsTheStartTimeAndTheFileNumber) {
  const std::time_t started = local_time_of_example();
  const struct {
    OutputNaming naming;
    std::uint32_t index;
    const char* expected;
  } cases[] = {
      {{"rec/run.qlto", true, true}, 0, "rec/run_20251212_054200.000.qlto"},
      {{"rec/run.qlto", true, true}, 1, "rec/run_20251212_054200.001.qlto"},
      {{"rec/run.qlto", false, true}, 999, "rec/run.999.qlto"},
      {{"rec/run.qlto", false, true}, 1000, "rec/run.1000.qlto"},
      {{"rec/run.qlto", true, false}, 0, "rec/run_20251212_054200.qlto"},
      {{"rec/run.qlto", false, false}, 0, "rec/run.qlto"},
      {{"run.qlto", false, true}, 2, "./run.002.qlto"},
      {{"/data/a.b.qlto", false, false}, 0, "/data/a.b.qlto"},
  };
  // The first flag inserts "_date_time" after the stem, and the second a three-digit file number
  // that widens past 999. A bare name gains "./". Only the final ".qlto" is treated as the
  // extension, so "a.b" stays whole.
  for (const auto& c : cases) EXPECT_EQ(resolve_output_path(c.naming, c.index, started), c.expected);
}

TEST(CreateOutputFile, MakesMissingDirectoriesAndRefusesToOverwrite) {
  TempDir dir;
  const std::string path = dir.file("a/b/run.qlto");
  {
    logging_utils::LogCapture capture;
    auto file = create_output_file(path, false);
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    ASSERT_TRUE(file->write(std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_TRUE(file->close());
    // Exactly one warning names the directory that was created.
    EXPECT_EQ(capture.count(Level::Warn, "Output directory does not exist. Creating: \"" + dir.file("a/b") + "\""), 1u);
  }
  const auto refused = create_output_file(path, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "output file \"" + path + "\" already exists — refusing to overwrite it");
  // The refused call leaves the earlier three bytes intact.
  EXPECT_EQ(test_support::read_file(path).size(), 3u);

  auto replaced = create_output_file(path, true);
  ASSERT_TRUE(replaced.has_value());
  ASSERT_TRUE(replaced->close());
  // Overwriting truncates the file to zero bytes.
  EXPECT_EQ(test_support::read_file(path).size(), 0u);

  // run.qlto is an existing regular file, so it cannot serve as a directory.
  const auto blocked = create_output_file(dir.file("a/b/run.qlto/inner/x.qlto"), false);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().to_string().starts_with("Failed to create output directory: "))
      << blocked.error().to_string();
}

TEST(CreateOutputFile, RefusesAPathWithANulByteAndNamesTheFileOfAnOsError) {
  const TempDir dir;
  using namespace std::string_literals;
  // Opened as a C string, this path would create "sub/nul" instead.
  for (const std::string& path : {dir.file("nul\0x.qlto"s), dir.file("sub\0dir/run.qlto"s)}) {
    const auto created = create_output_file(path, false);
    ASSERT_FALSE(created.has_value());
    EXPECT_NE(created.error().to_string().find("contains a NUL byte"), std::string::npos);
    const auto opened = file_utils::open_recording(path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(opened.error().to_string().find("contains a NUL byte"), std::string::npos);
  }
  // Neither NUL-bearing path creates anything in the directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  std::filesystem::create_directory(dir.path() / "folder.qlto");
  // Opening a directory as the output file keeps the operating-system failure, EISDIR, together
  // with the path.
  const auto on_a_directory = create_output_file(dir.file("folder.qlto"), true);
  ASSERT_FALSE(on_a_directory.has_value());
  ASSERT_NE(on_a_directory.error().os_failure(), nullptr);
  EXPECT_EQ(on_a_directory.error().os_failure()->error_number, EISDIR);
  EXPECT_EQ(on_a_directory.error().os_failure()->path, dir.file("folder.qlto"));
  const auto missing = file_utils::open_recording(dir.file("missing.qlto"));
  ASSERT_FALSE(missing.has_value());
  // A missing recording keeps ENOENT and the path.
  EXPECT_EQ(missing.error().os_failure()->error_number, ENOENT);
  EXPECT_EQ(missing.error().os_failure()->path, dir.file("missing.qlto"));
}

}  // namespace
}  // namespace quelto::file_utils
