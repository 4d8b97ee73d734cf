// Fluid rows: a chunk's fluid layer in this world's fluid numbering, one row
// per chunk that holds any fluid.
#include <array>
#include <string>

#include "core/persist/store.h"

namespace varnok {
namespace {

// ToWorld serves saving and reads session ids; ToRuntime serves loading and reads ids from a
// stored row.
enum class Direction { ToWorld, ToRuntime };

// Every word through the translation's table for `direction`. A dry word (no
// amount or no id) becomes 0; an id with no counterpart stops the whole layer.
StoreResult<FluidLayer> translate(const FluidTranslation& translation, ChunkPos pos, const FluidLayer& layer,
                                  Direction direction) {
  if (layer.is_dry()) return FluidLayer{};
  const std::array<uint8_t, 16>& table =
      direction == Direction::ToWorld ? translation.to_world : translation.to_runtime;
  // Names the numbering the failing id came from, not the one it was headed for: a save reports a
  // session id, a load a world id.
  const char* side = direction == Direction::ToWorld ? "session" : "world";

  // Starts as all zeros, so the dry words skipped in the loop need no write of their own.
  std::array<FluidWord, kBlocksPerChunk> words{};
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    FluidWord w = layer.at(i);
    uint16_t amount = w.amount();
    uint16_t id = w.fluid();
    if (amount == 0 || id == 0) continue;
    // The range test has to come first, since it keeps the index inside the 16-entry table. An
    // entry of 0 means no counterpart, which works because id 0 was already skipped as dry.
    if (id > kMaxFluidId || table[id] == 0) {
      return StoreError::fluid_id(pos, UnmappedFluid{static_cast<uint8_t>(id), side});
    }
    // An amount above kMaxAmount is cut down to it; smaller amounts pass through unchanged.
    words[i] = FluidWord::of(table[id], amount < FluidWord::kMaxAmount ? amount : FluidWord::kMaxAmount);
  }
  return FluidLayer::from_words(words);
}

}  // namespace

// Translates without touching the database. save_fluid_rows stores its bytes as given, while
// load_fluid reads every row as world ids, so layers meant for that batch need this step first.
StoreResult<FluidLayer> to_world_ids(const WorldStore& store, ChunkPos pos, const FluidLayer& layer) {
  if (!store.fluid_translation()) return StoreError::fluid_ids_not_loaded(pos);
  return translate(*store.fluid_translation(), pos, layer, Direction::ToWorld);
}

StoreResult<std::optional<FluidLayer>> WorldStore::load_fluid(std::string_view domain, ChunkPos pos) {
  if (!fluid_translation_) return StoreError::fluid_ids_not_loaded(pos);
  auto st =
      VARNOK_TRY(connection_.prepare("SELECT data FROM chunk_fluid WHERE domain = ?1 AND x = ?2 AND y = ?3 AND z = ?4"));
  VARNOK_TRY(st.bind_all({domain, pos.x, pos.y, pos.z}));
  // No row is the stored form of a dry chunk, as save_fluid deletes the row of a dry layer.
  // Callers get an empty optional, not an error.
  if (!VARNOK_TRY(st.step())) return std::optional<FluidLayer>{};
  std::vector<uint8_t> data = VARNOK_TRY(st.column_blob(0));
  auto stored = FluidLayer::decode(data);
  if (!stored.ok()) return StoreError::fluid(pos, std::string(domain), std::move(stored).error());
  return std::optional<FluidLayer>(VARNOK_TRY(translate(*fluid_translation_, pos, *stored, Direction::ToRuntime)));
}

StoreResult<void> WorldStore::save_fluid(std::string_view domain, ChunkPos pos, const FluidLayer& layer) {
  // Refused before anything changes, summaries included.
  if (!fluid_translation_) return StoreError::fluid_ids_not_loaded(pos);
  // A summary is derived from the chunk and its fluid; it goes first, so a
  // failure below leaves no stale summary behind.
  VARNOK_TRY(delete_summaries(domain, pos));
  // Deleting a row that does not exist also succeeds, so saving a dry layer twice is fine.
  if (layer.is_dry()) {
    VARNOK_TRY(connection_.execute("DELETE FROM chunk_fluid WHERE domain = ?1 AND x = ?2 AND y = ?3 AND z = ?4",
                                   {domain, pos.x, pos.y, pos.z}));
    return {};
  }
  // An id with no counterpart returns here, before the upsert, so the chunk's stored fluid row
  // stays as it was.
  FluidLayer stored = VARNOK_TRY(translate(*fluid_translation_, pos, layer, Direction::ToWorld));
  std::vector<uint8_t> data = stored.encode();
  VARNOK_TRY(connection_.execute(
      "INSERT INTO chunk_fluid (domain, x, y, z, data) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(domain, x, y, z) DO UPDATE SET data = excluded.data",
      {domain, pos.x, pos.y, pos.z, sqlite::Blob{data}}));
  return {};
}

// Writes the whole batch in one transaction: an error on any row returns before the commit. No
// translation happens here, and the fluid ids need not be loaded.
StoreResult<uint64_t> WorldStore::save_fluid_rows(std::string_view domain, std::span<const FluidRow> rows) {
  auto tx = VARNOK_TRY(connection_.begin());
  uint64_t gone = 0;
  for (const FluidRow& row : rows) {
    int64_t deleted = VARNOK_TRY(
        connection_.execute("DELETE FROM chunk_summaries WHERE domain = ?1 AND x = ?2 AND y = ?3 AND z = ?4",
                            {domain, row.pos.x, row.pos.y, row.pos.z}));
    // A negative count is taken as 0, since the cast to unsigned would turn it into a huge number.
    gone += static_cast<uint64_t>(deleted > 0 ? deleted : 0);
    // A row without data stands for a chunk that is now dry, and its stored fluid is removed.
    if (row.data) {
      VARNOK_TRY(connection_.execute(
          "INSERT INTO chunk_fluid (domain, x, y, z, data) VALUES (?1, ?2, ?3, ?4, ?5)\n"
          "                 ON CONFLICT(domain, x, y, z) DO UPDATE SET data = excluded.data",
          {domain, row.pos.x, row.pos.y, row.pos.z, sqlite::Blob{*row.data}}));
    } else {
      VARNOK_TRY(connection_.execute("DELETE FROM chunk_fluid WHERE domain = ?1 AND x = ?2 AND y = ?3 AND z = ?4",
                                     {domain, row.pos.x, row.pos.y, row.pos.z}));
    }
  }
  VARNOK_TRY(tx.commit());
  // Adjusted only after the commit, so a failed batch leaves the counter alone. It stops at 0:
  // with 5 counted and 7 deleted, the subtraction would wrap.
  summary_rows_ = gone < summary_rows_ ? summary_rows_ - gone : 0;
  // The number of rows handed in, not of summaries deleted.
  return static_cast<uint64_t>(rows.size());
}

// Has to succeed before load_fluid, save_fluid or to_world_ids will do any work. It may add
// placeholder fluids to `fluids`, and on failure the translation held so far is kept.
StoreResult<void> WorldStore::load_fluid_ids(Fluids& fluids) {
  auto translation = reconcile_fluid_ids(fluid_map_, connection_, fluids);
  if (!translation.ok()) return StoreError::fluid_ids(std::move(translation).error());
  fluid_translation_ = std::move(translation).value();
  return {};
}

}  // namespace varnok
