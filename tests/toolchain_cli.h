// Runs the built duvidize-song as a user does, in a scratch directory of
// its own per test: exit status, standard output and standard error.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "song/song_file.h"
#include "tests/run_command.h"
#include "tests/scratch_dir.h"

namespace dvz {

namespace fs = std::filesystem;
using test::CommandResult;

// The song sources kept in the repository: examples, the embedded song and
// any test songs.
inline std::vector<std::string> repositorySongSources() {
  std::vector<std::string> sources;
  for (const char* folder : {"examples", "song", "tests/data"}) {
    fs::path dir = fs::path(DVZ_SOURCE_DIR) / folder;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".dvs") sources.push_back(entry.path().string());
  }
  std::sort(sources.begin(), sources.end());
  return sources;
}

class SongTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::make_unique<test::ScratchDir>(
        std::string("song-tool-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(fs::exists(tool)) << tool << " is built with the rest of the project";
  }
  void TearDown() override { dir.reset(); }

  std::string path(const std::string& name) const { return dir->file(name); }

  std::string save(const std::string& name, const SongFile& file) {
    std::string error;
    EXPECT_TRUE(saveSongFile(path(name), file, error)) << error;
    return path(name);
  }

  // arguments are passed through the shell as written.
  test::CommandResult run(const std::string& arguments) {
    return test::runCommand(tool + " " + arguments, path("stderr.txt"));
  }

  static std::vector<uint8_t> readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::string readText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void writeBytes(const std::string& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  const std::string tool = DVZ_BINARY_DIR "/tools/duvidize-song";
  std::unique_ptr<test::ScratchDir> dir;
};

}  // namespace dvz
