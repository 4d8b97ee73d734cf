// Folds the world database's write-ahead log back into the database file on
// a thread of its own. Left to SQLite, the commit that finds the log past
// its limit does it, copying megabytes and waiting for the disk: tens of
// milliseconds that land on whichever tick write happens to be that commit.
// With the folder running, the simulation's writes only append to the log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/panic.h"
#include "core/persist/sqlite.h"

namespace varnok::world {

class LogFolder {
 public:
  static constexpr std::chrono::milliseconds kEvery{500};

  // Opens a connection of its own on `database` and turns off the folding
  // that `writer` (the simulation's connection on the same file) does as it
  // commits. None, with `writer` left as it was, when the file cannot be
  // opened a second time; the start logs why.
  static std::unique_ptr<LogFolder> start(sqlite::Connection& writer, const std::filesystem::path& database);

  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;
  // Stops the thread after the fold under way, if any. The writer keeps
  // committing without folding until `stop` gives it back.
  ~LogFolder();

  // Stops the thread and lets `writer` fold as it commits again. Call before
  // the last save's own checkpoint, on the thread that owns `writer`.
  void stop(sqlite::Connection& writer);

  // Folds that ran (a fold with nothing new in the log counts too).
  uint64_t folds() const;
  // Has the thread fold at once, and waits until a fold that began after
  // this call has ended. Returns at once when the folder is stopping.
  void fold_now();

 private:
  explicit LogFolder(sqlite::Connection connection);
  void run();
  void halt();

  sqlite::Connection connection_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable folded_;
  bool stopping_ = false;
  bool folding_ = false;
  uint64_t folds_ = 0;
  // `folds_` to reach before the next wait: set by `fold_now`.
  uint64_t asked_ = 0;
  OwnedThread thread_;
};

}  // namespace varnok::world
