/*
 * Checks the text of both traces and the files they leave behind, with each test in its own
 * temporary directory. Line formats are compared as whole strings; the file tests write through a
 * trace, let it close or be replaced, and then read the file back, because buffered text is sure
 * to be there only after that.
 */
#include "client/app/trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"

namespace varnok::client {
namespace {

namespace fs = std::filesystem;

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("varnok-trace-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // The variables belong to the whole process, so a later test would inherit them if they stayed
  // set.
  void TearDown() override {
    ::unsetenv("VARNOK_TRACE_FRAMES");
    ::unsetenv("VARNOK_TRACE_PHYSICS");
    fs::remove_all(dir_);
  }
  // Line ends are stripped and the final newline adds no empty entry; a file that cannot be opened
  // gives no lines.
  static std::vector<std::string> lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  fs::path dir_;
};

TEST_F(TraceTest, FrameTraceHeaderRowsAndTheCap) {
  const fs::path path = dir_ / "frames.csv";
  {
    // The trace lives only in this block, so its file is closed and complete before it is read
    // below.
    auto trace = FrameTrace::create(path.string());
    ASSERT_TRUE(trace);
    FrameTraceRow row;
    row.dt_ms = 16.6667f;
    row.presented = false;
    row.phases_ms = {1, 2, 3, 4, 5, 6, 7};
    row.fps = 59.6f;
    row.tick = 5;
    row.confirmed = 7;
    // -0.3 scales to -29.5, which has to come out as 0 percent and not as a wrapped unsigned
    // number.
    row.vertical_share = -0.3f;
    row.camera_y = -12.5;
  row.world_pass_main_ms = 1.25f;
  row.world_pass_replay_ms = 20.5f;
    // Five writes go past the cap and must neither count nor reach the file.
    for (uint64_t i = 0; i < FrameTrace::kMaxRows + 5; ++i) trace->write_row(row);
    EXPECT_EQ(trace->rows(), FrameTrace::kMaxRows);
  }
  const auto all = lines(path);
  // The header is a line of its own and does not count as a row.
  ASSERT_EQ(all.size(), FrameTrace::kMaxRows + 1);
  EXPECT_EQ(all[0], FrameTrace::kHeader);
  size_t columns = 1;
  for (char c : all[0]) columns += c == ',';
  EXPECT_EQ(columns, 38u);
  // The first 60000 rows are the ones kept; later ones do not replace them.
  EXPECT_EQ(all.back().substr(0, 6), "60000,");

  // A row without a body: zeros in the body's columns; not presented; a negative lead.
  const std::string row = all[1];
  std::vector<std::string> cells;
  std::stringstream in(row);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  ASSERT_EQ(cells.size(), 38u);
  EXPECT_EQ(cells[0], "1");
  EXPECT_EQ(cells[2], "16.667");
  EXPECT_EQ(cells[3], "0");
  EXPECT_EQ(cells[4], "1.000");
  // Frames per second are printed without decimals, so 59.6 rounds to 60.
  EXPECT_EQ(cells[11], "60");
  // The lead is tick minus confirmed, 5 - 7, taken as signed numbers.
  EXPECT_EQ(cells[20], "-2");
  EXPECT_EQ(cells[22], "0");
  // Columns 27 to 32 are the body's position and velocity.
  for (int i = 27; i <= 32; ++i) EXPECT_EQ(cells[i], "0.0000") << i;
  EXPECT_EQ(cells[33], "0");
  // The camera's height has its own value even when there is no body.
  EXPECT_EQ(cells[35], "-12.5000");
  EXPECT_EQ(cells[36], "1.250");
  EXPECT_EQ(cells[37], "20.500");
}

TEST_F(TraceTest, PhysicsLines) {
  EXPECT_EQ(PhysicsTrace::format_line({.tick = 5, .client_tick = 7, .matched = std::nullopt}),
            "tick 5 client_tick 7 unmatched — no memory of this tick\n");
  PhysicsTraceLine matched{.tick = 9, .client_tick = 9, .matched = std::nullopt};
  matched.matched = PhysicsTraceLine::Matched{.d = {0.5f, -0.25f, 0}, .dist = 0.559f, .dv = {0, 1, -1},
                                              .footing_agreed = true, .loaded = true};
  // Offsets carry a sign even when zero, and flags print as words, unlike the 1 and 0 of the frame
  // trace.
  EXPECT_EQ(PhysicsTrace::format_line(matched),
            "tick 9 client_tick 9 d +0.5000 -0.2500 +0.0000 dist 0.5590 dv +0.0000 +1.0000 -1.0000 footing_agreed true "
            "server_ground false there loaded true ground false inside false\n");
}

// Opening the traces again over open ones closes the old files first, with what their buffers
// still held written out.
TEST_F(TraceTest, TracesOpenedOverOpenOnesCloseTheOldFilesWhole) {
  const fs::path first_frames = dir_ / "frames-1.csv", first_physics = dir_ / "physics-1.log";
  ::setenv("VARNOK_TRACE_FRAMES", first_frames.c_str(), 1);
  ::setenv("VARNOK_TRACE_PHYSICS", first_physics.c_str(), 1);
  std::optional<FrameTrace> frames;
  std::optional<PhysicsTrace> physics;
  open_traces_from_env(frames, physics);
  ASSERT_TRUE(frames && physics);
  // Nothing is flushed here, so this row is still in the buffer when the second open replaces the
  // trace.
  frames->write_row(FrameTraceRow{});
  physics->write({.tick = 1, .client_tick = 2, .matched = std::nullopt});

  ::setenv("VARNOK_TRACE_FRAMES", (dir_ / "frames-2.csv").c_str(), 1);
  ::setenv("VARNOK_TRACE_PHYSICS", (dir_ / "physics-2.log").c_str(), 1);
  open_traces_from_env(frames, physics);
  // The header and one row; a buffer lost on replacement would leave fewer lines.
  EXPECT_EQ(lines(first_frames).size(), 2u);
  EXPECT_EQ(lines(first_physics), std::vector<std::string>{"tick 1 client_tick 2 unmatched — no memory of this tick"});
}

TEST_F(TraceTest, EnvironmentOpensTracesOrWarns) {
  log::Capture capture;
  // Opening for writing creates a file but not its parent directory, so this open fails.
  const fs::path missing = dir_ / "no-such-dir" / "frames.csv";
  const fs::path physics_path = dir_ / "physics.log";
  ::setenv("VARNOK_TRACE_FRAMES", missing.c_str(), 1);
  ::setenv("VARNOK_TRACE_PHYSICS", physics_path.c_str(), 1);
  std::optional<FrameTrace> frames;
  std::optional<PhysicsTrace> physics;
  open_traces_from_env(frames, physics);
  EXPECT_FALSE(frames);
  EXPECT_FALSE(fs::exists(missing));
  auto warned = capture.with_message("could not open the frame log");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("path"), missing.string());
  // The failed frame trace does not keep the physics trace from opening.
  ASSERT_TRUE(physics);
  EXPECT_EQ(capture.with_message("tracing physics per tick").size(), 1u);
  physics->write({.tick = 5, .client_tick = 7, .matched = std::nullopt});
  physics.reset();  // closing flushes
  EXPECT_EQ(lines(physics_path), std::vector<std::string>{"tick 5 client_tick 7 unmatched — no memory of this tick"});
}

}  // namespace
}  // namespace varnok::client
