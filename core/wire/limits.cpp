/*
 * Checks a decoded message against its limits, with one overload per constrained message kind in
 * the visitors ClientCheck and ServerCheck. The two public entry points near the end hand a
 * message to its overload through std::visit. Each overload leaves at its first broken rule, so
 * the order of its statements decides which error a caller gets when several rules are broken.
 * Shared helpers measure lengths, counts and ranges and build the WireError. No state is kept
 * between calls. The range functions for bursts, bolts and cloud decks are public and are also
 * what the visitors use.
 */
#include "core/wire/limits.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/cells.h"
#include "core/text.h"
#include "core/ui/limits.h"

namespace varnok::wire {

namespace {

using Check = Result<void, WireError>;

constexpr uint32_t kShapeMax = kOccupancyFull;  // 0x7FFFFFF, 27 bits

// A length over its limit reports the length; a value out of range reports 0 and 0.
Check too_large(std::string_view field, uint64_t len, uint64_t max) {
  return WireError::field_too_large(field, len, max);
}
Check out_of_range(std::string_view field) { return WireError::field_too_large(field, 0, 0); }

// Counts bytes, not characters, and a text exactly at max passes. An empty text passes too; a
// field that must not be empty needs its own test, as display_name and a material's model have.
Check text(std::string_view field, std::string_view s, size_t max) {
  if (s.size() > max) return too_large(field, s.size(), max);
  return {};
}
Check optional_text(std::string_view field, const std::optional<std::string>& s, size_t max) {
  if (s) return text(field, *s, max);
  return {};
}
template <typename T>
Check entries(std::string_view field, const std::vector<T>& list, size_t max) {
  if (list.size() > max) return too_large(field, list.size(), max);
  return {};
}
// A list of one entry per cell of a block, or none.
Check cell_list(std::string_view field, const std::vector<uint16_t>& cells) {
  // Too few cells are refused with the same kind of error as too many, so len can be smaller than
  // max: 26 cells report 26 against 27.
  if (!cells.empty() && cells.size() != kCellsPerBlock) return too_large(field, cells.size(), kCellsPerBlock);
  return {};
}
// Set bits of the whole mask against the 27 a block has.
Check occupancy(uint32_t mask) {
  // The test is on the mask's value but the error carries its number of set bits, so a mask of
  // just bit 27 reports 1 against 27 and one of all bits reports 32.
  if (mask > kShapeMax) return too_large("occupancy", static_cast<uint64_t>(std::popcount(mask)), 27);
  return {};
}
Check shape(std::string_view field, uint32_t mask) {
  // Unlike occupancy, this reports the mask itself as len: 0x8000000 gives 134217728 against
  // 134217727.
  if (mask > kShapeMax) return too_large(field, mask, kShapeMax);
  return {};
}

bool finite(float v) { return std::isfinite(v); }
bool finite(double v) { return std::isfinite(v); }
template <typename T, size_t N>
bool finite(const std::array<T, N>& a) {
  for (T v : a)
    if (!std::isfinite(v)) return false;
  return true;
}
// Inclusive; NaN is outside every range.
bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }
// Each component is held to the same bounds, so one NaN or one value outside refuses the whole
// array.
template <size_t N>
bool within(const std::array<float, N>& a, float lo, float hi) {
  for (float v : a)
    if (!within(v, lo, hi)) return false;
  return true;
}
bool magnitude_at_most(float v, float max) { return within(v, -max, max); }

// One text field of a table entry, in the order the check walks them.
template <typename Entry>
struct TextRule {
  std::string_view field;
  // A pointer to member lets one walker serve different entry types. It fits plain strings only;
  // an optional text, such as a theme's font, goes through optional_text instead.
  std::string Entry::*member;
  size_t max;
};

template <typename Entry, size_t N>
Check entry_texts(const Entry& e, const TextRule<Entry> (&rules)[N]) {
  for (const TextRule<Entry>& rule : rules) VARNOK_TRY(text(rule.field, e.*(rule.member), rule.max));
  return {};
}

// A table: its entry count, then each entry's texts in rule order.
template <typename Entry, size_t N>
Check table(std::string_view field, const std::vector<Entry>& list, size_t max, const TextRule<Entry> (&rules)[N]) {
  // The count comes first, so a list over its limit is refused before any of its entries is read.
  VARNOK_TRY(entries(field, list, max));
  for (const Entry& e : list) VARNOK_TRY(entry_texts(e, rules));
  return {};
}

// These arrays pair a text with the name its error carries and its limit in bytes. Their length is
// deduced, so a new row takes effect without another change, and the order of rows is the order of
// the errors.
constexpr TextRule<ActionEntry> kActionRules[] = {{"action_id", &ActionEntry::id, 128},
                                                  {"action_mod_id", &ActionEntry::mod, 128},
                                                  {"action_description", &ActionEntry::description, 512},
                                                  {"action_default_key", &ActionEntry::default_key, 32}};
constexpr TextRule<SoundEntry> kSoundRules[] = {{"sound_id", &SoundEntry::id, 128},
                                                {"sound_mod_id", &SoundEntry::mod, 128}};
constexpr TextRule<HudScriptEntry> kHudScriptRules[] = {{"hud_script_mod_id", &HudScriptEntry::mod, 128}};
constexpr TextRule<SoundBinding> kBindingRules[] = {{"cue", &SoundBinding::cue, 128},
                                                    {"bound_sound", &SoundBinding::sound, 128},
                                                    {"binding_mod_id", &SoundBinding::mod, 128}};
constexpr TextRule<AssetEntry> kFontRules[] = {{"font_id", &AssetEntry::id, 128},
                                               {"font_mod_id", &AssetEntry::mod, 128}};
constexpr TextRule<AssetEntry> kPictureRules[] = {{"picture_id", &AssetEntry::id, 128},
                                                  {"picture_mod_id", &AssetEntry::mod, 128}};
constexpr TextRule<ModelEntry> kModelRules[] = {{"model_id", &ModelEntry::id, 128},
                                                {"model_mod_id", &ModelEntry::mod, 128}};
constexpr TextRule<ModSettingEntry> kSettingRules[] = {{"setting_id", &ModSettingEntry::id, 128},
                                                       {"setting_mod", &ModSettingEntry::mod, 128},
                                                       {"setting_name", &ModSettingEntry::name, 32},
                                                       {"setting_description", &ModSettingEntry::description, 512}};
constexpr TextRule<HoverLine> kHoverRules[] = {{"hover_line", &HoverLine::line, 256}};

// Detail and cells; the shape is not looked at.
Check plain_stack(const WireStack& s) {
  VARNOK_TRY(optional_text("stack_detail", s.detail, 256));
  return cell_list("stack_cells", s.cells);
}
Check plain_stack(const std::optional<WireStack>& s) {
  if (s) return plain_stack(*s);
  return {};
}
// A stack an entity holds: its shape first, reported under the caller's name.
Check held_stack(std::string_view shape_field, const std::optional<WireStack>& s) {
  if (!s) return {};
  VARNOK_TRY(shape(shape_field, s->shape));
  return plain_stack(*s);
}

// Whether 27 cells occupy exactly the mask's cells.
Check cells_match_shape(const std::string& widget_name, uint32_t mask, const std::vector<uint16_t>& cells) {
  // Any other length passes here, since the caller has already let cell_list refuse a list that is
  // neither empty nor 27 long. What remains is the empty list, which gives no cells to compare.
  if (cells.size() != kCellsPerBlock) return {};
  BlockCells block;
  for (size_t i = 0; i < kCellsPerBlock; ++i) block[i] = cells[i];
  // The mask is worked out again from the cells and compared with the one sent. Nine filled cells
  // at the front give 0x1FF, so a sent mask of 0x3FF is refused.
  const uint32_t found = block.occupancy_mask();
  if (found == mask) return {};
  // Each number prints as at most 8 hex digits, so the text needs at most 50 bytes with its
  // terminator. The widget's name, which may be 128 bytes long, is joined on outside the buffer.
  char hex[64];
  std::snprintf(hex, sizeof hex, "0x%x is not its cells' occupancy 0x%x", mask, found);
  return WireError::invalid("chiselled `" + widget_name + "`: shape editor mask " + hex);
}

std::string float_text(float v) { return format_f32(v); }

// Table A: what a client sends.
struct ClientCheck {
  using M = ClientMessage;

