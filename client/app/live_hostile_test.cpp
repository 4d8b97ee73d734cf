// What a server can make the client keep and write, kind by kind, through the real session
// and App: each stream at its largest and then again and again. The session's total counts
// what is kept where it is allocated and never lets it past its limit, every frame keeps to
// its time as the App's clock measures it, and the log says each refusal once, not once a
// message.
#include "client/app/testing/live_session.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/chunk_blob.h"
#include "core/log.h"

namespace varnok::client {
namespace {

using namespace std::chrono_literals;
using S = wire::ServerMessage;
using testing::LiveSession;

// Eight MiB, 8,388,608 bytes. It is the default for a case's limit and also the yardstick for the
// growth floors written as kLimit / 2, so changing it moves both.
constexpr uint64_t kLimit = uint64_t{8} << 20;
// The view the client asks for in these tests, and the box a server granting far more
// would fill: every position of it is sent.
constexpr ViewDistance kAsked{4, 2};
// These are half-extents. granted_box() adds a margin of two on every side, so x and z run from
// -10 to 10 and y from -6 to 6.
constexpr int32_t kBoxHorizontal = 8, kBoxVertical = 4;

// Returns 21 * 13 * 21 = 5733 distinct positions, x outermost and z fastest. The edits case
// indexes into this list and depends on its length having no factor in common with its stride.
std::vector<ChunkPos> granted_box() {
  std::vector<ChunkPos> out;
  for (int32_t x = -kBoxHorizontal - 2; x <= kBoxHorizontal + 2; ++x) {
    for (int32_t y = -kBoxVertical - 2; y <= kBoxVertical + 2; ++y) {
      for (int32_t z = -kBoxHorizontal - 2; z <= kBoxHorizontal + 2; ++z) out.push_back({x, y, z});
    }
  }
  return out;
}

// Two runs: the smallest payload that decodes to a full layer of values.
std::vector<uint8_t> two_runs(uint16_t first, uint16_t second) {
  // Each run is a count followed by a value, both low byte first: 0x00, 0x08 is 2048, and two such
  // runs cover the 4096 blocks of a 16 by 16 by 16 chunk. A first value of 0x1000 goes out as
  // 0x00, 0x10. Counts that did not add up to 4096 would no longer describe a full layer.
  return {1, 0x00, 0x08, static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8),
          0x00, 0x08, static_cast<uint8_t>(second), static_cast<uint8_t>(second >> 8)};
}

// The chunk holds one material throughout, so it starts out as small as a chunk can be and the
// edits applied later are what makes it grow. The position goes both into the chunk and into the
// message, and the two must agree.
S held_chunk(ChunkPos pos) {
  const Chunk chunk = Chunk::uniform(pos, 1);
  return S{S::ChunkData{pos, chunk::encode_blob(chunk, MaterialTranslation::identity()).value(), {}, {}}};
}

// A chunk of a thousand materials, sent at every position of the view the client asked for.
std::vector<S> many_material_chunks() {
  // Starts from material 1 everywhere, then gives 1024 blocks a material of their own, 2 to 1025.
  // The index fills 16 by 16 layers: i = 300 lands at (12, 2, 1) with material 302, and the last,
  // i = 1023, at (15, 15, 3). The blocks beyond those four layers keep material 1.
  Chunk chunk = Chunk::uniform({0, 0, 0}, 1);
  for (int32_t i = 0; i < 1024; ++i) {
    chunk.set_block({i % 16, i / 16 % 16, i / 256}, BlockState::uniform(static_cast<MaterialId>(2 + i)));
  }
  // Encoded once, from a chunk at the origin, and copied into every message. The position that
  // varies is the one in the message.
  const std::vector<uint8_t> blob = chunk::encode_blob(chunk, MaterialTranslation::identity()).value();
  std::vector<S> m;
  // 9 * 5 * 9 = 405 chunks, all inside the view asked for, so what turns some of them away is the
  // total and not their distance.
  for (int32_t x = -kAsked.horizontal; x <= kAsked.horizontal; ++x) {
    for (int32_t y = -kAsked.vertical; y <= kAsked.vertical; ++y) {
      for (int32_t z = -kAsked.horizontal; z <= kAsked.horizontal; ++z) m.push_back(S{S::ChunkData{{x, y, z}, blob, {}, {}}});
    }
  }
  return m;
}

// One stream and what is expected of it. The cases are written as positional initialisers, so the
// order of the fields matters: a new one belongs at the end with a default, and a case that sets
// `charges` has to spell out `limit` before it.
struct Case {
  // Also the source of the test's name, from which everything but letters and digits is dropped.
  // Names must still differ after that.
  const char* name;
  // Said once before the rounds.
  std::vector<S> setup;
  // One round of the stream.
  std::function<std::vector<S>()> round;
  // What the meter must have grown by, at least, after the first round.
  uint64_t grows;
  // Log lines containing this, over every round: one.
  const char* told_once;
  // Handed to the session as its whole allowance. Three cases lower it, to 4 MiB for entities,
  // 1.25 MiB for badges and 1 MiB for edits; their expected refusals depend on the stream
  // outgrowing that smaller figure.
  uint64_t limit = kLimit;
  // Whether what the stream keeps is charged by hand besides what the meter counts: only what
  // drawing an open dialog takes, which the frame allocates outside the session's account.
  bool charges = false;
};

// `n` messages of the stream, each made from its index.
std::vector<S> repeated(int n, const std::function<S(int)>& make) {
  std::vector<S> out;
  out.reserve(static_cast<std::size_t>(n));
  // Called in index order, once per message, so makers that draw ids from a static counter hand
  // out consecutive ones.
  for (int i = 0; i < n; ++i) out.push_back(make(i));
  return out;
}

// The detail is far too long for a string's inline buffer, so every stack kept costs an allocation
// of its own besides its 27 cells.
wire::WireStack long_stack(uint16_t material) {
  wire::WireStack stack{.material = material, .units = 1, .detail = std::string(256, 'd'), .cells = {}};
  stack.cells.assign(27, material);
  return stack;
}

// Every server message kind that carries what the client keeps or acts on, at its largest
// accepted size and count, each round again. Not here: the hello, the welcome and the reserved
// sequenced bytes (the session acts on none of them), a challenge (answered, nothing kept), a
// rejection (it ends the session) and the kinds of the cases above.
void more_cases(std::vector<Case>& out) {
  // A round sends 2000 * 511 = 1,022,000 characters, but the floor is only 64 KiB, about 128
  // lines. A client that keeps just the latest lines therefore still meets it. The letter follows
  // the index, so neighbouring lines differ.
  out.push_back({"chat lines at their longest", {},
                 [] {
                   return repeated(2000, [](int i) {
                     return S{S::Chat{std::nullopt, std::string(511, static_cast<char>('a' + i % 26)), ""}};
                   });
                 },
                 uint64_t{64} << 10, nullptr});
  out.push_back({"entities spawned under new ids with names, models and stacks", {},
                 [] {
                   // Static so that ids carry on from one round to the next: the first round
                   // spawns 1 to 4096, the second 4097 to 8192. Restarting at 1 would resend known
                   // entities instead of adding new ones.
                   static uint64_t next = 1;
                   return repeated(8, [](int) {
                     S::EntitySpawn spawn;
                     for (int k = 0; k < 512; ++k) {
                       wire::EntitySnapshot e;
                       e.id = next++;
                       // Spreads the entities over a 16 by 16 grid at one height. The divisions
                       // are on integers before the cast: k = 300 gives (12, 8, 2). From k = 256
                       // on the spots repeat, so two entities of a message share each one.
                       e.offset = {static_cast<float>(k % 16), 8, static_cast<float>(k / 16 % 16)};
                       e.model = std::string(128, 'm');
                       e.nametag = std::string(32, 'n');
                       e.main_hand = long_stack(2);
                       spawn.entities.push_back(std::move(e));
                     }
                     return S{std::move(spawn)};
                   });
                 },
                 uint64_t{2} << 20, "more entities than the client holds", uint64_t{4} << 20});
  out.push_back({"entity states, despawns and arms of entities never spawned", {},
                 [] {
                   // Eight batches of 4096 consecutive ids, 1,000,000 to 1,032,767. This case
                   // sends no spawn, so none of them names an entity the client has. The ids are
                   // the same in both rounds.
                   std::vector<S> m;
                   for (int i = 0; i < 8; ++i) {
                     S::EntityState states{static_cast<uint64_t>(i), {}};
                     S::EntityDespawn gone;
                     S::EntityArmed armed;
                     for (uint64_t k = 0; k < 4096; ++k) {
                       const uint64_t id = 1'000'000 + static_cast<uint64_t>(i) * 4096 + k;
                       decltype(S::EntityState::states)::value_type e;
                       e.id = id;
                       states.states.push_back(e);
                       // Shifted by seven, so the last seven despawns of a batch name ids that the
                       // states beside them do not mention.
                       gone.ids.push_back(id + 7);
                       // Only the first 512 ids of a batch are armed, since each entry carries two
                       // long stacks where a state carries none.
                       if (k < 512) armed.entities.push_back(wire::ArmedEntity{id, long_stack(3), long_stack(4)});
                     }
                     m.push_back(S{std::move(states)});
                     m.push_back(S{std::move(gone)});
                     m.push_back(S{std::move(armed)});
                   }
                   return m;
                 },
                 0, nullptr});
  out.push_back({"badges over entities never spawned, under ever new ids", {},
                 [] {
                   // The ids run on across rounds, 1 to 8192 and then 8193 to 16384, so the second
                   // round asks for new badges as well and must not log the refusal again.
                   static uint64_t next = 1;
                   return repeated(8192, [](int) {
                     return S{S::ShowOver{next++, {}, 16, 30, 4, {255, 255, 255, 255}}};
                   });
                 },
                 uint64_t{512} << 10, "more badges than the client holds", uint64_t{5} << 18});
  out.push_back({"HUD values of ever new mods", {},
                 [] {
                   // Carries on across rounds, mod0 to mod999 and then mod1000 to mod1999. With a
                   // fixed set of names the second round would only overwrite the values of the
                   // first.
                   static int next = 0;
                   return repeated(1000, [](int) {
                     S::HudValues values{"m:mod" + std::to_string(next++), {}};
                     for (int k = 0; k < 32; ++k) {
                       values.values.push_back(
                           wire::HudEntry{"k" + std::to_string(k), wire::HudValue{wire::HudValue::Text{std::string(64, 'v')}}});
                     }
                     return S{std::move(values)};
                   });
                 },
                 uint64_t{256} << 10, nullptr});
  out.push_back({"hover lines at their longest, for as many materials as a table names", {},
                 [] {
                   // One message holds 256 * 256 = 65,536 characters, which is exactly the 64 KiB
                   // floor. All 500 name the same materials, 1 to 256, so a client that replaces
                   // lines by material ends up with one message's worth.
                   return repeated(500, [](int) {
                     S::HoverLines lines;
                     const std::string text(256, 'h');
                     for (int k = 0; k < 256; ++k) {
                       lines.lines.push_back(wire::HoverLine{static_cast<MaterialId>(k + 1), text});
                     }
                     return S{std::move(lines)};
                   });
                 },
                 uint64_t{64} << 10, nullptr});
  out.push_back({"sounds and loops the client does not know", {},
                 [] {
                   // The loops that are stopped, m:other0 and so on, are not among those started,
                   // so the stops have nothing to find. With a floor of 0 the case checks the
                   // limit, the frame time and the log, not growth.
                   std::vector<S> m;
                   for (int i = 0; i < 1000; ++i) {
                     m.push_back(S{S::PlaySound{"m:s" + std::to_string(i), {8, 8, 8}, 16, 1, std::nullopt}});
                     m.push_back(S{S::PlayLoop{"m:loop" + std::to_string(i), "m:s" + std::to_string(i), {8, 8, 8}, 16, 1, false, 20}});
                     m.push_back(S{S::StopLoop{"m:other" + std::to_string(i), 20}});
                   }
                   return m;
                 },
                 0, nullptr});
  out.push_back({"sound, binding, tool, fluid and setting tables, resent", {},
                 [] {
                   // The five tables have the same contents in every pass, so a table that
                   // replaces its predecessor leaves one copy however often it is resent. Every
                   // binding points at m:s1, which the sound table does contain.
                   std::vector<S> m;
                   for (int round = 0; round < 4; ++round) {
                     S::SoundTable sounds;
                     for (int k = 0; k < 1024; ++k) sounds.sounds.push_back(wire::SoundEntry{"m:s" + std::to_string(k), "m", std::nullopt, 1, 0});
                     S::SoundBindings bindings;
                     for (int k = 0; k < 4096; ++k) bindings.bindings.push_back(wire::SoundBinding{"m:c" + std::to_string(k), "m:s1", "m"});
                     S::ToolTable tools;
                     for (int k = 0; k < 1024; ++k) tools.tools.push_back(wire::ToolEntry{"m:t" + std::to_string(k), std::string(100, 't'), "m", k == 0});
                     S::FluidTable fluids;
                     // Starts at 1 and stops at 255 because the id is cast to a byte: 256 would
                     // wrap to 0.
                     for (int k = 1; k < 256; ++k) {
                       fluids.fluids.push_back(wire::FluidEntry{static_cast<uint8_t>(k), "m:f" + std::to_string(k), 1, {}, 0.5f});
                     }
                     S::ModSettings settings;
                     for (int k = 0; k < 64; ++k) {
                       wire::ModSettingEntry e;
                       e.mod = "m";
                       e.id = "m:set" + std::to_string(k);
                       e.name = std::string(32, 'n');
                       e.description = std::string(512, 'd');
                       e.kind = wire::kSettingChoice;
                       // The options are the bulk of a setting: 64 * 32 = 2048 characters, against
                       // 512 for the description.
                       e.options.assign(64, std::string(32, 'o'));
                       settings.settings.push_back(std::move(e));
                     }
                     m.push_back(S{std::move(sounds)});
                     m.push_back(S{std::move(bindings)});
                     m.push_back(S{std::move(tools)});
                     m.push_back(S{std::move(fluids)});
                     m.push_back(S{std::move(settings)});
                   }
                   return m;
                 },
                 uint64_t{256} << 10, nullptr});
  out.push_back({"font, picture, model and HUD script tables naming files never sent", {},
                 [] {
                   // Raised on every call, so the second round names other files than the first
                   // and nothing remembered about the first set answers for it.
                   static uint8_t salt = 0;
                   ++salt;
                   std::vector<S> m;
                   for (int round = 0; round < 2; ++round) {
                     // Makes a distinct hash out of the salt, the pass and k, whose two bytes go
                     // low first: 1000 becomes 0xE8, 0x03. The tables start at 0, 1000, 2000, 3000
                     // and 4000 and each stays well under 1000 entries, so no two entries of a
                     // pass share a file.
                     const auto file = [&](int k) {
                       wire::Bytes32 b{};
                       b[0] = salt;
                       b[1] = static_cast<uint8_t>(round);
                       b[2] = static_cast<uint8_t>(k);
                       b[3] = static_cast<uint8_t>(k >> 8);
                       return b;
                     };
                     S::FontTable fonts;
                     for (int k = 0; k < 8; ++k) fonts.fonts.push_back(wire::AssetEntry{"m:font" + std::to_string(k), "m", file(k)});
                     S::PictureTable pictures;
                     for (int k = 0; k < 512; ++k) pictures.pictures.push_back(wire::AssetEntry{"m:p" + std::to_string(k), "m", file(1000 + k)});
                     S::ModelTable models;
                     for (int k = 0; k < 64; ++k) models.models.push_back(wire::ModelEntry{"m:model" + std::to_string(k), "m", file(2000 + k), 1, file(3000 + k)});
                     S::HudScripts scripts;
                     for (int k = 0; k < 32; ++k) scripts.scripts.push_back(wire::HudScriptEntry{"m" + std::to_string(k), file(4000 + k), 540});
                     m.push_back(S{std::move(fonts)});
                     m.push_back(S{std::move(pictures)});
                     m.push_back(S{std::move(models)});
                     m.push_back(S{std::move(scripts)});
                   }
                   return m;
                 },
                 0, nullptr});
  out.push_back({"content slices the client did not ask for", {},
                 [] {
                   // 32 slices of 262,144 bytes come to 8 MiB, the whole limit of this case, so a
                   // client that kept unrequested slices would run into it. Both rounds together
                   // must produce a single log line.
                   return repeated(32, [](int i) {
                     wire::Bytes32 hash{};
                     hash[0] = static_cast<uint8_t>(i);
                     return S{S::ContentChunk{hash, 0, 262144, std::vector<uint8_t>(262144, 7)}};
                   });
                 },
                 0, "did not ask for"});
  out.push_back({"a material table at its largest, resent", {},
                 [] {
                   // The table goes out three times a round with the same 4000 entries. The floor
                   // is 0, as a resent table may simply take the place of the one before.
                   return repeated(3, [](int) {
                     S::MaterialTable table;
                     for (uint16_t k = 1; k <= 4000; ++k) {
                       wire::MaterialEntry e;
                       e.material = k;
                       e.id = "m:block" + std::to_string(k);
                       e.name = std::string(100, 'b');
                       e.placeable = true;
                       table.materials.push_back(std::move(e));
                     }
                     return S{std::move(table)};
                   });
                 },
                 0, nullptr});
  out.push_back({"dialogs of new forms, updated and closed", {},
                 [] {
                   // Static, so the second round opens 300 forms the first did not use. Of each
                   // 300 only those with an even i are closed, which leaves 150 open. The extra
                   // close names a form that was not shown.
                   static int next = 0;
                   std::vector<S> m;
                   for (int i = 0; i < 300; ++i) {
                     const std::string form = "m:f" + std::to_string(next++);
                     std::vector<wire::WidgetNode> tree(1);
                     m.push_back(S{S::ShowDialog{form, tree, false}});
                     m.push_back(S{S::UpdateDialog{form, tree, true}});
                     if (i % 2 == 0) m.push_back(S{S::CloseDialog{form}});
                     m.push_back(S{S::CloseDialog{"m:never" + std::to_string(i)}});
                   }
                   // The limit is spelled out only to reach the last field, which turns off the
                   // check that nothing was charged by hand.
                   return m;
                 },
                 0, nullptr, kLimit, true});
  out.push_back({"the sky, the weather and effects again and again", {},
                 [] {
                   // 400 passes of ten messages. Each kind describes a single current state or a
                   // passing effect, so the case has no floor.
                   std::vector<S> m;
                   for (int i = 0; i < 400; ++i) {
                     m.push_back(S{S::Sky{24000, {}, {i, 0, -i}, {0.1f, 0.1f, 0.1f}}});
                     // The cast comes before the division, so the time moves in steps of a
                     // hundredth and stays below 1: i = 250 gives 0.5.
                     m.push_back(S{S::TimeOfDay{static_cast<float>(i % 100) / 100}});
                     m.push_back(S{S::SkyModifier{std::nullopt}});
                     m.push_back(S{S::Flash{4, {2, 2, 2}, 100, 400}});
                     m.push_back(S{S::Precipitation{std::nullopt}});
                     m.push_back(S{S::CloudDeck{std::nullopt}});
                     m.push_back(S{S::Clouds{wire::CloudState{1, 1, std::nullopt, 2400, 1, 1, 1}}});
                     wire::CloudGrid grid{static_cast<float>(i), 0, 64, 16, std::vector<uint8_t>(256, 200),
                                          std::vector<uint8_t>(256, 100), {}, {}, std::vector<uint8_t>(256, 50)};
                     m.push_back(S{S::CloudMap{std::move(grid)}});
                     m.push_back(S{S::Rainbow{wire::RainbowState{1, 2400}}});
                     m.push_back(S{S::Lightning{wire::LightningBolt{{0, 0, 0}, {4000, 0, 0}, static_cast<uint64_t>(i), {2, 2, 2}, 8, 8, 200}}});
                   }
                   return m;
                 },
                 0, nullptr});
  out.push_back({"particle bursts at their largest", {},
                 [] {
                   // Asks for 200 * 64 * 256 = 3,276,800 particles a round. The floor of 16 KiB
                   // only requires that some are kept.
                   return repeated(200, [](int) {
                     S::ParticleBursts bursts;
                     for (int k = 0; k < 64; ++k) {
                       wire::ParticleBurst b;
                       b.position = {8, 8, 8};
                       b.count = 256;
                       b.colour = {255, 255, 255, 255};
                       b.size = 4;
                       b.lifetime = 30;
                       b.spread = 64;
                       b.area = {16, 16, 16};
                       bursts.bursts.push_back(b);
                     }
                     return S{std::move(bursts)};
                   });
                 },
                 uint64_t{16} << 10, nullptr});
  out.push_back({"the player's own state, abilities, view and slot again and again", {},
                 [] {
                   std::vector<S> m;
                   for (int i = 0; i < 1000; ++i) {
                     S::PlayerState state;
                     // Starts again from 0 in the second round, so that round's states carry
                     // sequences already seen.
                     state.sequence = static_cast<uint64_t>(i);
                     state.offset = {8, 8, 8};
                     m.push_back(S{std::move(state)});
                     m.push_back(S{S::DigProgress{{i, 0, 0}, 0.5f}});
                     m.push_back(S{S::PlayerAbilities{true, 4, true, true, 0.5f}});
                     m.push_back(S{S::Facing{0.25f, 0.1f}});
                     m.push_back(S{S::SelectSlot{static_cast<uint16_t>(i % 9)}});
                   }
                   S::Inventory inventory;
                   for (int k = 0; k < 1000; ++k) inventory.stacks.push_back(long_stack(static_cast<uint16_t>(k + 1)));
                   // Each message copies the same inventory. Its details alone are 1000 * 256 =
                   // 256,000 characters, slightly under the 262,144 byte floor; the cells and the
                   // stacks themselves make up the rest. Fifty copies kept side by side would
                   // exceed the limit.
                   for (int i = 0; i < 50; ++i) m.push_back(S{inventory});
                   return m;
                 },
                 uint64_t{256} << 10, nullptr});
  out.push_back({"joins again and again", {},
                 [] {
                   // Only the seed differs from one join to the next. What a join resets is not
                   // asserted, just that repeating it costs no memory, time or log lines beyond
                   // the bounds.
                   return repeated(200, [](int i) {
                     S::Joined joined;
                     joined.seed = static_cast<uint64_t>(i);
                     return S{std::move(joined)};
                   });
                 },
                 0, nullptr});
  out.push_back({"far tiles and unloads at every position of a large grant", {S{S::GrantedViewDistance{32, 16}}},
                 [] {
                   std::vector<S> m;
                   // The first 256 of the 4096 samples are material 1 and the rest 0, so unlike
                   // the tile of the finest far terrain case this one is not uniform.
                   std::vector<MaterialId> samples(4096, 0);
                   for (int i = 0; i < 256; ++i) samples[static_cast<std::size_t>(i)] = 1;
                   const std::vector<uint8_t> tile = ChunkSummary::from_samples(1, std::move(samples)).value().encode().value();
                   for (ChunkPos p : granted_box()) {
                     m.push_back(S{S::ChunkSummary{p, tile}});
                     // Shifted to x = 90 to 110, outside the box of -10 to 10, so an unload does
                     // not take away a tile sent here.
                     m.push_back(S{S::ChunkUnload{{p.x + 100, p.y, p.z}}});
                   }
                   return m;
                 },
                 0, nullptr});
}

// Called again for the count, for every test and for every test name, and tests find their case by
// index, so each call must return the same list in the same order. Building the list does not run
// the `round` functions, so their static counters move only when a stream is really sent.
std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"light at every position of a large grant", {S{S::GrantedViewDistance{32, 16}}},
                 [] {
                   // A light payload is nine bytes on the wire but stands for 4096 values of two
                   // bytes, 8 KiB. Spread over 5733 positions that is about 45 MiB, far beyond the
                   // limit, so what counts is the decoded size and not the bytes received.
                   std::vector<S> m;
                   for (ChunkPos p : granted_box()) m.push_back(S{S::ChunkLight{p, two_runs(0x1000, 0xF000)}});
                   return m;
                 },
                 kLimit / 2, "more light and fluid than the client holds"});
  out.push_back({"fluid at every position of a large grant", {S{S::GrantedViewDistance{32, 16}}},
                 [] {
                   std::vector<S> m;
                   for (ChunkPos p : granted_box()) {
                     // Two different words, so the layer cannot be reduced to a single value.
                     m.push_back(S{S::ChunkFluid{p, two_runs(FluidWord::of(1, 5).bits, FluidWord::of(2, 27).bits)}});
                   }
                   return m;
                 },
                 kLimit / 2, "more light and fluid than the client holds"});
  out.push_back({"chunks of a thousand materials everywhere in the view", {}, many_material_chunks, kLimit / 2,
                 "more chunks than the client holds"});
  out.push_back({"the finest far terrain at every position of a large grant", {S{S::GrantedViewDistance{32, 16}}},
                 [] {
                   // Encoded once before the loop; only the position changes from message to
                   // message.
                   const std::vector<uint8_t> fine =
                       ChunkSummary::from_samples(1, std::vector<MaterialId>(4096, 1)).value().encode().value();
                   std::vector<S> m;
                   for (ChunkPos p : granted_box()) m.push_back(S{S::ChunkSummary{p, fine}});
                   return m;
                 },
                 kLimit / 2, "more far terrain than the client holds"});
  // The setup fills the box with uniform chunks before the baseline is read, so the rounds measure
  // what the edits do to them.
  std::vector<S> every_chunk;
  for (ChunkPos p : granted_box()) every_chunk.push_back(held_chunk(p));
  out.push_back({"edits growing the held chunks", std::move(every_chunk),
                 [] {
                   // Each edit a cell of a new material in one of the held chunks, which come
                   // back to be grown again when dropped.
                   std::vector<S> m;
                   const std::vector<ChunkPos> box = granted_box();
                   for (uint32_t i = 0; i < 16384; ++i) {
                     // 7919 is prime and does not divide 5733, so the stride visits every chunk
                     // once before returning to any: indices 0, 2186, 4372, 825 and so on. 16384
                     // edits give each chunk two or three.
                     const ChunkPos c = box[i * 7919 % box.size()];
                     // A chunk is 48 cells a side. The chunk's corner plus an offset of 0 to 47
                     // stays inside that chunk, also at negative positions. For i = 5000 the
                     // offset is (8, 8, 2).
                     const CellPos at{c.x * 48 + static_cast<int32_t>(i % 48), c.y * 48 + static_cast<int32_t>(i / 48 % 48),
                                      c.z * 48 + static_cast<int32_t>(i / 2304 % 48)};
                     // Materials 2 to 8001, avoiding the 1 the chunks are made of. Edits that meet
                     // in one chunk are 5733 or 11,466 apart, which is not a multiple of 8000, so
                     // each brings that chunk another material.
                     m.push_back(S{S::BlockChanged{{wire::BlockChange::Cell{at, static_cast<MaterialId>(2 + i % 8000)}},
                                                   std::nullopt}});
                   }
                   return m;
                 },
                 0, "edits grew the world past", uint64_t{1} << 20});
  out.push_back({"inventory views of a thousand slots with long details", {},
                 [] {
                   std::vector<S> m;
                   wire::WireStack stack;
                   stack.material = 1;
                   stack.units = 1;
                   stack.detail = std::string(256, 'd');
                   // 64 views of 1024 slots with 256 characters each make 16 MiB of detail alone,
                   // twice the limit, so some views have to be refused.
                   for (int v = 0; v < 64; ++v) {
                     m.push_back(S{S::ViewSlots{"m:v" + std::to_string(v),
                                                std::vector<std::optional<wire::WireStack>>(1024, stack), std::nullopt}});
                   }
                   return m;
                 },
                 kLimit / 2, "inventory view refused"});
  out.push_back({"an action table of key conflicts, resent", {},
                 [] {
                   std::vector<S> m;
                   for (int round = 0; round < 20; ++round) {
                     S::ActionTable table;
                     for (int i = 0; i < 200; ++i) {
                       // The odd actions, 100 of the 200, all want KeyF. Conflicts reported afresh
                       // for each of the 20 tables would quickly break the bound on log lines.
                       table.actions.push_back({"m:a" + std::to_string(i), "an action", "m", i % 2 ? "KeyF" : "NoKey"});
                     }
                     m.push_back(S{std::move(table)});
                   }
                   return m;
                 },
                 0, nullptr});
  out.push_back({"grants again and again", {},
                 [] {
                   std::vector<S> m;
                   // The grant is well above the view of 4 by 2 the test asks for, so each one is
                   // capped, yet only one line may say so.
                   for (int i = 0; i < 1000; ++i) m.push_back(S{S::GrantedViewDistance{32, 16}});
                   return m;
                 },
                 0, "capped the view distance"});
  out.push_back({"domain changes again and again", {},
                 [] {
                   std::vector<S> m;
                   for (int i = 0; i < 1000; ++i) m.push_back(S{S::DomainChanged{"m:cave"}});
                   return m;
                 },
                 0, "moved to another domain"});
  more_cases(out);
  return out;
}

