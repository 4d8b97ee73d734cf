/*
 * Builds the answer to a chunk request and keeps the light of the chunks around it current. The
 * chunk is made resident and encoded first, then its stored fluid is brought in, because the light
 * pass reads fluid, and only then is it lit or its existing light attached. The relight functions
 * wrap the world and fluid tables in views for the shared light code and leave the locking to
 * their caller. `load_chunk_state` takes the light and fluid locks itself, in separate stretches,
 * so other threads can get at the stores in between.
 */
#include "server/world/chunk_state.h"
#include "core/pos_text.h"

#include <chrono>
#include <string>

#include "core/light_alone.h"
#include "core/log.h"
#include "core/persist/error_line.h"

namespace varnok::world {
namespace {

constexpr const char* kTarget = "varnok_server::handle";

using Clock = std::chrono::steady_clock;

// The server world's resident chunks as light passes read them.
class ResidentView final : public ResidentChunks {
 public:
  explicit ResidentView(const ServerWorld& world) : world_(world) {}
  const Chunk* cached_chunk(std::string_view domain, ChunkPos pos) const override {
    return world_.cached_chunk(domain, pos);
  }

 private:
  // Borrowed, so a view must not outlive the world; each one here lasts for a single light pass.
  const ServerWorld& world_;
};

// Dark: wholly one non-air material that lets no light through and gives none.
// A domain that has never been lit has no tables yet, so nothing there is dark.
bool is_dark(const Chunk& chunk, const LightStore* light) {
  if (light == nullptr) return false;
  const PaletteSlot* used = nullptr;
  size_t in_use = 0;
  for (const PaletteSlot& slot : chunk.palette()) {
    // Palette entries that no block refers to any more do not count as a second material.
    if (slot.refs == 0) continue;
    if (used == nullptr) used = &slot;
    ++in_use;
  }
  // An empty or wholly unreferenced palette leaves `used` null with a count of 0, and the first
  // test returns before it is read. Two opaque materials together also count as not dark.
  if (in_use != 1 || used->state.kind != BlockKind::Uniform) return false;
  MaterialId m = used->state.material;
  return m != 0 && !light->see_through(m) && light->emission(m) == 0;
}

}  // namespace

// Brings the chunk's stored fluid in unless that was done; a failed read
// leaves it out, so the next stretch tries again.
void load_stored_fluid(ServerWorld& world, DomainFluid& fluid, const std::string& domain, ChunkPos pos) {
  if (fluid.fluid_loaded.count(pos) != 0) return;
  auto layer = world.load_fluid(domain, pos);
  if (!layer.ok()) {
    log::debug(kTarget, "could not load a chunk's fluid: " + store_error_line(layer.error()), {{"pos", plain_text(pos)}});
    return;
  }
  fluid::scan_chunk_fluid(fluid, pos, std::move(layer).value(), world.find_domain(domain));
}

ChangedSet relight_chunk(LightStore& light, const ServerWorld& world, std::string_view domain, ChunkPos pos,
                         const DomainFluid* fluid) {
  ResidentView world_view(world);
  NoFluids dry;
  std::optional<FluidTableView> wet;
  if (fluid != nullptr) wet.emplace(*fluid);
  // The cast gives both branches one base type, so the pass gets a reference to `*wet` or `dry`
  // itself. Both are locals and live until the call returns.
  return light::relight_region(light, domain, world_view, pos, wet ? static_cast<const FluidLightView&>(*wet) : dry);
}

std::optional<ChangedSet> relight_from_alone(LightStore& light, const ServerWorld& world, std::string_view domain,
                                             ChunkPos pos, const DomainFluid* fluid, LightLayer alone) {
  ResidentView world_view(world);
  NoFluids dry;
  std::optional<FluidTableView> wet;
  if (fluid != nullptr) wet.emplace(*fluid);
  return light::relight_with_alone(light, domain, world_view, pos,
                                   wet ? static_cast<const FluidLightView&>(*wet) : dry, std::move(alone));
}

ChangedSet relight_block(LightStore& light, const ServerWorld& world, std::string_view domain, BlockPos pos,
                         const DomainFluid* fluid) {
  ResidentView world_view(world);
  NoFluids dry;
  std::optional<FluidTableView> wet;
  if (fluid != nullptr) wet.emplace(*fluid);
  return light::relight_changes(light, domain, world_view, pos,
                                wet ? static_cast<const FluidLightView&>(*wet) : dry);
}

void broadcast_chunk_light(ChunkWatchers& watchers, std::string_view domain, const LightStore& light,
                           const ChangedSet& changed) {
  const auto& layers = light.layers();
  if (layers.empty()) return;
  for (ChunkPos pos : changed) {
    auto it = layers.find(pos);
    if (it == layers.end()) continue;
    // Encodes the layer as it stands now, so the caller must keep the light store locked until the
    // loop is done.
    watchers.broadcast_to_chunk_watchers(domain, wire::ServerMessage::ChunkLight{pos, it->second.encode()});
  }
}

// The caller must hold neither the light nor the fluid lock, since both are taken here more than
// once. `worked` may bring a blob and a light layer made elsewhere; either may be missing, and
// each is used only after its own fit check.
void load_chunk_state(ServingContext& ctx, ChunkRequest request, std::optional<ChunkLook> look,
                      ChunkServingStats& stats, WorkedOut worked) {
  const std::string domain = request.domain;
  const ChunkPos pos = request.pos;
  std::optional<ChunkPayload> payload;

  const auto t0 = Clock::now();
  auto resident = ctx.world.ensure_chunk(domain, pos, ctx.generator);
  if (!resident.ok()) {
    log::debug(kTarget, "could not load chunk: " + store_error_line(resident.error()), {{"pos", plain_text(pos)}});
    add_duration(stats.gen, elapsed(t0));
  } else {
    const Chunk& chunk = **resident;
    bool dark;
    {
      auto light = must_lock(ctx.light.read(), "lighting lock");
      // Decided before this request lights anything, so the first chunk served in a domain never
      // lit is reported as not dark even when it is solid stone.
      dark = is_dark(chunk, light->find(domain));
    }
    // The simulation thread owns the world, so the resident chunk is encoded
    // in place, once for every version of it that clients ask for.
    auto& blobs = ctx.world.domain_chunks(domain).wire_blobs;
    auto cached = blobs.find(pos);
    // A worker's blob is considered only when no blob is cached for the chunk, and its bytes are
    // moved out only once it fits this store.
    if (cached == blobs.end() && worked.blob && worker_blob_fits(*worked.blob, ctx.world.store())) {
      cached = blobs.emplace(pos, std::move(worked.blob->bytes)).first;
      ++stats.encoded_on_workers;
    }
    // If encoding fails too, nothing is cached and `payload` stays empty, so the asker is told
    // there is no chunk.
    if (cached == blobs.end()) {
      if (auto blob = ctx.world.store().encode_chunk(domain, pos, chunk); blob.ok()) {
        cached = blobs.emplace(pos, std::move(blob).value()).first;
      }
    }
    add_duration(stats.gen, elapsed(t0));
    // The bytes are copied, as the cache keeps its own for the next asker. Fluid, light, tint and
    // fog are filled in further down.
    if (cached != blobs.end()) payload = ChunkPayload{cached->second, {}, std::nullopt, dark, Tint{}, std::nullopt};
  }

  if (payload) {
    const auto tl = Clock::now();
    {
      auto tw = Clock::now();
      // Needs the write lock, so it is done ahead of the light pass, which holds the fluid for
      // reading and could not add a layer.
      auto fluids = must_lock(ctx.fluid.write(), "fluid lock");
      add_duration(stats.locks, elapsed(tw));
      const auto tf = Clock::now();
      load_stored_fluid(ctx.world, fluids->domain_fluid(domain), domain, pos);
      add_duration(stats.fluid_load, elapsed(tf));
    }
    {
      auto tw = Clock::now();
      auto light = must_lock(ctx.light.write(), "lighting lock");
      auto fluids = must_lock(ctx.fluid.read(), "fluid lock");
      add_duration(stats.locks, elapsed(tw));

      const auto tr = Clock::now();
      const DomainFluid* domain_fluid = nullptr;
      if (auto it = fluids->domains().find(domain); it != fluids->domains().end()) domain_fluid = &it->second;
      LightStore& domain_light = light->for_domain(domain);
      if (auto lit = domain_light.layers().find(pos); lit != domain_light.layers().end()) {
        // Lit already: nothing changed for the clients that hold the chunk,
        // so its light goes to the asker alone, with the answer.
        payload->light = lit->second.encode();
        add_duration(stats.relight, elapsed(tr));
      } else {
        ctx.relights.fetch_add(1);
        // The store keeps a running count, so the difference after the pass is this request's
        // share.
        const uint64_t before = domain_light.solid_fast_count();
        std::optional<ChangedSet> from_alone;
        std::optional<LitAlone>& alone = worked.light;
        // The worker's light is used only if it fits the present tables and fluid and no block
        // nearby still waits for its light. An unset `unsettled_near` counts as settled.
        if (alone && lit_alone_fits(*alone, domain_light, domain_fluid, pos) &&
            !(ctx.unsettled_near && ctx.unsettled_near(domain, pos))) {
          // The layer is moved into the call and is spent even when the result is none; the full
          // relight below does not need it.
          from_alone = relight_from_alone(domain_light, ctx.world, domain, pos, domain_fluid, std::move(alone->layer));
          if (from_alone) ++stats.lit_alone;
        }
        const ChangedSet changed =
            from_alone ? std::move(*from_alone) : relight_chunk(domain_light, ctx.world, domain, pos, domain_fluid);
        stats.dark_for_free += domain_light.solid_fast_count() - before;
        add_duration(stats.relight, elapsed(tr));
        const auto tb = Clock::now();
        // `payload->light` stays empty on this path: the fresh light goes out to the chunk's
        // watchers instead. Both locks are still held, so what is encoded is what the pass just
        // wrote.
        broadcast_chunk_light(ctx.watchers, domain, domain_light, changed);
        add_duration(stats.broadcast, elapsed(tb));
      }
    }
    // Counted from `tl`, so this total already contains the lock, fluid, relight and broadcast
    // times added above; summing them would count those twice.
    add_duration(stats.light, elapsed(tl));

    {
      auto fluids = must_lock(ctx.fluid.write(), "fluid lock");
      DomainFluid& domain_fluid = fluids->domain_fluid(domain);
      // Does nothing if the first stretch succeeded; after a failed read it is this request's
      // second and last try.
      load_stored_fluid(ctx.world, domain_fluid, domain, pos);
      // Encoded where it lies: a copy taken out of the lock first would cost
      // a whole layer for every asker.
      auto it = domain_fluid.layers.find(pos);
      // A chunk without a layer still gets an encoded empty one, not an empty byte vector.
      payload->fluid = it != domain_fluid.layers.end() ? it->second.encode() : FluidLayer{}.encode();
    }
  }

  if (look) {
    if (payload) {
      payload->tint = look->tint;
      payload->fog = std::move(look->fog);
    }
  } else {
    const auto tt = Clock::now();
    const uint64_t seed = ctx.world.seed();
    Tint tint = ctx.generator.chunk_tint(domain, seed, pos);
    std::optional<wire::ChunkFog> fog = ctx.generator.chunk_fog(domain, seed, pos);
    add_duration(stats.gen, elapsed(tt));
    if (payload) {
      payload->tint = tint;
      payload->fog = std::move(fog);
    }
  }
  // The failures handled above fall through to here instead of returning, so the asker gets a
  // reply in those cases too, just an empty one.
  answer(request, std::move(payload));
}

}  // namespace varnok::world