  Check operator()(const M::Hello& m) const {
    const std::string& name = m.display_name;
    // An empty name shares the length error, with len 0 against 32. The length is settled first,
    // so the character scan below reads at most 32 bytes.
    if (name.empty() || name.size() > 32) return too_large("display_name", name.size(), 32);
    // Names reach logs, line-based operator consoles and other players'
    // screens, where a line break or a direction override could forge or
    // hide what is shown.
    if (has_forbidden_name_character(name))
      return WireError::invalid("display_name holds a control or text-direction character");
    return {};
  }
  Check operator()(const M::ContentRequest& m) const { return entries("content_request", m.content_request, 1024); }
  Check operator()(const M::PlayerInput& m) const {
    if (!finite(m.walk) || !finite(m.look)) return out_of_range("player_input");
    return {};
  }
  Check operator()(const M::BlockDelta& m) const {
    if (const auto* p = std::get_if<BlockChange::Partial>(&m.change.value)) return occupancy(p->mask);
    return {};
  }
  Check operator()(const M::Chat& m) const { return text("chat", m.chat, 512); }
  Check operator()(const M::SelectTool& m) const { return optional_text("tool", m.tool, 32); }
  Check operator()(const M::Place& m) const {
    VARNOK_TRY(optional_text("place_detail", m.place_detail, 256));
    return cell_list("place_cells", m.place_cells);
  }
  Check operator()(const M::Action& m) const { return text("action_id", m.action_id, 128); }
  Check operator()(const M::DialogEvent& m) const {
    VARNOK_TRY(text("dialog_form", m.dialog_form, 128));
    // The same visitor is reused on the event inside the message, which is why the event kinds
    // have their overloads in this struct too. Closed has none and falls to the catch-all at the
    // end.
    return std::visit(*this, m.event.value);
  }
  Check operator()(const M::SetSetting& m) const { return text("setting_id", m.setting_id, 128); }