// Counts events, not occurrences: a message that contains the text twice still counts once.
std::size_t lines_containing(const log::Capture& capture, std::string_view part) {
  std::size_t n = 0;
  for (const log::Event& e : capture.events()) n += e.message.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// The parameter is an index into cases(), so a test builds its own case and can move the setup out
// of it.
class LiveSessionHostile : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LiveSessionHostile, TheStreamIsMeteredHeldToTheTotalAndToldOnce) {
  constexpr int kRounds = 2;
  // Declared outside the inner block so that it outlives the session and can be read once
  // everything the session owned has been destroyed.
  std::shared_ptr<net::ContentTotal> total;
  {
    Case c = std::move(cases()[GetParam()]);
    SCOPED_TRACE(c.name);
    LiveSession s({}, script::HudConfig{}, c.limit);
    total = s.total;
    // Must be set before the setup is sent, because a grant in the setup is capped against it.
    s.app->requested_view = kAsked;
    s.say(std::move(c.setup));
    ASSERT_TRUE(s.settle());
    const uint64_t before = s.total->held();
    const uint64_t charged = s.total->charged();
    // Starts after the setup has settled, so lines the setup causes, such as the capping of its
    // grant, are not counted against the stream.
    log::Capture capture;
    // Each reading of the App's clock takes a little time: the frame's budgets run out as
    // they would on a slow machine, and what a frame took is what its clock moved.
    *s.step = 50us;
    App::Clock::duration slowest{};
    std::size_t lines_after_first = 0;
    for (int round = 0; round < kRounds; ++round) {
      s.say(c.round());
      // Marks the end of this round's messages. Frames run until the session reaches the mark,
      // which tells that the whole round has been taken in and not merely queued.
      const double mark = s.mark_end();
      ASSERT_TRUE(s.await([&] {
        // Reads the stored time directly instead of asking the clock, which would move it and add
        // to the frame's measured length.
        const App::Clock::time_point start = *s.now;
        s.frame();
        slowest = std::max(slowest, *s.now - start);
        // Events waiting in the channel are held beside the total's limit, by a share of their own.
        EXPECT_LE(s.total->held(), s.total->limit() + net::kEventBytes);
        return s.reached(mark);
      }));
      EXPECT_LE(s.total->held(), s.total->limit()) << "with nothing waiting, the total holds";
      if (round == 0) {
        lines_after_first = capture.events().size();
        // A stream that keeps nothing new may also make the world let go of some.
        if (c.grows > 0) {
          // Compared with the level after the setup, and only in the first round, since the second
          // may find the client already full.
          EXPECT_GE(s.total->held(), before + c.grows) << "the meter sees what the stream keeps";
        }
        if (!c.charges) {
          EXPECT_EQ(s.total->charged(), charged) << "nothing is charged by hand";
        }
      }
    }
    EXPECT_LE(s.total->held(), s.total->limit());
    // Without a grant the fallback is the view asked for, and the check holds trivially.
    EXPECT_LE(s.app->granted_view.value_or(kAsked).horizontal, kAsked.horizontal);
    // At 50 microseconds a reading, 50 ms is a thousand readings of the clock in one frame.
    EXPECT_LT(slowest, App::Clock::duration(50ms));
    EXPECT_LE(capture.events().size(), lines_after_first + 2) << "the rounds after the first add no lines";
    EXPECT_LE(lines_after_first, 210u);
    if (c.told_once != nullptr) {
      // Exactly one over both rounds: a refusal that goes unreported fails as well as one that is
      // repeated.
      EXPECT_EQ(lines_containing(capture, c.told_once), 1u);
    }
  }
  // By now the session, the capture and the case are gone, so anything still counted here was
  // leaked or not credited back.
  EXPECT_EQ(total->allocated(), 0u) << "the session ends with every byte it kept given back";
  EXPECT_EQ(total->held(), 0u) << "and every charge";
}

// The end of the range is exclusive, so the indices match the list and a case added to it is run
// without further changes.
INSTANTIATE_TEST_SUITE_P(EveryKind, LiveSessionHostile, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name;
                           // The string is a copy that lives as long as the loop, while the list
                           // it was read from is destroyed before the first pass.
                           for (char ch : std::string(cases()[info.param].name)) {
                             // Test names may not contain spaces or punctuation: "grants again and
                             // again" becomes grantsagainandagain. The cast is needed because
                             // isalnum is undefined for negative values.
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

}  // namespace
}  // namespace varnok::client
