// The saving phase with the store writer running: what the tick hands over is
// read back from memory until it is on disk, newer writes win, failures come
// back to the tick, and a flush leaves everything on disk.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/identity/uuid.h"
#include "core/log.h"
#include "server/fluid/save.h"
#include "server/records/save_mod_state.h"
#include "server/tick/edits.h"
#include "server/tick/saving.h"
#include "server/tick/test_world_parts.h"

namespace varnok::tick {
namespace {

using testing::kStone;
using testing::WorldPhaseTest;

constexpr MaterialId kGlass = testing::kGlow;

// Holds the writer at a write of its own until released, so that the tick can
// hand over more while the earlier writes are still waiting.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

class SavingOffTheTickTest : public WorldPhaseTest {
 protected:
  SavingOffTheTickTest() {
    auto started = slot->start_writer();
    EXPECT_TRUE(started.ok()) << started.error().to_error();
  }
  ~SavingOffTheTickTest() override {
    gate->release();
    if (slot) slot->stop_writer();
  }

  void hold_writer() {
    slot->write("held", [gate = gate](WorldStore&) -> StoreResult<void> {
      gate->wait();
      return {};
    }, {});
  }
  void release_writer() {
    gate->release();
    slot->settle_writes();
  }

  void place(BlockPos at, MaterialId m) {
    world::WorldEdit edit;
    edit.material = m;
    edit.position = {at.x, at.y, at.z};
    ASSERT_TRUE(slot->apply_edit("overworld", edit, generator).ok());
  }
  // The material of a block as the chunk's stored row holds it; 255 without a row.
  MaterialId stored_block(BlockPos at) {
    auto stored = slot->store().load_chunk("overworld", chunk_of(at));
    EXPECT_TRUE(stored.ok());
    if (!stored.ok() || !stored->has_value()) return 255;
    return (**stored).block_at(at)->material;
  }
  void saving_tick(uint64_t tick) {
    with_frame(tick, [](TickContext& ctx, TickFrame& frame) {
      save_chunks(ctx, frame);
      save_mod_state(ctx, frame);
      save_fluid(ctx, frame);
    }, true);
  }
  static bool logged(const log::Capture& capture, std::string_view prefix) {
    for (const auto& e : capture.events())
      if (e.message.starts_with(prefix)) return true;
    return false;
  }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST_F(SavingOffTheTickTest, AChunkSavedAgainWhileItsOlderWriteWaitsEndsWithTheNewerBytes) {
  const BlockPos at{1, 2, 3};
  hold_writer();
  place(at, kStone);
  saving_tick(40);
  place(at, kGlass);
  saving_tick(80);
  EXPECT_EQ(stored_block(at), 255) << "nothing is written while the writer is held";
  EXPECT_EQ(slot->dirty_count(), 0u);
  release_writer();
  EXPECT_EQ(stored_block(at), kGlass);
  EXPECT_EQ(slot->writes_in_flight(), 0u);
  EXPECT_EQ(slot->unsaved_count(), 0u);
}

TEST_F(SavingOffTheTickTest, AChunkUnloadedAndLoadedAgainWhileItsWriteWaitsComesBackWithTheHandedBytes) {
  const BlockPos at{17, 2, 3};
  // An older row stands in the store.
  place(at, kStone);
  saving_tick(40);
  slot->settle_writes();
  ASSERT_EQ(stored_block(at), kStone);

  hold_writer();
  place(at, kGlass);
  saving_tick(80);
  ASSERT_TRUE(slot->unload_chunk("overworld", chunk_of(at))) << "a handed chunk is clean";
  ASSERT_EQ(slot->cached_chunk("overworld", chunk_of(at)), nullptr);
  ASSERT_EQ(stored_block(at), kStone) << "the stored row is still the older one";

  // Through both ways in: the one that may generate and the one that may not.
  ASSERT_TRUE(slot->load_chunk("overworld", chunk_of(at)).value());
  EXPECT_EQ(slot->cached_chunk("overworld", chunk_of(at))->block_at(at)->material, kGlass);
  ASSERT_TRUE(slot->unload_chunk("overworld", chunk_of(at)));
  auto cells = slot->block_at("overworld", at, generator);
  ASSERT_TRUE(cells.ok());
  EXPECT_EQ(cells->cells[0], kGlass);

  release_writer();
  EXPECT_EQ(stored_block(at), kGlass);
}

TEST_F(SavingOffTheTickTest, AFailedWriteIsLoggedAndItsChunksComeBackDirtyEvenWhenUnloadedMeanwhile) {
  const BlockPos kept{1, 1, 1};
  const BlockPos unloaded{33, 1, 1};
  hold_writer();
  place(kept, kStone);
  place(unloaded, kGlass);
  saving_tick(40);
  ASSERT_TRUE(slot->unload_chunk("overworld", chunk_of(unloaded)));
  exec("ALTER TABLE chunks RENAME TO chunks_away");
  log::Capture capture;
  release_writer();
  EXPECT_TRUE(logged(capture, "could not save 2 chunks: "));
  EXPECT_EQ(slot->dirty_count(), 2u);
  ASSERT_NE(slot->cached_chunk("overworld", chunk_of(unloaded)), nullptr) << "the handed copy was the only one";
  EXPECT_EQ(slot->cached_chunk("overworld", chunk_of(unloaded))->block_at(unloaded)->material, kGlass);

  exec("ALTER TABLE chunks_away RENAME TO chunks");
  saving_tick(41);
  slot->settle_writes();
  EXPECT_EQ(slot->dirty_count(), 0u);
  EXPECT_EQ(stored_block(kept), kStone);
  EXPECT_EQ(stored_block(unloaded), kGlass);
}

TEST_F(SavingOffTheTickTest, FluidHandedOverIsReadBackUntilItIsWritten) {
  const ChunkPos c{0, 0, 0};
  resident("overworld", c);
  {
    auto fluids = fluid.write().value();
    DomainFluid& d = fluids->domain_fluid("overworld");
    fluid::scan_chunk_fluid(d, c, std::nullopt, slot->find_domain("overworld"));
    fluid::set_fluid_cell(d, {5, 5, 5}, FluidWord::of(1, 27));
  }
  hold_writer();
  saving_tick(40);
  auto read = slot->load_fluid("overworld", c);
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->has_value()) << "the handed layer, not the missing row";
  EXPECT_EQ((*read)->encode(), domain_fluid().layers.at(c).encode());
  EXPECT_TRUE(slot->rows_in_flight("overworld", c));
  EXPECT_FALSE(slot->unload_chunk("overworld", c)) << "kept until its fluid is on disk";
  release_writer();
  EXPECT_FALSE(slot->rows_in_flight("overworld", c));
  auto stored = slot->store().load_fluid("overworld", c);
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ((*stored)->encode(), domain_fluid().layers.at(c).encode());
  EXPECT_TRUE(slot->unload_chunk("overworld", c));
}

TEST_F(SavingOffTheTickTest, TheTimeOfDayAndTheFlushPutEverythingOnDiskBeforeTheyReturn) {
  shared->sky_clock = 0x0102030405060708;
  place({1, 1, 1}, kStone);
  for (int i = 0; i < 40; ++i) place({i * 16, 40, 0}, kGlass);
  saving_tick(40);
  EXPECT_GT(slot->dirty_count(), 0u) << "a tick writes a batch of at most 32 chunks of a domain";
  ASSERT_TRUE(slot->flush().ok());
  EXPECT_FALSE(slot->writer_running());
  EXPECT_EQ(query("SELECT COUNT(*) FROM chunks"), std::vector<std::string>{"41"});
  sqlite::Connection conn = raw();
  EXPECT_EQ(WorldStore::get_meta(conn, handle::kTimeOfDayKey).value(),
            (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(SavingOffTheTickTest, AWriterThatFallsBehindIsHandedNoMoreChunksAndTheyStayDirty) {
  hold_writer();
  const auto nothing = [](WorldStore&) -> StoreResult<void> { return {}; };
  while (slot->writes_in_flight() < world::ServerWorld::kMaxWritesInFlight) slot->write("filler", nothing, {});
  place({1, 1, 1}, kStone);
  saving_tick(40);
  EXPECT_EQ(slot->dirty_count(), 1u);
  EXPECT_TRUE(memory.chunks_left) << "the next tick saves again";
  release_writer();
  saving_tick(41);
  slot->settle_writes();
  EXPECT_EQ(slot->dirty_count(), 0u);
  EXPECT_EQ(stored_block({1, 1, 1}), kStone);
}

// A slice of containers waits for the one before it: a writer that is slow
// is handed one slice at a time, never a queue of them, and the saves go on
// once it caught up.
TEST_F(SavingOffTheTickTest, AContainerSliceWaitsUntilTheOneBeforeItIsWritten) {
  Guarded<ContainerStore> containers{"the container store"};
  parts.containers = &containers;
  const size_t total = 3 * handle::kContainerSlice.records;
  {
    auto store = containers.lock().value();
    for (size_t i = 0; i < total; ++i) ASSERT_TRUE(store->make("box/" + std::to_string(i), 1));
  }
  hold_writer();
  saving_tick(40);
  const size_t left = containers.lock().value()->round_left();
  EXPECT_EQ(left, total - handle::kContainerSlice.records);
  for (uint64_t tick = 41; tick < 45; ++tick) {
    saving_tick(tick);
    EXPECT_EQ(containers.lock().value()->round_left(), left) << "tick " << tick;
    EXPECT_TRUE(memory.mod_state_left);
  }
  release_writer();
  for (uint64_t tick = 45; tick < 60 && memory.mod_state_left; ++tick) {
    saving_tick(tick);
    slot->settle_writes();
  }
  EXPECT_FALSE(memory.mod_state_left);
  EXPECT_EQ(query("SELECT COUNT(*) FROM containers"), std::vector<std::string>{std::to_string(total)});
}

// A round given up while its last write waits (the stop's save does so)
// is not the one that write's outcome ends: the round after it, whose write
// fails, has its names marked again.
TEST_F(SavingOffTheTickTest, TheOutcomeOfAGivenUpRoundLeavesTheNextRoundAlone) {
  Guarded<ContainerStore> containers{"the container store"};
  ASSERT_TRUE(containers.lock().value()->make("a", 1));
  hold_writer();
  EXPECT_FALSE(handle::save_mod_state(*slot, &containers, nullptr, handle::kContainerSlice, handle::kStorageSlice).left);
  ASSERT_TRUE(containers.lock().value()->make("b", 1));
  exec("CREATE TRIGGER no_b BEFORE INSERT ON containers WHEN NEW.name = 'b' BEGIN SELECT RAISE(FAIL, 'no'); END;");
  {
    log::Capture quiet;
    handle::save_all_mod_state(*slot, &containers, nullptr);
    release_writer();
  }
  EXPECT_EQ(query("SELECT name FROM containers"), std::vector<std::string>{"a"});
  auto store = containers.lock().value();
  EXPECT_FALSE(store->in_round());
  EXPECT_EQ(store->take_dirty().changed, (std::vector<std::string>{"a", "b"}));
}

// Another connection holds the write lock: once the writer waits on it the
// saves hand over nothing more, so what piles up meanwhile is the latest
// state in memory, not a queue of writes that each wait out the lock. A stop
// gives the writer until its deadline, then the write it runs and those
// queued behind it fail, are logged, and leave their chunks dirty.
TEST_F(SavingOffTheTickTest, AWriterWaitingOnAnotherConnectionsLockIsHandedNothingMoreAndItsStopHasADeadline) {
  sqlite::Connection other = raw();
  ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE").ok());
  place({1, 1, 1}, kStone);
  saving_tick(40);
  while (!slot->writer_blocked()) std::this_thread::yield();
  const size_t handed = slot->writes_in_flight();
  for (uint64_t tick = 41; tick < 61; ++tick) {
    place({static_cast<int32_t>(tick) * 16, 1, 1}, kGlass);
    saving_tick(tick);
  }
  EXPECT_EQ(slot->writes_in_flight(), handed);
  EXPECT_EQ(slot->dirty_count(), 20u);
  EXPECT_TRUE(memory.chunks_left);

  log::Capture capture;
  EXPECT_FALSE(slot->stop_writer(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  EXPECT_FALSE(slot->writer_running());
  EXPECT_EQ(capture.with_message("gave up waiting for the database; the writes still queued fail unwritten").size(),
            1u);
  EXPECT_TRUE(logged(capture, "could not save 1 chunks: "));
  EXPECT_EQ(slot->dirty_count(), 21u);

  // The lock let go, everything still goes to disk.
  ASSERT_TRUE(other.execute_batch("ROLLBACK").ok());
  ASSERT_TRUE(slot->flush().ok());
  EXPECT_EQ(query("SELECT COUNT(*) FROM chunks"), std::vector<std::string>{"21"});
}

TEST_F(SavingOffTheTickTest, APlayerRecordHandedOverIsReadBackAndAFailedWriteIsReportedAndTriedAgain) {
  std::array<uint8_t, 32> bytes{};
  bytes.fill(0xA7);
  const PlayerUuid player(bytes);
  Inventory left_with;
  Stack stones;
  stones.material = kStone;
  stones.units = 54;
  left_with.views[0].slots[3] = stones;
  exec("ALTER TABLE players RENAME TO players_away");
  hold_writer();
  slot->queue_player(player, left_with);
  with_frame(40, [](TickContext& ctx, TickFrame& frame) { save_chunks(ctx, frame); }, true);
  EXPECT_FALSE(memory.players_queued) << "a handed record needs no more saving ticks";
  auto back = slot->load_player(player, Inventory());
  ASSERT_TRUE(back.ok() && *back);
  EXPECT_EQ((*back)->inventory.views[0].slots[3], stones);

  log::Capture capture;
  gate->release();
  slot->settle_writes();
  EXPECT_TRUE(logged(capture, "could not save an inventory: "));
  EXPECT_EQ(slot->queued_players(), 1u);
  EXPECT_EQ(slot->players_to_hand(), 1u);

  exec("ALTER TABLE players_away RENAME TO players");
  with_frame(41, [](TickContext& ctx, TickFrame& frame) { save_chunks(ctx, frame); }, true);
  slot->settle_writes();
  EXPECT_EQ(slot->queued_players(), 0u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM players"), std::vector<std::string>{"1"});
}

// Identity changes go to the writer: the phase only takes the rows out of the
// registry, the rows land when the writer gets to them, and a failed write
// marks them pending again for the next tick to write as they stand then.
TEST_F(SavingOffTheTickTest, IdentityChangesAreWrittenByTheWriterAndAFailedWriteIsWrittenAgain) {
  std::array<uint8_t, 32> bytes{};
  bytes.fill(0x3C);
  const PlayerUuid named(bytes);
  auto identities = [&](uint64_t tick) {
    with_frame(tick, [](TickContext& ctx, TickFrame& frame) { persist_identities(ctx, frame); });
  };
  auto pending = [&] { return shared->identity_registry.lock().value()->has_pending(); };

  hold_writer();
  ASSERT_TRUE(shared->identity_registry.lock().value()->take_name("Ann", named).ok());
  identities(1);
  EXPECT_FALSE(pending());
  EXPECT_TRUE(query("SELECT server_name FROM player_names").empty()) << "nothing is written while the writer is held";
  release_writer();
  EXPECT_EQ(query("SELECT server_name || '|' || uuid FROM player_names"), std::vector<std::string>{"Ann|" + named.to_hex()});

  exec("CREATE TRIGGER refuse_bea BEFORE INSERT ON player_names WHEN NEW.server_name = 'Bea' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  ASSERT_TRUE(shared->identity_registry.lock().value()->take_name("Bea", named).ok());
  log::Capture capture;
  identities(2);
  slot->settle_writes();
  EXPECT_TRUE(logged(capture, "could not persist identity changes: "));
  EXPECT_TRUE(pending());
  EXPECT_EQ(query("SELECT server_name FROM player_names"), std::vector<std::string>{"Ann"}) << "the failed write changed nothing";

  // Changed again before the retry: the retry writes what the registry holds now.
  exec("DROP TRIGGER refuse_bea;");
  ASSERT_TRUE(shared->identity_registry.lock().value()->take_name("Cid", named).ok());
  identities(3);
  slot->settle_writes();
  EXPECT_FALSE(pending());
  EXPECT_EQ(query("SELECT server_name || '|' || uuid FROM player_names"), std::vector<std::string>{"Cid|" + named.to_hex()});
}

}  // namespace
}  // namespace varnok::tick