  // The kinds of a dialog event.
  Check operator()(const DialogInput::Pressed& e) const { return text("widget_name", e.widget_name, 128); }
  Check operator()(const DialogInput::Submitted& e) const {
    VARNOK_TRY(text("widget_name", e.widget_name, 128));
    return text("dialog_text", e.dialog_text, 512);
  }
  Check operator()(const DialogInput::Toggled& e) const { return text("widget_name", e.widget_name, 128); }
  Check operator()(const DialogInput::Slid& e) const { return text("widget_name", e.widget_name, 128); }
  Check operator()(const DialogInput::Chose& e) const { return text("widget_name", e.widget_name, 128); }
  Check operator()(const DialogInput::Clicked& e) const { return text("view", e.view, 128); }
  Check operator()(const DialogInput::Chiselled& e) const {
    // The order matters: the name's length is bounded before the name can be quoted in an error,
    // and the list's length is settled before cells_match_shape, which skips a list that is not 27
    // long.
    VARNOK_TRY(text("widget_name", e.widget_name, 128));
    VARNOK_TRY(shape("chiselled_shape", e.chiselled_shape));
    VARNOK_TRY(cell_list("chiselled_cells", e.chiselled_cells));
    return cells_match_shape(e.widget_name, e.chiselled_shape, e.chiselled_cells);
  }

  // Everything else passes.
  template <typename T>
  Check operator()(const T&) const {
    // A plain overload wins over this template when both match exactly, so the template takes the
    // kinds without one of their own. A kind added to the variant compiles without a rule and
    // lands here, so its limits need an overload written by hand.
    return {};
  }
};

Check riding(const Riding& r) {
  // within includes its lower end, so the extra > 0 tests leave width and height in the range
  // above 0 up to 48. Offset and velocity need only be finite.
  const bool ok = finite(r.offset) && finite(r.velocity) && within(r.width, 0, 48) && r.width > 0 &&
                  within(r.height, 0, 48) && r.height > 0 && within(r.speed, 0, 16) &&
                  within(r.seat, -48, 48);
  if (!ok) return out_of_range("riding");
  return {};
}

// Takes the finished verdict of the sky, cloud, weather and flash checks. They share one field
// name, so the error does not tell which of a message's values was wrong.
Check atmosphere(bool ok) {
  if (!ok) return out_of_range("atmosphere");
  return {};
}

// Tables B to E: what a server sends.
struct ServerCheck {
  using M = ServerMessage;

