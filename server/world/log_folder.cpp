#include "server/world/log_folder.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "core/log.h"

namespace varnok::world {
namespace {

constexpr const char* kTarget = "varnok_server::world";
// SQLite's own limit, in pages, for a writer that folds as it commits.
constexpr int kWriterFoldsAt = 1000;

}  // namespace

std::unique_ptr<LogFolder> LogFolder::start(sqlite::Connection& writer, const std::filesystem::path& database) {
  auto opened = sqlite::Connection::open(database);
  if (!opened.ok()) {
    log::warn(kTarget, "the log folder could not open the world database; writes fold the log themselves",
              {{"err", opened.error().message}});
    return nullptr;
  }
  sqlite::Connection connection = std::move(opened).value();
  // A fold never waits for the writer: it copies what it can and comes back.
  (void)connection.set_busy_timeout(0);
  // A connection learns that the file keeps a log only once it reads it;
  // until then a fold does nothing. A file without one has nothing to fold.
  {
    auto mode = connection.prepare("PRAGMA journal_mode");
    if (!mode.ok() || !mode->step_row().ok() || mode->column_text(0).value_or("") != "wal") return nullptr;
  }
  if (auto off = writer.execute_batch("PRAGMA wal_autocheckpoint = 0"); !off.ok()) {
    log::warn(kTarget, "could not hand the log's folding to the log folder", {{"err", off.error().message}});
    return nullptr;
  }
  std::unique_ptr<LogFolder> folder(new LogFolder(std::move(connection)));
  LogFolder* self = folder.get();
  folder->thread_ = OwnedThread::spawn("log-folder", [self] { self->run(); });
  return folder;
}

LogFolder::LogFolder(sqlite::Connection connection) : connection_(std::move(connection)) {}

LogFolder::~LogFolder() { halt(); }

void LogFolder::halt() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    if (auto failure = thread_.join()) log::error(kTarget, "the log folder panicked: " + *failure);
  }
}

void LogFolder::stop(sqlite::Connection& writer) {
  halt();
  if (auto on = writer.execute_batch("PRAGMA wal_autocheckpoint = " + std::to_string(kWriterFoldsAt)); !on.ok())
    log::warn(kTarget, "could not give the log's folding back to the writer", {{"err", on.error().message}});
}

uint64_t LogFolder::folds() const {
  std::lock_guard lock(mutex_);
  return folds_;
}

void LogFolder::fold_now() {
  std::unique_lock lock(mutex_);
  // A fold under way may have read the log before the caller's last write.
  const uint64_t target = folds_ + (folding_ ? 2 : 1);
  if (asked_ < target) asked_ = target;
  wake_.notify_all();
  folded_.wait(lock, [&] { return stopping_ || folds_ >= target; });
}

void LogFolder::run() {
  bool failing = false;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kEvery, [this] { return stopping_ || asked_ > folds_; });
    if (stopping_) break;
    folding_ = true;
    lock.unlock();
    // Passive: readers and the writer go on meanwhile; frames a reader still
    // needs wait for the next round.
    const int rc = sqlite3_wal_checkpoint_v2(connection_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                             nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && !failing) {
      log::warn(kTarget, "could not fold the world's log", {{"err", std::string(sqlite3_errstr(rc))}});
    }
    failing = rc != SQLITE_OK && rc != SQLITE_BUSY;
    lock.lock();
    folding_ = false;
    ++folds_;
    folded_.notify_all();
  }
  folded_.notify_all();
}

}  // namespace varnok::world
