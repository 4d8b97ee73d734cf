#include "server/world/log_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/persist/test_world.h"

namespace varnok::world {
namespace {

class LogFolderTest : public testing::TestWorld {
 protected:
  int64_t writer_fold_limit(sqlite::Connection& writer) {
    auto st = writer.prepare("PRAGMA wal_autocheckpoint");
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(st->step_row().ok());
    return st->column_int(0).value();
  }

  // About 6 MiB in 4 KiB rows, more than the 1000 pages at which a writer
  // would fold the log itself.
  void write_rows(sqlite::Connection& writer) {
    ASSERT_TRUE(writer.execute_batch("CREATE TABLE IF NOT EXISTS ballast (data BLOB)").ok());
    const std::vector<uint8_t> row(4096, 7);
    for (int batch = 0; batch < 6; ++batch) {
      auto tx = writer.begin();
      ASSERT_TRUE(tx.ok());
      for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(writer.execute("INSERT INTO ballast (data) VALUES (?1)", {sqlite::Blob{row}}).ok());
      ASSERT_TRUE(tx->commit().ok());
    }
  }

  uintmax_t database_bytes() { return std::filesystem::file_size(file()); }
};

TEST_F(LogFolderTest, TheFolderFoldsTheLogAndHandsFoldingBackWhenStopped) {
  WorldStore store = open({});
  sqlite::Connection& writer = store.connection();
  ASSERT_GT(writer_fold_limit(writer), 0);
  std::unique_ptr<LogFolder> folder = LogFolder::start(writer, file());
  ASSERT_NE(folder, nullptr);
  // The writer's commits only append from now on.
  EXPECT_EQ(writer_fold_limit(writer), 0);

  write_rows(writer);
  folder->fold_now();
  // Folded into the database file, which now holds the rows itself.
  EXPECT_GT(database_bytes(), uintmax_t{6} << 20);
  EXPECT_GE(folder->folds(), 1u);
  EXPECT_EQ(std::stoll(query("SELECT count(*) FROM ballast").at(0)), 6 * 256);

  folder->stop(writer);
  EXPECT_EQ(writer_fold_limit(writer), 1000);
  // A stopped folder is not waited for.
  folder->fold_now();
}

}  // namespace
}  // namespace varnok::world