  // Layout trusts the tree's ranges, so a tree is checked whole before the
  // client draws it: overlapping child ranges alone would make one frame lay
  // out billions of boxes.
  static Check dialog(const std::string& form, const std::vector<WidgetNode>& tree) {
    // The form's length is settled first because the tree's error quotes the form; a form over 128
    // bytes is reported by field name alone.
    VARNOK_TRY(text("dialog_form", form, 128));
    if (auto checked = ui::limits::check_tree(tree, ui::kDialogLimits); !checked.ok()) {
      return WireError::invalid("dialog `" + form + "`: " + checked.error().message());
    }
    return {};
  }

  Check operator()(const M::ContentChunk& m) const {
    if (m.data.size() > 262144) return too_large("content_chunk", m.data.size(), 262144);
    return {};
  }
  Check operator()(const M::BlockChanged& m) const {
    if (const auto* p = std::get_if<BlockChange::Partial>(&m.change.value)) return occupancy(p->mask);
    return {};
  }
  Check operator()(const M::Chat& m) const {
    VARNOK_TRY(text("chat_name", m.name, 32));
    return text("chat", m.text, 512);
  }
  Check operator()(const M::Inventory& m) const {
    for (const WireStack& s : m.stacks) VARNOK_TRY(plain_stack(s));
    return {};
  }
  Check operator()(const M::MaterialTable& m) const {
    // Every friction before any model.
    for (const MaterialEntry& e : m.materials) {
      // Runs as a pass of its own, followed by one for names and one for models. With an empty
      // model on the first material and a friction of 1.5 on the third, the friction is what gets
      // reported. NaN fails within as well and is quoted in the text.
      if (!within(e.friction, 0, 1))
        return WireError::invalid("material `" + e.id + "` has friction " + float_text(e.friction) +
                                  ", outside 0 to 1");
    }
    for (const MaterialEntry& e : m.materials) VARNOK_TRY(text("material_name", e.name, 128));
    for (const MaterialEntry& e : m.materials) {
      if (!e.model) continue;
      // No model and an empty model id differ: the first is valid, the second is refused here
      // because the length rule after it would let it pass.
      if (e.model->empty()) return WireError::invalid("material `" + e.id + "` names an empty model id");
      VARNOK_TRY(text("material_model", *e.model, 128));
    }
    return {};
  }
  Check operator()(const M::PlayerState& m) const {
    if (!finite(m.offset) || !finite(m.velocity)) return out_of_range("player_state");
    if (m.riding) return riding(*m.riding);
    return {};
  }
  Check operator()(const M::DigProgress& m) const {
    if (!within(m.progress, 0, 1)) return out_of_range("dig_progress");
    return {};
  }
  Check operator()(const M::Sky& m) const { return atmosphere(within(m.cave_fog, 0, 1)); }
  Check operator()(const M::EntitySpawn& m) const {
    // The same name serves the entry count and the floats below. The numbers tell them apart: a
    // count error has 4096 as its max, a float error has 0.
    VARNOK_TRY(entries("entity_spawn", m.entities, 4096));
    for (const EntitySnapshot& e : m.entities) {
      VARNOK_TRY(held_stack("entity_hands_shape", e.main_hand));
      VARNOK_TRY(held_stack("entity_hands_shape", e.off_hand));
      // plain_stack leaves the item's shape alone; that is tested as the entity's last rule, under
      // a name of its own. An item with a bad cell list and a wide shape thus reports stack_cells.
      VARNOK_TRY(plain_stack(e.item));
      if (!finite(e.offset) || !finite(e.velocity)) return out_of_range("entity_spawn");
      if (e.collider && (!finite(e.collider->width) || !finite(e.collider->height)))
        return out_of_range("entity_spawn");
      VARNOK_TRY(optional_text("entity_model", e.model, 128));
      VARNOK_TRY(optional_text("entity_nametag", e.nametag, 32));
      if (e.item) VARNOK_TRY(shape("entity_item_shape", e.item->shape));
    }
    return {};
  }
  Check operator()(const M::EntityDespawn& m) const { return entries("entity_despawn", m.ids, 4096); }
  Check operator()(const M::EntityState& m) const {
    VARNOK_TRY(entries("entity_state", m.states, 4096));
    for (const EntityStateEntry& e : m.states)
      if (!finite(e.offset) || !finite(e.velocity)) return out_of_range("entity_state");
    return {};
  }
  Check operator()(const M::ActionTable& m) const { return table("action_table", m.actions, 1024, kActionRules); }
  Check operator()(const M::SoundTable& m) const { return table("sound_table", m.sounds, 1024, kSoundRules); }
  Check operator()(const M::PlaySound& m) const {
    VARNOK_TRY(text("sound_id", m.sound, 128));
    if (!finite(m.position) || !finite(m.radius) || !finite(m.gain)) return out_of_range("play_sound");
    return {};
  }
  Check operator()(const M::ShowDialog& m) const { return dialog(m.form, m.tree); }
  Check operator()(const M::UpdateDialog& m) const { return dialog(m.form, m.tree); }
  Check operator()(const M::CloseDialog& m) const { return text("dialog_form", m.form, 128); }
  Check operator()(const M::ViewSlots& m) const {
    VARNOK_TRY(text("view", m.view, 128));
    VARNOK_TRY(entries("view_slots", m.slots, 1024));
    for (const std::optional<WireStack>& s : m.slots) VARNOK_TRY(plain_stack(s));
    return plain_stack(m.carried);
  }
  Check operator()(const M::HudScripts& m) const {
    // Entry by entry: an entry's mod id, then its reserve, before the next entry.
    VARNOK_TRY(entries("hud_scripts", m.scripts, 32));
    for (const HudScriptEntry& s : m.scripts) {
      VARNOK_TRY(entry_texts(s, kHudScriptRules));
      // A number rather than a length: the reserve itself is reported as len, so 541 gives 541
      // against 540.
      if (s.reserve > 540) return too_large("hud_script_reserve", s.reserve, 540);
    }
    return {};
  }
  Check operator()(const M::SoundBindings& m) const {
    return table("sound_bindings", m.bindings, 4096, kBindingRules);
  }
  Check operator()(const M::PlayLoop& m) const {
    VARNOK_TRY(text("loop_id", m.id, 128));
    return text("loop_sound", m.sound, 128);
  }
  Check operator()(const M::StopLoop& m) const { return text("loop_id", m.id, 128); }
  Check operator()(const M::EntityArmed& m) const {
    VARNOK_TRY(entries("entity_armed", m.entities, 4096));
    for (const ArmedEntity& e : m.entities) {
      VARNOK_TRY(held_stack("entity_hands_shape", e.main_hand));
      VARNOK_TRY(held_stack("entity_hands_shape", e.off_hand));
    }
    return {};
  }
  Check operator()(const M::HudValues& m) const {
    VARNOK_TRY(text("hud_values_mod_id", m.mod, 128));
    VARNOK_TRY(entries("hud_values", m.values, 32));
    for (const HudEntry& e : m.values) {
      VARNOK_TRY(text("hud_value_key", e.name, 32));
      // get_if gives null for a value of another form, so an entry meets just the rule of the form
      // it holds, after its key has been checked.
      if (const auto* n = std::get_if<HudValue::Number>(&e.value.value); n && !finite(n->value))
        return out_of_range("hud_value_number");
      if (const auto* t = std::get_if<HudValue::Text>(&e.value.value)) VARNOK_TRY(text("hud_value_text", t->value, 64));
    }
    return {};
  }
  Check operator()(const M::DomainChanged& m) const { return text("domain_changed", m.domain, 128); }
  Check operator()(const M::ChunkSummary& m) const {
    if (m.summary.size() > 8450) return too_large("chunk_summary", m.summary.size(), 8450);
    return {};
  }
  Check operator()(const M::FontTable& m) const { return table("font_table", m.fonts, 8, kFontRules); }
  Check operator()(const M::ModSettings& m) const {
    VARNOK_TRY(entries("mod_settings", m.settings, 64));
    for (const ModSettingEntry& s : m.settings) {
      VARNOK_TRY(entry_texts(s, kSettingRules));
      VARNOK_TRY(entries("setting_options", s.options, 64));
      for (const std::string& option : s.options) VARNOK_TRY(text("setting_option", option, 32));
    }
    return {};
  }
  Check operator()(const M::ParticleBursts& m) const {
    VARNOK_TRY(entries("particles", m.bursts, 64));
    for (const ParticleBurst& b : m.bursts)
      if (!burst_in_range(b)) return out_of_range("particle_burst");
    return {};
  }
  Check operator()(const M::SkyModifier& m) const {
    if (!m.modifier) return {};
    const SkyModifierState& s = *m.modifier;
    // An absent stars or light_floor passes, a present one must be 0 to 1. The lower end of
    // fog_distance is above 0, so a distance of 0 is refused.
    return atmosphere(within(s.intensity, 0, 2) && within(s.sky, 0, 2) && within(s.sky_mix, 0, 1) &&
                      within(s.fog_distance, 0.05f, 4) && within(s.saturation, 0, 4) &&
                      (!s.stars || within(*s.stars, 0, 1)) && (!s.light_floor || within(*s.light_floor, 0, 1)) &&
                      s.ease_ticks <= 2400);
  }
  Check operator()(const M::Flash& m) const {
    return atmosphere(within(m.intensity, 0, 4) && within(m.colour, 0, 2) && m.attack_ticks <= 100 &&
                      m.decay_ticks <= 400);
  }
  Check operator()(const M::Precipitation& m) const {
    if (!m.emitter) return {};
    const PrecipitationEmitter& p = *m.emitter;
    return atmosphere(burst_in_range(p.burst) && within(p.rate, 0, 4000) && within(p.above, 0, 64) &&
                      p.ease_ticks <= 2400);
  }
  Check operator()(const M::PictureTable& m) const {
    return table("picture_table", m.pictures, 512, kPictureRules);
  }
  Check operator()(const M::Theme& m) const {
    if (!m.theme) return {};
    VARNOK_TRY(text("theme_mod_id", m.theme->mod, 128));
    VARNOK_TRY(optional_text("theme_font", m.theme->font, 128));
    return optional_text("theme_text_font", m.theme->text_font, 128);
  }
  Check operator()(const M::CloudDeck& m) const {
    if (!m.deck) return {};
    return atmosphere(clouds_in_range(*m.deck));
  }
  Check operator()(const M::Clouds& m) const {
    if (!m.state) return {};
    const CloudState& c = *m.state;
    return atmosphere(within(c.cover, 0, 1) && within(c.darkness, 0, 1) && (!c.base || finite(*c.base)) &&
                      c.ease_ticks <= 2400 && within(c.stratocumulus, 0, 1) && within(c.altocumulus, 0, 1) &&
                      within(c.cumulonimbus, 0, 1));
  }
  Check operator()(const M::ModelTable& m) const {
    VARNOK_TRY(entries("models", m.models, 64));
    for (const ModelEntry& e : m.models) {
      VARNOK_TRY(entry_texts(e, kModelRules));
      // within compares floats, so a scale of 0.01f equals the bound and passes. As a float, 0.01
      // is slightly below the decimal value, and a comparison against a double would refuse it.
      if (!within(e.scale, 0.01f, 64)) return out_of_range("model_scale");
    }
    return {};
  }
  Check operator()(const M::PlayerAbilities& m) const {
    if (!finite(m.speed)) return WireError::invalid("abilities.speed is " + float_text(m.speed) + ", not a number");
    if (!finite(m.gravity))
      return WireError::invalid("abilities.gravity is " + float_text(m.gravity) + ", not a number");
    return {};
  }
  Check operator()(const M::CloudMap& m) const {
    if (!m.grid) return {};
    const CloudGrid& g = *m.grid;
    if (g.size < 1 || g.size > 16 || !finite(g.origin_x) || !finite(g.origin_z) || !finite(g.cell) ||
        !(g.cell > 0))
      return out_of_range("atmosphere");
    const size_t n = size_t{g.size} * g.size;
    // cover and darkness must be full, but the three layers tested with this may be left out. For
    // a size of 2, n is 4: such a layer passes with 0 or 4 bytes and is refused with 3.
    auto none_or_all = [n](const std::vector<uint8_t>& v) { return v.empty() || v.size() == n; };
    return atmosphere(g.cover.size() == n && g.darkness.size() == n && none_or_all(g.stratocumulus) &&
                      none_or_all(g.altocumulus) && none_or_all(g.cumulonimbus));
  }
  Check operator()(const M::ShowOver& m) const {
    if (m.count > 16 || !within(m.seconds, 0, 30) || !within(m.size, 0, 4)) return out_of_range("badge");
    return {};
  }
  Check operator()(const M::Lightning& m) const { return atmosphere(bolt_in_range(m.bolt)); }
  Check operator()(const M::Rainbow& m) const {
    if (!m.rainbow) return {};
    return atmosphere(within(m.rainbow->intensity, 0, 1) && m.rainbow->ease_ticks <= 2400);
  }
  Check operator()(const M::HoverLines& m) const { return table("hover_lines", m.lines, 256, kHoverRules); }
  // A quarter turn up or down is straight up or down.
  Check operator()(const M::Facing& m) const {
    if (!finite(m.yaw) || !within(m.pitch, -0.25f, 0.25f)) return out_of_range("facing");
    return {};
  }

