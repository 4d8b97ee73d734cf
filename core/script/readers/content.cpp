// The readers of the content registries: blocks, items, tools, views, fluids,
// skies, clouds and the files mods push to clients.
#include <algorithm>
#include <tuple>

#include "core/script/api/content_registry.h"
#include "core/script/api/media.h"
#include "core/script/api/models.h"
#include "core/script/api/sky.h"
#include "core/script/api/views.h"
#include "core/script/mod_vm.h"
#include "core/script/readers/fields.h"
#include "core/script/registration_window.h"
#include "core/script/registry.h"
#include "core/script/registry_readers.h"

namespace varnok::script {

using namespace readers;

namespace {

constexpr const char* kToolsKey = "varnok.tools";
constexpr const char* kEntitySteppersKey = "varnok.entity_steppers";

// A number that does not fit is absent, not cut down: 256 gives nullopt where a plain cast would
// give 0. Callers treat that like a missing field.
std::optional<uint8_t> u8_field(lua_State* L, int table, const char* key) {
  auto value = unsigned_field(L, table, key, UINT8_MAX);
  if (!value) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

// The limit makes the cast lossless, as in `u8_field`.
std::optional<uint32_t> u32_field(lua_State* L, int table, const char* key) {
  auto value = unsigned_field(L, table, key, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

// The brush and the speed are required, and a tool without either is left out. The other fields
// fall back: no speeds, not the default tool, no name.
std::optional<ToolSpec> tool_entry(lua_State* L, std::string id, int value) {
  if (lua_type(L, value) != LUA_TTABLE) return std::nullopt;
  ToolSpec tool;
  tool.id = std::move(id);
  std::optional<std::string> brush = text_field(L, value, "brush");
  // An empty optional equals no text, so a missing brush ends in the same rejection as an unknown
  // one.
  if (brush == "block") {
    tool.brush = Brush::Block;
  } else if (brush == "subnode") {
    tool.brush = Brush::Subnode;
  } else {
    return std::nullopt;
  }
  std::optional<float> speed = float_field(L, value, "speed");
  if (!speed) return std::nullopt;
  tool.speed_multiplier = *speed;
  if (push_field(L, value, "speeds") == LUA_TTABLE) {
    for_each_pair(L, -1, [&](int key, int multiplier) {
      std::optional<std::string> block = text_at(L, key);
      std::optional<double> number = number_at(L, multiplier);
      // The pairs keep Lua's walk order, which is not fixed; code that compares two lists must
      // sort them first. A numeric key reads as its text, so [7] becomes "7".
      if (block && number) tool.speeds.emplace_back(std::move(*block), static_cast<float>(*number));
    });
  }
  lua_pop(L, 1);
  // Read for its truth as Lua sees it, so even 0 makes this the default tool.
  tool.is_default = truth_field(L, value, "default");
  tool.name = text_field(L, value, "name");
  return tool;
}

// A fluid is read whole or not at all: `washes` is the one field besides the id that may be
// missing, and then it is false.
std::optional<FluidSpec> fluid_entry(lua_State* L, std::string id, int value) {
  if (lua_type(L, value) != LUA_TTABLE) return std::nullopt;
  auto material = text_field(L, value, "material");
  auto waterlogs_at = u32_field(L, value, "waterlogs_at");
  auto evaporates = u32_field(L, value, "evaporates");
  auto r = u8_field(L, value, "color_r");
  auto g = u8_field(L, value, "color_g");
  auto b = u8_field(L, value, "color_b");
  auto tick_rate = u8_field(L, value, "tick_rate");
  auto opacity = float_field(L, value, "opacity");
  auto light_falloff = u8_field(L, value, "light_falloff");
  // These test for presence, not for zero, so `evaporates = 0` is a valid value and does not
  // reject the fluid.
  if (!material || !waterlogs_at || !evaporates || !r || !g || !b || !tick_rate || !opacity || !light_falloff) {
    return std::nullopt;
  }
  FluidSpec fluid;
  fluid.id = std::move(id);
  fluid.material = std::move(*material);
  fluid.waterlogs_at = *waterlogs_at;
  fluid.evaporates = *evaporates;
  fluid.color = {*r, *g, *b};
  fluid.tick_rate = *tick_rate;
  fluid.opacity = *opacity;
  fluid.light_falloff = *light_falloff;
  fluid.washes = truth_field(L, value, "washes");
  return fluid;
}

// One missing or unreadable number rejects the deck. The values are taken as stored, with no
// clamping here.
std::optional<CloudSpec> cloud_entry(lua_State* L, int table) {
  CloudSpec deck;
  struct Number {
    const char* key;
    float* into;
  };
  // The pointers aim into the local `deck`, so the table must not outlive this call. A new float
  // field needs just a row here.
  const Number numbers[] = {
      {"base", &deck.base},         {"thickness", &deck.thickness}, {"cell", &deck.cell},
      {"frequency", &deck.frequency}, {"towers", &deck.towers},     {"drift_x", &deck.drift_x},
      {"drift_z", &deck.drift_z},   {"evolve", &deck.evolve},       {"colour0", &deck.colour[0]},
      {"colour1", &deck.colour[1]}, {"colour2", &deck.colour[2]},   {"shade0", &deck.shade[0]},
      {"shade1", &deck.shade[1]},   {"shade2", &deck.shade[2]},
  };
  for (const Number& number : numbers) {
    std::optional<float> value = float_field(L, table, number.key);
    if (!value) return std::nullopt;
    *number.into = *value;
  }
  auto detail = u8_field(L, table, "detail");
  // Both must fit a byte: `octaves = 300` reads as absent and costs the whole deck.
  auto octaves = u8_field(L, table, "octaves");
  if (!detail || !octaves) return std::nullopt;
  deck.detail = *detail;
  deck.octaves = *octaves;
  return deck;
}

// `id`, `mod_id` and `file`, all required.
std::optional<AssetFileEntry> asset_file_entry(lua_State* L, int entry) {
  // Models, sounds, pictures and fonts share this reader, so a change to what is required here
  // reaches all four.
  auto id = text_field(L, entry, "id");
  auto mod_id = text_field(L, entry, "mod_id");
  auto file = text_field(L, entry, "file");
  if (!id || !mod_id || !file) return std::nullopt;
  return AssetFileEntry{std::move(*id), std::move(*mod_id), std::move(*file)};
}

}  // namespace

std::vector<BlockListEntry> ModVm::read_blocks() {
  std::vector<BlockListEntry> blocks;
  // `block_id_map` has already left out entries whose material does not read, such as a negative
  // or fractional one.
  for (auto& [id, material] : block_id_map(*this)) blocks.push_back(BlockListEntry{id, material});
  // The map walks by id, so blocks sharing a material (which registration
  // never files) still come out the same in every VM.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const BlockListEntry& a, const BlockListEntry& b) { return a.material < b.material; });
  return blocks;
}

std::vector<std::string> ModVm::read_items() {
  std::vector<std::string> items;
  auto ran = lua::protect(lua(), [&](lua_State* L) {
    const int table = push_registry_table_or_none(L, kItemsKey);
    if (table == 0) return;
    // The keys are the ids and the values are not looked at, so an item stored as `false` is still
    // listed.
    for_each_pair(L, table, [&](int key, int) {
      if (std::optional<std::string> id = text_at(L, key)) items.push_back(std::move(*id));
    });
  });
  // An error part way through leaves some ids behind; they are cleared so that the answer is never
  // a partial list.
  if (!ran.ok()) items.clear();
  std::sort(items.begin(), items.end());
  return items;
}

// `read_map_by_id` skips an entry for which the reader answers nullopt and sorts the rest by id.
std::vector<ToolSpec> ModVm::read_tools() { return read_map_by_id<ToolSpec>(lua(), kToolsKey, tool_entry); }

std::vector<ViewEntry> ModVm::read_views() {
  return read_map_by_id<ViewEntry>(lua(), kViewsKey, [](lua_State* L, std::string id, int value) {
    // The stored value is the slot count itself, not a table. The text '7' reads as 7, while -1
    // and 1.5 drop the view.
    std::optional<uint64_t> slots = unsigned_at(L, value, UINT64_MAX);
    return slots ? std::optional<ViewEntry>(ViewEntry{std::move(id), *slots}) : std::nullopt;
  });
}

std::vector<FluidSpec> ModVm::read_fluids() { return read_map_by_id<FluidSpec>(lua(), kFluidsKey, fluid_entry); }

// Works in two passes: the first gathers the domains that have a sky, the second picks one mod's
// sky for each. The result is therefore in domain order, with at most one sky per domain.
std::vector<SkySpec> ModVm::read_skies() {
  std::vector<std::optional<std::string>> domains;
  auto ran = lua::protect(lua(), [&](lua_State* L) {
    const int table = push_registry_table_or_none(L, kSkiesKey);
    if (table == 0) return;
    for_each_pair(L, table, [&](int, int value) {
      // A table without a readable `domain` counts towards the default sky, which is held as
      // nullopt.
      if (lua_type(L, value) == LUA_TTABLE) domains.push_back(text_field(L, value, "domain"));
    });
  });
  if (!ran.ok()) return {};
  // None (the default sky) sorts first.
  std::sort(domains.begin(), domains.end());
  // `unique` removes just neighbouring duplicates, so it depends on the sort above.
  domains.erase(std::unique(domains.begin(), domains.end()), domains.end());

  std::vector<SkySpec> skies;
  for (const std::optional<std::string>& domain : domains) {
    std::optional<SkyChoice> choice =
        choose_sky_entry(*this, domain ? std::optional<std::string_view>(*domain) : std::nullopt);
    if (!choice) continue;
    std::optional<SkySpec> sky;
    // Each sky is read in a protected call of its own, so an error in one costs that domain and
    // leaves the others.
    auto read = lua::protect(lua(), [&](lua_State* L) {
      choice->entry.push(L);
      sky = SkySpec::from_table(L, -1, choice->mod_id,
                                domain ? std::optional<std::string_view>(*domain) : std::nullopt);
    });
    // The chosen mod's sky or none: another mod's is never tried instead.
    if (read.ok() && sky) skies.push_back(std::move(*sky));
  }
  return skies;
}

// One mod's deck is chosen first and read afterwards. If the chosen deck does not read, the answer
// is none, even when another mod's would have read.
std::optional<CloudSpec> ModVm::read_clouds() {
  struct Candidate {
    bool reference;
    std::string mod_id;
    // Holds the deck after the walk has taken its value off the Lua stack, so that it can be read
    // in the second protected call.
    lua::Ref deck;
  };
  std::vector<Candidate> candidates;
  auto collected = lua::protect(lua(), [&](lua_State* L) {
    const int table = push_registry_table_or_none(L, kCloudsKey);
    if (table == 0) return;
    for_each_pair(L, table, [&](int key, int value) {
      std::optional<std::string> mod_id = text_at(L, key);
      if (!mod_id || lua_type(L, value) != LUA_TTABLE) return;
      // `Ref::pop` takes the top of the stack, so it is given a copy; the walk still needs its own
      // value.
      lua_pushvalue(L, value);
      // Looked up before the next line moves `mod_id` away.
      const bool reference = reference_mods().contains(*mod_id);
      candidates.push_back(Candidate{reference, std::move(*mod_id), lua::Ref::pop(L)});
    });
  });
  // The empty test also guards the dereference of `chosen`, which would otherwise be the end
  // iterator.
  if (!collected.ok() || candidates.empty()) return std::nullopt;
  // False sorts before true, so a mod outside the reference set wins over one inside it, and the
  // lowest mod id decides among equals. With `base` as a reference mod beside `zeta` and `alpha`,
  // `alpha` is chosen.
  auto chosen = std::min_element(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.reference, a.mod_id) < std::tie(b.reference, b.mod_id);
  });
  std::optional<CloudSpec> deck;
  auto read = lua::protect(lua(), [&](lua_State* L) {
    chosen->deck.push(L);
    deck = cloud_entry(L, lua_gettop(L));
  });
  if (!read.ok()) return std::nullopt;
  return deck;
}

// `read_sequence` keeps registration order, skips entries that do not read and stops at the first
// missing index. An unreadable scale falls back to 1 instead of dropping the model.
std::vector<ModelSpec> ModVm::read_models() {
  return read_sequence<ModelSpec>(lua(), kModelsKey, [](lua_State* L, int entry) -> std::optional<ModelSpec> {
    std::optional<AssetFileEntry> file = asset_file_entry(L, entry);
    if (!file) return std::nullopt;
    return ModelSpec{std::move(file->id), std::move(file->mod_id), std::move(file->file),
                     float_field(L, entry, "scale").value_or(1.0f), text_field(L, entry, "texture")};
  });
}

std::vector<SoundSpec> ModVm::read_sounds() {
  return read_sequence<SoundSpec>(lua(), kSoundsKey, [](lua_State* L, int entry) -> std::optional<SoundSpec> {
    std::optional<AssetFileEntry> file = asset_file_entry(L, entry);
    if (!file) return std::nullopt;
    // The gain falls back to 1 and the pitch variance to 0, so a sound needs no more than its id,
    // mod and file.
    return SoundSpec{std::move(file->id), std::move(file->mod_id), std::move(file->file),
                     float_field(L, entry, "gain").value_or(1.0f),
                     float_field(L, entry, "pitch_variance").value_or(0.0f)};
  });
}

std::vector<AssetFileEntry> ModVm::read_pictures() {
  return read_sequence<AssetFileEntry>(lua(), kPicturesKey, asset_file_entry);
}

std::vector<AssetFileEntry> ModVm::read_fonts() {
  // The limit counts fonts that read, so a broken entry does not use up a place.
  return read_sequence<AssetFileEntry>(lua(), kFontsKey, asset_file_entry, kFontLimit);
}

std::vector<std::string> ModVm::entity_steppers() {
  std::vector<std::string> mods;
  auto ran = lua::protect(lua(), [&](lua_State* L) {
    const int table = push_registry_table_or_none(L, kEntitySteppersKey);
    if (table == 0) return;
    // The list keeps its stored order and is not sorted, unlike the items. Entries that are not
    // text are skipped, and a number reads as its text.
    for_each_entry(L, table, [&](int entry) {
      if (std::optional<std::string> mod_id = text_at(L, entry)) mods.push_back(std::move(*mod_id));
    });
  });
  if (!ran.ok()) mods.clear();
  return mods;
}

}  // namespace varnok::script
