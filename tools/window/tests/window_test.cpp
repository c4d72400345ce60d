// ombrel-window on a private X server: the editor opens in the tool's own
// window through clap.gui, the demo runs in real time (the scope moves and
// nothing else does), and without a sound device it runs silent and says so.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lattica/core/raster.hpp"
#include "test_support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;

// Exit status and the merged stdout/stderr text of one run of the tool.
struct ToolRun {
  int code;
  std::string text;
};

ToolRun run(const std::string& args) {
  // Both paths are wrapped in single quotes so spaces survive the shell, and 2>&1 folds stderr
  // into the pipe so error messages can be checked as text.
  const std::string command = std::string("'") + OMBREL_WINDOW_PATH + "' --plugin '" + OMBREL_MODULE_PATH + "' " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun r{-1, ""};
  if (!pipe) return r;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) r.text += buffer;
  const int status = pclose(pipe);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Reads the whole file byte by byte. A missing file decodes from an empty buffer, and any decode
// failure returns a default-constructed Pixmap with the error text dropped.
lattica::core::Pixmap read_png(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<std::uint8_t> bytes;
  if (f) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(std::uint8_t(c));
    std::fclose(f);
  }
  std::string error;
  auto p = lattica::core::decode_png(bytes, error);
  return p ? std::move(*p) : lattica::core::Pixmap{};
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the name keeps concurrent test processes apart, and remove_all first clears
    // anything left behind by an earlier run that had the same pid.
    dir = fs::temp_directory_path() / ("ombrel-window-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Window, TheDemoMovesTheScopeAndNothingElse) {
  test_support::Xvfb server;
  ASSERT_TRUE(server.running());
  // Two separate runs take shots 1500 ms and 2600 ms into the demo, so the scope has had 1100 ms
  // more to change in the later image.
  const ToolRun early = run("--demo --silent --screenshot '" + (dir / "early.png").string() + "' --after 1500");
  ASSERT_EQ(early.code, 0) << early.text;
  EXPECT_NE(early.text.find("running silent"), std::string::npos) << early.text;
  const ToolRun late = run("--demo --silent --screenshot '" + (dir / "late.png").string() + "' --after 2600");
  ASSERT_EQ(late.code, 0) << late.text;

  const lattica::core::Pixmap a = read_png(dir / "early.png"), b = read_png(dir / "late.png");
  ASSERT_EQ(a.width(), 1000u);
  ASSERT_EQ(a.height(), 330u);
  ASSERT_EQ(b.width(), a.width());
  ASSERT_EQ(b.height(), a.height());
  // The scope's canvas on the faceplate.
  const auto inside = [](std::uint32_t x, std::uint32_t y) { return x >= 434 && x < 746 && y >= 30 && y < 228; };
  std::size_t changed_inside = 0, changed_outside = 0;
  for (std::uint32_t y = 0; y < a.height(); ++y) {
    for (std::uint32_t x = 0; x < a.width(); ++x) {
      const auto p = a.pixel(x, y), q = b.pixel(x, y);
      if (p == q) continue;
      // Each differing pixel counts toward exactly one region; for example, (500, 100) lies inside
      // the canvas and (300, 320) lies outside it.
      ++(inside(x, y) ? changed_inside : changed_outside);
    }
  }
  // More than 500 changed pixels rules out a scope that differs only by noise or a single trace
  // pixel.
  EXPECT_GT(changed_inside, 500u) << "the scope follows the demo";
  EXPECT_EQ(changed_outside, 0u) << "only the scope moves";
  // The faceplate is there, not a blank window: its frame is dark, its metal lighter.
  EXPECT_LT(int(a.pixel(1, 1).r), 30);
  EXPECT_GT(int(a.pixel(300, 320).r), 25);
}

TEST_F(Window, WithoutASoundDeviceItSaysSoAndKeepsRunning) {
  test_support::Xvfb server;
  ASSERT_TRUE(server.running());
  // Without --silent the tool chooses the output itself, so either of the two messages below is
  // accepted.
  const ToolRun r = run("--demo --screenshot '" + (dir / "shot.png").string() + "' --after 300");
  ASSERT_EQ(r.code, 0) << r.text;
  // Here normally "no sound device: running silent"; on a machine with sound it plays.
  EXPECT_TRUE(r.text.find(": running silent") != std::string::npos ||
              r.text.find("playing through the default sound device") != std::string::npos)
      << r.text;
  EXPECT_TRUE(fs::exists(dir / "shot.png"));
}

TEST_F(Window, BadArgumentsGiveOneLineAndNoFile) {
  const struct {
    std::string args, message;
  } rows[] = {
      {"--screenshot '" + (dir / "x.png").string() + "'", "give --screenshot and --after together"},
      {"--after 100", "give --screenshot and --after together"},
      {"--after soon --screenshot x.png", "--after takes milliseconds"},
      {"--input '" + (dir / "missing.wav").string() + "'", "cannot read"},
      {"--frobnicate", "unknown option \"--frobnicate\""},
  };
  // Every row must fail with a nonzero code and print exactly one line that starts with the tool's
  // prefix and contains the expected message.
  for (const auto& row : rows) {
    const ToolRun r = run(row.args);
    EXPECT_NE(r.code, 0) << row.args;
    // rfind with start position 0 only matches at index 0, so this is a prefix test.
    EXPECT_EQ(r.text.rfind("ombrel-window: ", 0), 0u) << r.text;
    EXPECT_NE(r.text.find(row.message), std::string::npos) << r.text;
    EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '\n'), 1) << r.text;
  }
  // Nothing may be written into the test directory, including the screenshot named in the first
  // row.
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