  // Everything else passes.
  template <typename T>
  Check operator()(const T&) const {
    return {};
  }
};

}  // namespace

Result<void, WireError> check_client_message(const ClientMessage& message) {
  return std::visit(ClientCheck{}, message.value);
}

Result<void, WireError> check_server_message(const ServerMessage& message) {
  return std::visit(ServerCheck{}, message.value);
}

bool burst_in_range(const ParticleBurst& b) {
  auto all = [](const Vec3f& v, float lo, float hi) { return within(v, lo, hi); };
  return finite(b.position) && b.count <= 256 && within(b.size, 0, 4) && within(b.lifetime, 0, 30) &&
         all(b.velocity, -64, 64) && within(b.spread, 0, 64) && all(b.area, 0, 16) && magnitude_at_most(b.gravity, 64);
}

bool bolt_in_range(const LightningBolt& b) {
  for (size_t i = 0; i < 3; ++i) {
    // Written as a negated <= so that NaN, which fails the comparison, is refused along with
    // infinity. within would not serve here: it takes floats and would round these doubles before
    // comparing.
    if (!(std::fabs(b.from[i]) <= 64096.0) || !(std::fabs(b.to[i]) <= 64096.0)) return false;
  }
  // The coordinates are known to be finite and bounded by now, so the squares inside cannot
  // overflow.
  if (!bolt_length_fits(b.from, b.to)) return false;
  return within(b.colour, 0, 2) && within(b.width, 0, 8) && b.branches <= 8 && b.ticks >= 1 && b.ticks <= 200;
}

