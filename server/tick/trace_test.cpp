/*
 * Checks the row text against a literal line, then the file's life on disk: truncation on open,
 * the delayed header, the row cap and the cases that give no trace. The files are read back while
 * the trace is still open, which works because each written row is flushed.
 */
#include "server/tick/trace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/persist/test_dir.h"

namespace varnok::tick {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ServerTrace, FormatsRowsWithFixedDecimalsAndDigitFlags) {
  TraceRow row;
  row.tick = 7;
  row.chunks_cached = 42;
  row.origin = {-1, 0, 3};
  // The move to the next position is (3, 4, 0), so the moved column reads 5.0000.
  row.previous_position = {1.0f, 2.0f, 3.0f};
  row.position = {4.0f, 6.0f, 3.0f};
  row.velocity = {-0.5f, 0.0f, 1.25f};
  row.on_ground = true;
  row.walk = {0.5f, -1.0f};
  row.jump = false;
  row.touched_absent = true;
  EXPECT_EQ(ServerTrace::format_row(row), "7,-1,0,3,4.0000,6.0000,3.0000,-0.5000,0.0000,1.2500,1,5.0000,0.500,-1.000,0,1,42");
  row.previous_position = row.position;
  // The leading 1 is the on_ground flag, which anchors the match to the moved column after it.
  EXPECT_NE(ServerTrace::format_row(row).find(",1,0.0000,"), std::string::npos);
}

TEST(ServerTrace, TruncatesOnOpenAndWritesAtMostTwentyThousandRows) {
  testing::TestDir dir;
  auto path = dir / "trace.csv";
  { std::ofstream(path) << "old contents that must go"; }
  auto trace = ServerTrace::open_path(path.string());
  ASSERT_TRUE(trace);
  EXPECT_EQ(slurp(path), "");  // the header waits in the buffer for the first row
  EXPECT_EQ(ServerTrace::kHeader.size(), 111u);
  TraceRow row;
  // Goes one call past the cap, so the last row must be dropped.
  for (uint64_t i = 1; i <= ServerTrace::kMaxRows + 1; ++i) {
    row.tick = i;
    trace->write_row(row);
  }
  std::string text = slurp(path);
  EXPECT_EQ(text.rfind(ServerTrace::kHeader, 0), 0u);
  // 20,000 rows and the header line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20'001);
  // The line feed in front ties the number to the tick column, the first of a row.
  EXPECT_NE(text.find("\n20000,"), std::string::npos);
  EXPECT_EQ(text.find("\n20001,"), std::string::npos);
}

TEST(ServerTrace, OpensOnlyWhenTheVariableNamesACreatableFile) {
  testing::TestDir dir;
  ::unsetenv("VARNOK_TRACE_SERVER");
  EXPECT_FALSE(ServerTrace::open());
  ::setenv("VARNOK_TRACE_SERVER", (dir / "missing" / "trace.csv").c_str(), 1);
  // fopen creates a file but not its directory, so the path under "missing" cannot be opened.
  EXPECT_FALSE(ServerTrace::open());
  ::setenv("VARNOK_TRACE_SERVER", (dir / "trace.csv").c_str(), 1);
  {
    // The inner scope destroys the trace before the file is read; with no rows written, only that
    // close brings the header to disk.
    auto trace = ServerTrace::open();
    EXPECT_TRUE(trace);
  }
  ::unsetenv("VARNOK_TRACE_SERVER");
  EXPECT_EQ(slurp(dir / "trace.csv"), ServerTrace::kHeader);  // the close writes out the header
}

}  // namespace
}  // namespace varnok::tick