bool clouds_in_range(const CloudDeckSpec& d) {
  return finite(d.base) && within(d.thickness, 0, 1024) && within(d.cell, 1, 64) && d.detail >= 1 &&
         d.detail <= 4 && finite(d.frequency) && d.frequency > 0 && d.octaves >= 1 && d.octaves <= 6 &&
         within(d.towers, 0, 1) && magnitude_at_most(d.drift[0], 64) && magnitude_at_most(d.drift[1], 64) &&
         magnitude_at_most(d.evolve, 1) && within(d.colour, 0, 2) && within(d.shade, 0, 2);
}

bool has_forbidden_name_character(std::string_view name) {
  size_t i = 0;
  while (i < name.size()) {
    const auto b0 = static_cast<uint8_t>(name[i]);
    uint32_t cp;
    size_t len;
    // The lead byte alone gives the length and the first payload bits. This relies on the
    // precondition of valid UTF-8, as the continuation bytes are not verified.
    if (b0 < 0x80) {
      cp = b0;
      len = 1;
    } else if (b0 < 0xE0) {
      cp = b0 & 0x1Fu;
      len = 2;
    } else if (b0 < 0xF0) {
      cp = b0 & 0x0Fu;
      len = 3;
    } else {
      cp = b0 & 0x07u;
      len = 4;
    }
    // A cut-off sequence is not a name the decoder would have let through.
    if (i + len > name.size()) return true;
    // Each continuation byte adds its low 6 bits. For E2 80 AE the lead gives 2, then 2 << 6 is
    // 0x80, then 0x80 << 6 plus 0x2E is 0x202E, the right-to-left override.
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(name[i + k]) & 0x3Fu);
    i += len;
    // The test is on the code point, not on bytes, since bytes 0x80 to 0x9F also occur inside
    // ordinary letters: C3 84 is the letter U+00C4 and passes, while C2 85 is the control U+0085
    // and does not.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return true;
  }
  return false;
}

}  // namespace varnok::wire
