/*
 * Drives the app as a server would: events go into the harness's channel, one call applies them,
 * and the tests then read the app's tables, notices, log events and outgoing commands. Tests of
 * the session total first measure what one item holds, then build a second, smaller harness with
 * room for a known number of them. The font tests also call the probe and the registration
 * directly, on the built-in font and on a tiny font assembled byte by byte.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "client/app/app.h"
#include "client/app/interface_intake.h"
#include "client/app/testing/app_harness.h"
#include "core/log.h"
#include "core/model/rig.h"

namespace varnok::client {
namespace {

using net::NetEvent;
using wire::ServerMessage;

// Each test gets a harness of its own, so tables, notices and warnings already told do not carry
// over from one test to the next.
class Tables : public ::testing::Test {
 protected:
  App& app() { return *h.app; }
  // An ASSERT that fails here returns from this helper only; the calling test runs on with the
  // failure recorded.
  void apply(NetEvent e) {
    ASSERT_TRUE(h.events->send(std::move(e)).ok());
    ASSERT_TRUE(app().apply_server_messages());
  }
  // Empties the channel, so a call whose result is dropped clears earlier commands and the next
  // call returns only what was sent in between.
  std::vector<net::Command> commands() {
    std::vector<net::Command> out;
    for (auto c = h.commands->try_recv(); c.ok(); c = h.commands->try_recv()) out.push_back(std::move(c).value());
    return out;
  }
  testing::AppHarness h;
};

TEST_F(Tables, ActionTablesReplaceTheModsActionsAndWarnAboutWhatTheyGotWrong) {
  // An action without a mod id is the client's own, and on_action_table keeps it when it erases
  // the mods' actions.
  app().keys.actions = {ActionEntry{"engine:jump", "Jump", std::nullopt, parse_key_name("Space")}};
  log::Capture capture;
  // One row for each outcome: the second `m:a` is a duplicate, `engine:x` uses a reserved prefix,
  // `n:b` is kept but shares a key, `m:c` is kept without a default key, and `m:d` asks for none.
  const ServerMessage::ActionTable faulty{{
      {"m:a", "first", "m", "KeyF"},
      {"m:a", "again", "m", "KeyG"},
      {"engine:x", "sneaky", "m", ""},
      {"n:b", "shares F", "n", "KeyF"},
      {"m:c", "unknown key", "m", "NoSuchKey"},
      {"m:d", "no key", "m", ""},
  }};
  apply(NetEvent{faulty});
  // The order matters: the client's own action stays first, and the accepted ones follow in the
  // order the table listed them.
  std::vector<std::string> ids;
  for (const ActionEntry& a : app().keys.actions) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"engine:jump", "m:a", "n:b", "m:c", "m:d"}));
  EXPECT_EQ(app().keys.find("m:a")->description, "first");
  EXPECT_FALSE(app().keys.find("m:c")->default_binding);

  std::vector<std::string> refusals;
  for (const auto& e : capture.with_message("a server's action was refused")) refusals.push_back(*e.field("err"));
  EXPECT_EQ(refusals, (std::vector<std::string>{"action `m:a` is already registered",
                                                "action `engine:x` is reserved: `engine:` belongs to the engine"}));
  const auto unknown = capture.with_message("a mod asked for a default key this client does not know");
  ASSERT_EQ(unknown.size(), 1u) << "an empty key name is silent";
  EXPECT_EQ(unknown[0].field("key"), "NoSuchKey");
  EXPECT_EQ(
      capture.with_message("`m:a` and `n:b` are both on the same key by default; only one of them will work until it is "
                           "rebound")
          .size(),
      1u);

  // The same table again and again says nothing more; a table that changes what is wrong
  // says only what is new.
  const std::size_t said = capture.events().size();
  for (int i = 0; i < 50; ++i) {
    apply(NetEvent{faulty});
  }
  EXPECT_EQ(capture.events().size(), said);
  // A warning is remembered by its message together with its field values, so the same complaint
  // about another key name counts as new.
  apply(NetEvent{ServerMessage::ActionTable{{{"m:a", "first", "m", "KeyF"}, {"m:c", "other key", "m", "NoSuchKey2"}}}});
  ASSERT_EQ(capture.events().size(), said + 1);
  EXPECT_EQ(capture.events().back().field("key"), "NoSuchKey2");

  apply(NetEvent{ServerMessage::ActionTable{{{"m:z", "", "m", ""}}}});
  ASSERT_EQ(app().keys.actions.size(), 2u) << "a new table replaces the mods' actions";
  EXPECT_EQ(app().keys.actions[1].id, "m:z");
}

TEST_F(Tables, TheFirstDefaultToolIsSelected) {
  // Both `b` and `c` are marked default; the first one in table order wins.
  apply(NetEvent{ServerMessage::ToolTable{{{"a", "A", "block", false}, {"b", "B", "subnode", true},
                                           {"c", "C", "block", true}}}});
  EXPECT_EQ(app().selected_tool, 1u);
  // With no default in the new table the selection falls back to 0; the old index 1 would point
  // past a list of one tool.
  apply(NetEvent{ServerMessage::ToolTable{{{"a", "A", "block", false}}}});
  EXPECT_EQ(app().selected_tool, 0u);
}

TEST_F(Tables, TheMainViewMakesANineSlotHotbar) {
  wire::WireStack stack;
  stack.material = 5;
  // Four stacks for nine places: slots 0 to 3 are filled and the remaining five are padded with
  // empty ones.
  std::vector<std::optional<wire::WireStack>> four(4, stack);
  apply(NetEvent{ServerMessage::ViewSlots{"player:main", four, std::nullopt}});
  ASSERT_EQ(app().pushed.hotbar.size(), 9u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(app().pushed.hotbar[i].has_value(), i < 4) << i;
  // A view under another name is stored beside the main one and must not touch the hotbar.
  apply(NetEvent{ServerMessage::ViewSlots{"chest", {}, std::nullopt}});
  EXPECT_EQ(app().pushed.hotbar.size(), 9u);
  EXPECT_EQ(app().pushed.views.size(), 2u);

  // Drops whatever was sent so far, so that the count below covers the slot messages alone.
  commands();
  apply(NetEvent{ServerMessage::SelectSlot{9}});
  EXPECT_EQ(app().pushed.selected_slot, 0u) << "beyond the hotbar: ignored";
  apply(NetEvent{ServerMessage::SelectSlot{3}});
  EXPECT_EQ(app().pushed.selected_slot, 3u);
  apply(NetEvent{ServerMessage::SelectSlot{3}});
  // Of the three messages, slot 9 is ignored, the first 3 changes the selection and is sent, and
  // the second 3 finds it already selected.
  const auto sent = commands();
  ASSERT_EQ(sent.size(), 1u) << "only a change is sent";
  EXPECT_EQ(std::get<net::Command::SelectSlot>(sent[0].value).slot, 3u);
}

TEST_F(Tables, ScriptsAndFontsThatCannotBeUsedAreReportedToThePlayer) {
  apply(NetEvent{net::events::HudScript{"m", "return 1"}});
  ASSERT_EQ(app().notices.size(), 1u);
  EXPECT_EQ(app().notices.back().text, "`m` pushed a HUD script, but this client has no script runtime to run it in");

  apply(NetEvent{net::events::Font{"f", std::vector<uint8_t>(11, 0)}});
  EXPECT_EQ(app().notices.back().text,
            "font `f` is not a font this client can read; its text will draw in the client's own");
  const ui::FontBytes& good = ui::builtin_font();
  // These bytes are readable, yet the name `f` was refused before: a third notice appears and
  // nothing is queued.
  apply(NetEvent{net::events::Font{"f", *good}});
  EXPECT_EQ(app().notices.size(), 3u) << "a refused name stays refused";
  EXPECT_TRUE(app().fonts.pending.empty());
  apply(NetEvent{net::events::Font{"serif", *good}});
  EXPECT_EQ(app().notices.size(), 3u);
  ASSERT_EQ(app().fonts.pending.size(), 1u);
}

// Definitions rebuilt during one pass take effect when the next begins, so family_for must answer
// with nothing until then; text drawn with the family too early would name a font the context does
// not have yet.
TEST_F(Tables, APushedFontIsUsableFromThePassAfterItsRegistration) {
  ui::UiContext ui;
  ASSERT_TRUE(offer_font(app().fonts, "serif", *ui::builtin_font()));
  ui.begin_frame({640, 480});
  EXPECT_TRUE(ui::rebuild_font_definitions(app().fonts, ui, ui::builtin_font()).empty());
  EXPECT_FALSE(app().fonts.family_for(ui, "serif"));
  ui.end_frame();
  ui.begin_frame({640, 480});
  EXPECT_EQ(app().fonts.family_for(ui, "serif"), "mod-font-serif");
  ui.end_frame();
  EXPECT_FALSE(offer_font(app().fonts, "serif", *ui::builtin_font())) << "registered already";
}

// A symbol font keeps its characters at 0xF000 plus the code, so 'A' (0x41) is looked for at
// 0xF041 as well. Only the letters are tried there, and only when the font is marked as symbol.
TEST(FontProbe, TriesTheProbeCharactersInOrder) {
  struct Case {
    std::vector<uint32_t> mapped;
    bool symbol;
    bool readable;
  };
  const std::vector<Case> cases = {
      {{'0'}, false, true},  // digits only
      {{' '}, false, true},
      {{}, false, false},
      {{0xF041}, true, true},  // a symbol font's letters
      {{0xF041}, false, false},
      {{0xF030}, true, false},  // digits are not looked for there
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> asked;
    const bool got = probe_glyphs(c.symbol, [&](uint32_t code) {
      asked.push_back(code);
      return std::find(c.mapped.begin(), c.mapped.end(), code) != c.mapped.end();
    });
    EXPECT_EQ(got, c.readable) << c.mapped.size();
  }
  std::vector<uint32_t> order;
  // Answering no each time forces the probe through its whole list, which shows the full order.
  probe_glyphs(true, [&](uint32_t code) {
    order.push_back(code);
    return false;
  });
  EXPECT_EQ(order, (std::vector<uint32_t>{'A', 0xF041, 'a', 0xF061, '0', ' '}));
}

// The smallest TrueType font the probe reads: two empty glyphs, and a
// character map (platform 3, `encoding` 1 Unicode or 0 symbol) that maps only
// `code` to glyph 1.
std::vector<uint8_t> one_glyph_font(uint16_t code, uint16_t encoding) {
  // The numbers in a TrueType file are big-endian, so the high byte goes first whatever the
  // machine's own order.
  auto put16 = [](std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  };
  auto put32 = [&](std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> tables;
  std::vector<uint8_t> cmap;
  // Version 0 and one encoding record. The record ends with the subtable's offset, 12: the 4-byte
  // header plus the 8-byte record itself.
  for (uint32_t v : {0u, 1u, 3u, uint32_t{encoding}}) put16(cmap, v);
  put32(cmap, 12);
  // A format 4 subtable of 16 words, hence the length 32. It has two segments: `code` alone, and
  // the closing one at 0xFFFF that the format requires. The delta is added modulo 65536: for '0'
  // (0x30) it is 0xFFD1, and 0x30 + 0xFFD1 = 0x10001, which leaves glyph 1. For 0xFFFF the delta
  // of 1 gives glyph 0, the missing glyph.
  for (uint32_t v : {4u, 32u, 0u, 4u, 4u, 1u, 0u, uint32_t{code}, 0xFFFFu, 0u, uint32_t{code}, 0xFFFFu,
                     (1u - code) & 0xFFFFu, 1u, 0u, 0u}) {
    put16(cmap, v);
  }
  tables.emplace_back("cmap", cmap);
  tables.emplace_back("glyf", std::vector<uint8_t>(4, 0));
  std::vector<uint8_t> head;
  put32(head, 0x00010000);
  put32(head, 0x00010000);
  put32(head, 0);
  put32(head, 0x5F0F3CF5);
  put16(head, 0);
  // Units per em; the advance widths and heights in the tables below are in this unit.
  put16(head, 1000);
  // The two 8-byte dates, left at zero.
  head.resize(head.size() + 16, 0);
  // The bounding box comes first. The second last word, 0, selects short glyph offsets, which the
  // 6-byte `loca` table relies on. These 18 bytes bring the table to its fixed 54.
  for (uint32_t v : {0u, 0u, 500u, 800u, 0u, 8u, 2u, 0u, 0u}) put16(head, v);
  tables.emplace_back("head", head);
  std::vector<uint8_t> hhea;
  put32(hhea, 0x00010000);
  // Ascent 800 and descent -200, written as 0xFF38. The last word says that `hmtx` holds two full
  // metrics and must match the two pairs written there.
  for (uint32_t v : {800u, 0xFF38u, 0u, 500u, 0u, 0u, 500u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 2u}) put16(hhea, v);
  tables.emplace_back("hhea", hhea);
  std::vector<uint8_t> hmtx;
  for (uint32_t v : {500u, 0u, 500u, 0u}) put16(hmtx, v);
  tables.emplace_back("hmtx", hmtx);
  // Three 16-bit offsets for two glyphs, since each glyph ends where the next begins. All are
  // equal, so both glyphs have no outline.
  tables.emplace_back("loca", std::vector<uint8_t>(6, 0));
  std::vector<uint8_t> maxp;
  put32(maxp, 0x00010000);
  // The glyph count, which `loca` and `hmtx` have to agree with.
  put16(maxp, 2);
  maxp.resize(32, 0);
  tables.emplace_back("maxp", maxp);
  std::vector<uint8_t> name;
  // No name records; the 6 is where the strings would start, right after this header.
  for (uint32_t v : {0u, 0u, 6u}) put16(name, v);
  tables.emplace_back("name", name);
  std::vector<uint8_t> post;
  // Version 3 carries no glyph names, so the 32-byte header is the whole table.
  put32(post, 0x00030000);
  post.resize(32, 0);
  tables.emplace_back("post", post);

  std::vector<uint8_t> font;
  put32(font, 0x00010000);
  // Nine tables, followed by the search values derived from that count: 128 is 16 times the
  // largest power of two in 9, 3 is its exponent, and 16 is 9 * 16 - 128. Adding a table above
  // changes all four, and it must go in tag order, as the directory is sorted.
  for (uint32_t v : {9u, 128u, 3u, 16u}) put16(font, v);
  // The first table starts after the 12-byte header and nine 16-byte records, at 156.
  uint32_t offset = static_cast<uint32_t>(12 + 16 * tables.size());
  for (const auto& [tag, bytes] : tables) {
    font.insert(font.end(), tag.begin(), tag.end());
    // The checksum field is left at 0.
    put32(font, 0);
    put32(font, offset);
    put32(font, static_cast<uint32_t>(bytes.size()));
    // Tables start on 4-byte boundaries while the record above keeps the true length: `loca` is 6
    // bytes long but takes 8.
    offset += static_cast<uint32_t>((bytes.size() + 3) & ~size_t{3});
  }
  // Has to walk the tables in the same order and pad them the same way as the loop above, or the
  // offsets already written would point at the wrong bytes.
  for (const auto& [tag, bytes] : tables) {
    font.insert(font.end(), bytes.begin(), bytes.end());
    font.resize((font.size() + 3) & ~size_t{3}, 0);
  }
  return font;
}

// One font file under many ids, as a server may push it table after table: one copy of the
// bytes, and one family for the atlas to bake.
TEST_F(Tables, FontsNamingOneFileShareOneCopyAndOneFamily) {
  ui::UiContext ui;
  for (int i = 0; i < 64; ++i) apply(NetEvent{net::events::Font{"m:f" + std::to_string(i), *ui::builtin_font()}});
  ASSERT_EQ(app().fonts.pending.size(), 64u);
  for (const auto& [name, bytes] : app().fonts.pending) EXPECT_EQ(bytes, app().fonts.pending.front().second) << name;
  ui.begin_frame({640, 480});
  EXPECT_TRUE(ui::rebuild_font_definitions(app().fonts, ui, ui::builtin_font()).empty());
  ui.end_frame();
  ui.begin_frame({640, 480});
  // The family is named after the first id that brought the file, so 64 names resolve to one.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(app().fonts.family_for(ui, "m:f" + std::to_string(i)), "mod-font-m:f0");
  ui.end_frame();
  // A later name for the same file joins its family; another file has its own.
  apply(NetEvent{net::events::Font{"m:late", *ui::builtin_font()}});
  std::vector<uint8_t> other = *ui::builtin_font();
  other.insert(other.end(), 4, 0);  // past every table: the same font, another file
  ASSERT_TRUE(offer_font(app().fonts, "m:other", other));
  ui.begin_frame({640, 480});
  EXPECT_TRUE(ui::rebuild_font_definitions(app().fonts, ui, ui::builtin_font()).empty());
  ui.end_frame();
  ui.begin_frame({640, 480});
  EXPECT_EQ(app().fonts.family_for(ui, "m:late"), "mod-font-m:f0");
  EXPECT_EQ(app().fonts.family_for(ui, "m:other"), "mod-font-m:other");
  EXPECT_NE(ui.font_for("mod-font-m:f0"), ui.font_for("mod-font-m:other"));
  ui.end_frame();
}

// A model's skin is counted where the session keeps it, not charged: sent again it replaces
// itself, a smaller one in its place keeps none of the larger one's pixels, and the session
// ending gives every byte back.
TEST_F(Tables, ModelSkinsAreCountedWhereTheyAreKept) {
  // The fake renderer's record of the skins it was given has its room before the session.
  h.renderer.skins.reserve(16);
  // Baselines taken after the reserve above, so the figures below reflect the skins and not the
  // recorder's growth.
  const uint64_t allocated = h.total->allocated();
  const uint64_t charged = h.total->charged();
  const auto skin = [](uint32_t side) {
    texture::Image image;
    image.width = side;
    image.height = side;
    image.pixels.assign(uint64_t{side} * side * 4, 7);
    return image;
  };
  constexpr uint64_t kLarge = 64 * 64 * 4;
  // No model is installed under these names, so on_model_skin skips the GPU check and only the
  // session total is in play.
  for (int i = 0; i < 4; ++i) apply(NetEvent{net::events::ModelTexture{"m:e" + std::to_string(i), skin(64)}});
  EXPECT_GE(h.total->allocated(), allocated + 4 * kLarge);
  const uint64_t four = h.total->allocated();
  apply(NetEvent{net::events::ModelTexture{"m:e0", skin(64)}});
  EXPECT_EQ(h.total->allocated(), four) << "sent again, a skin replaces itself";
  apply(NetEvent{net::events::ModelTexture{"m:e0", skin(2)}});
  // Going from 16384 bytes of pixels to 16 must free nearly all of them; 1024 bytes are left as
  // slack for bookkeeping.
  EXPECT_LT(h.total->allocated(), four - kLarge + 1024);
  EXPECT_EQ(h.total->charged(), charged) << "nothing was charged by hand";
  EXPECT_EQ(app().pushed.skins.at("m:e0").width, 2u);
  // The app goes first and the meter outlives it, so the total can still be read once the tables
  // are gone.
  h.app.reset();
  EXPECT_EQ(h.total->allocated(), 0u);

  // Skins that each fitted when decoded, applied together past the total: those that no longer
  // fit are not kept, and the log says so once.
  testing::AppHarness small(3 * kLarge + kLarge / 2 + (allocated + charged));
  log::Capture capture;
  // All six are queued before a single apply, so none is dropped while the others are still
  // waiting; the limit is met as they are filed one by one.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(small.events->send(NetEvent{net::events::ModelTexture{"m:s" + std::to_string(i), skin(64)}}).ok());
  }
  ASSERT_TRUE(small.app->apply_server_messages());
  EXPECT_EQ(small.app->pushed.skins.size(), 3u);
  EXPECT_LE(small.total->held(), small.total->limit());
  // Three skins are turned away, but on_model_skin logs only the first refusal of a session.
  std::size_t told = 0;
  for (const log::Event& e : capture.events()) told += e.message.starts_with("model skin refused: ") ? 1 : 0;
  EXPECT_EQ(told, 1u);
}

// Many model entries naming one file, as the session's decodes hand them on: the entries of
// the registered scale share the one import; every copy that is made (a scale of its own) is
// counted in the session's total where it is made, and one past it is refused with a notice.
TEST_F(Tables, ModelEntriesShareTheirImportAndCountEveryCopy) {
  auto rig = std::make_shared<const model::Model>(model::build_player_rig());
  // The bytes of vertices and indices alone: a lower bound for what a copy of the model takes.
  const uint64_t geometry = rig->vertices.size() * sizeof(model::ModelVertex) + rig->indices.size() * sizeof(uint32_t);
  const uint64_t before = h.total->held();
  // A scale of 1 passes the import on as it is, so the entries hold the same pointer.
  for (int i = 0; i < 64; ++i) apply(NetEvent{net::events::Model{"m:e" + std::to_string(i), rig, 1.0f}});
  for (const auto& [name, held] : app().pushed.models) EXPECT_EQ(held, rig) << name;
  // Sixty-four copies would add at least 64 times the geometry; the allowance of four covers the
  // table's own nodes and names.
  EXPECT_LT(h.total->held(), before + 4 * geometry) << "no entry of the import's scale made a copy";
  EXPECT_EQ(h.total->charged(), 0u) << "nothing was charged by hand";

  // What one scaled entry holds, as the meter sees it.
  testing::AppHarness probe;
  const uint64_t probe_before = probe.total->held();
  ASSERT_TRUE(probe.events->send(NetEvent{net::events::Model{"m:big0", rig, 2.0f}}).ok());
  ASSERT_TRUE(probe.app->apply_server_messages());
  // Measured rather than computed, as an entry also holds its node, its name and whatever else the
  // meter counts for it.
  const uint64_t one = probe.total->held() - probe_before;
  EXPECT_GE(one, geometry) << "the scaled copy is counted where it is made";

  // One and a half entries: the first fits with room to spare and the second cannot.
  const uint64_t limit = one + one / 2;
  testing::AppHarness small(limit);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(small.events->send(NetEvent{net::events::Model{"m:big" + std::to_string(i), rig, 2.0f}}).ok());
  }
  ASSERT_TRUE(small.app->apply_server_messages());
  ASSERT_EQ(small.app->pushed.models.size(), 1u) << "room for one scaled copy";
  // A scale of 2 makes a copy, so the pointer must differ from the import, which other entries may
  // share and which stays unscaled.
  EXPECT_NE(small.app->pushed.models.at("m:big0"), rig);
  EXPECT_EQ(small.app->pushed.models.at("m:big0")->vertices[0].position[1], rig->vertices[0].position[1] * 2);
  // on_model makes the scaled copy before it looks at the total, so a refusal has to release it
  // again on return.
  EXPECT_LE(small.total->held(), limit) << "the refused copy went";
  ASSERT_EQ(small.app->notices.size(), 1u);
  EXPECT_EQ(small.app->notices.back().text,
            "model `m:big1` will not be drawn: it would take what this server has pushed past the " +
                std::to_string(limit) + " bytes a client holds for it");
}

// Each dialog is bounded; the forms a server may open are not, so what they hold together is
// held to the session's total: its tree as it was decoded, and what drawing it takes. One past
// it is refused, and closing one makes room.
TEST_F(Tables, OpenDialogsAreHeldToTheSessionTotal) {
  wire::WidgetNode label;
  label.kind = varnok::ui::Label{std::string(1000, 'x')};
  // Four labels of 1000 characters: the 4000 bytes of text that the lower bound below counts on.
  const std::vector<wire::WidgetNode> tree(4, label);
  const auto show = [&](testing::AppHarness& on, std::string form) {
    {
      // Made as the session decodes it, in the session's account.
      const alloc::Scope scope(&on.total->account());
      ASSERT_TRUE(on.events->send(NetEvent{net::events::Dialog{form, tree, false}}).ok());
    }
    ASSERT_TRUE(on.app->apply_server_messages());
  };
  testing::AppHarness probe;
  const uint64_t probe_before = probe.total->held();
  show(probe, "a");
  const uint64_t each = probe.total->held() - probe_before;
  EXPECT_GE(each, 4000 + net::dialog_draw_bytes(tree)) << "its tree and its drawing";

  // Two dialogs and a half, so the third is the first that does not fit.
  testing::AppHarness small(2 * each + each / 2);
  show(small, "a");
  show(small, "b");
  show(small, "c");
  EXPECT_EQ(small.app->open_dialogs.size(), 2u);
  ASSERT_EQ(small.app->notices.size(), 1u);
  EXPECT_TRUE(small.app->notices.back().text.starts_with("the dialog `c` could not be opened: it would take what "
                                                          "this server has pushed past the "));
  EXPECT_LE(small.total->held(), small.total->limit());
  // Updating an open dialog replaces what it holds.
  show(small, "a");
  EXPECT_EQ(small.app->open_dialogs.size(), 2u);
  EXPECT_LE(small.total->held(), small.total->limit());
  // Closing `a` must give back both its tree and its drawing share, or `c` would be refused again.
  ASSERT_TRUE(small.events->send(NetEvent{NetEvent::CloseDialog{"a"}}).ok());
  ASSERT_TRUE(small.app->apply_server_messages());
  show(small, "c");
  EXPECT_EQ(small.app->open_dialogs.size(), 2u);
  EXPECT_TRUE(small.app->open_dialogs.contains("c"));
  EXPECT_LE(small.total->held(), small.total->limit());
  small.app.reset();
  EXPECT_EQ(small.total->held(), 0u);
}

// The same rules as the probe test above, read from real font bytes: 'x' is not a probe character,
// and a symbol font's digit at 0xF030 is not looked for.
TEST(FontProbe, AFontNeedsOnlyOneOfTheProbeGlyphs) {
  EXPECT_TRUE(font_readable(one_glyph_font('0', 1))) << "a digit and no letter";
  EXPECT_TRUE(font_readable(one_glyph_font(' ', 1)));
  EXPECT_FALSE(font_readable(one_glyph_font('x', 1)));
  EXPECT_TRUE(font_readable(one_glyph_font(0xF061, 0))) << "a symbol font's 'a'";
  EXPECT_FALSE(font_readable(one_glyph_font(0xF030, 0)));
}

TEST(FontProbe, ReadsOnlyTrueTypeAndOpenType) {
  std::vector<uint8_t> font = *ui::builtin_font();
  EXPECT_TRUE(font_readable(font));
  std::vector<uint8_t> woff = font;
  // The signature of a WOFF web font; the rest of the bytes stay those of a readable font, so the
  // refusal rests on the signature.
  woff[0] = 'w', woff[1] = 'O', woff[2] = 'F', woff[3] = 'F';
  EXPECT_FALSE(font_readable(woff));
  // One byte short of the 12-byte header that every such file starts with.
  EXPECT_FALSE(font_readable(std::span(font).first(11)));
  EXPECT_FALSE(font_readable(std::span(font).first(4096))) << "cut short";

  // The head table, found through the table directory.
  auto be32 = [&](size_t at) {
    return uint32_t{font[at]} << 24 | uint32_t{font[at + 1]} << 16 | uint32_t{font[at + 2]} << 8 | font[at + 3];
  };
  // 0 can mean not found, because the records start at byte 12.
  size_t record = 0;
  // The table count is the big-endian word at byte 4, and each record takes 16 bytes: tag,
  // checksum, offset, length.
  for (size_t i = 0, tables = size_t{font[4]} << 8 | font[5]; i < tables; ++i) {
    if (std::string_view(reinterpret_cast<const char*>(&font[12 + 16 * i]), 4) == "head") record = 12 + 16 * i;
  }
  ASSERT_NE(record, 0u);
  std::vector<uint8_t> no_em = font;
  // The record's offset field, at +8, leads to the table; units per em are its bytes 18 and 19.
  // Glyph sizes are divided by that value, so 0 cannot be scaled.
  no_em[be32(record + 8) + 18] = 0;
  no_em[be32(record + 8) + 19] = 0;
  EXPECT_FALSE(font_readable(no_em)) << "units per em 0";
  std::vector<uint8_t> short_head = font;
  // The length field is at +12. Only the recorded length changes, to one byte less than the 54 the
  // table needs; the data itself stays whole.
  short_head[record + 12] = short_head[record + 13] = short_head[record + 14] = 0;
  short_head[record + 15] = 53;
  EXPECT_FALSE(font_readable(short_head)) << "a head table of 53 bytes";
}

// Each channel is multiplied by alpha: 255 at alpha 128 becomes 128, alpha 255 changes nothing,
// and alpha 0 leaves every channel at 0 whatever colour was sent.
TEST_F(Tables, ThemeColoursArePremultipliedAndTransparentMeansBlack) {
  wire::ThemeEntry theme;
  theme.mod = "m";
  theme.font = "display";
  theme.text_colour = wire::Rgba{200, 100, 50, 0};
  theme.accent_colour = wire::Rgba{200, 100, 50, 255};
  theme.button_colour = wire::Rgba{255, 255, 255, 128};
  apply(NetEvent{ServerMessage::Theme{theme}});
  EXPECT_EQ(app().theme.mod_id, "m");
  EXPECT_EQ(app().theme.text, ui::rgba(0, 0, 0, 0));
  EXPECT_EQ(app().theme.accent, ui::rgba(200, 100, 50, 255));
  EXPECT_EQ(app().theme.button, ui::rgba(128, 128, 128, 128));
  EXPECT_FALSE(app().theme.background);
  apply(NetEvent{ServerMessage::Theme{std::nullopt}});
  EXPECT_TRUE(app().theme.is_empty());
}

TEST_F(Tables, SoundCuesSettingsAndHoverLinesKeepTheLaterValue) {
  apply(NetEvent{ServerMessage::SoundBindings{{{"dig", "m:a", "m"}, {"dig", "m:b", "m"}, {"step", "m:c", "m"}}}});
  EXPECT_EQ(app().pushed.sound_bindings.at("dig"), "m:b");
  // Material 7 comes twice around material 2. on_hover_lines sorts stably, so the two lines for 7
  // keep their arrival order and the last one overwrites the first.
  apply(NetEvent{ServerMessage::HoverLines{{{7, "seven"}, {2, "two"}, {7, "later"}}}});
  EXPECT_EQ(app().pushed.hover_lines, (std::map<MaterialId, std::string>{{2, "two"}, {7, "later"}}));

  // `m:gone` has a saved choice but is missing from the table sent below, so nothing may be sent
  // for it.
  app().pushed.setting_choices = {{"m:hard", 1}, {"m:gone", 3}};
  commands();
  wire::ModSettingEntry hard;
  hard.id = "m:hard";
  apply(NetEvent{ServerMessage::ModSettings{{hard}}});
  const auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto& set = std::get<net::Command::SetSetting>(sent[0].value);
  EXPECT_EQ(set.setting_id, "m:hard");
  EXPECT_EQ(set.value, 1u);
}

TEST_F(Tables, BadgesLastAtMostThirtySeconds) {
  ServerMessage::ShowOver badge;
  badge.entity = 4;
  badge.count = 1;
  badge.seconds = 100;
  apply(NetEvent{badge});
  const SessionTime expiry = app().pushed.badges.at(4).expiry;
  // The 100 seconds are clamped to 30. The half second allows for the clock moving on between the
  // message and this reading.
  EXPECT_NEAR(std::chrono::duration<double>(expiry - app().session_time()).count(), 30.0, 0.5);
  // NaN would pass through a clamp unchanged, so on_show_over turns it into 0 seconds and the
  // badge expires at once.
  badge.seconds = std::nanf("");
  apply(NetEvent{badge});
  EXPECT_LE(app().pushed.badges.at(4).expiry, app().session_time());
  badge.count = 0;
  apply(NetEvent{badge});
  EXPECT_TRUE(app().pushed.badges.empty());

  // As many wait as the client holds entities; those already waiting are still renewed.
  badge.count = 1;
  badge.seconds = 10;
  // The last ten ids come when the table is full and are dropped. None of these entities was
  // spawned, so all the badges are waiting ones.
  for (uint64_t id = 1; id <= EntityTable::kMaxEntities + 10; ++id) {
    badge.entity = id;
    apply(NetEvent{badge});
  }
  EXPECT_EQ(app().pushed.badges.size(), EntityTable::kMaxEntities);
  EXPECT_FALSE(app().pushed.badges.contains(EntityTable::kMaxEntities + 1));
  badge.entity = 1;
  badge.count = 5;
  apply(NetEvent{badge});
  EXPECT_EQ(app().pushed.badges.at(1).count, 5);
}

TEST_F(Tables, BurstsAreLitByTheMirrorAndNeverDarkerThanTheFloor) {
  wire::ParticleBurst burst;
  burst.position = {8.5, 8.5, 8.5};
  burst.count = 3;
  burst.colour = {255, 255, 255, 255};
  burst.lifetime = 1;
  apply(NetEvent{ServerMessage::ParticleBursts{{burst}}});
  ASSERT_EQ(app().particles.list.size(), 3u);
  // With no light the channel is 0 and so is the sun's share, which leaves the floor of 0.12.
  EXPECT_FLOAT_EQ(app().particles.list[0].colour[0], 0.12f);
  EXPECT_FLOAT_EQ(app().particles.list[0].light, 1.0f) << "no light held: full sky";

  app().particles.list.clear();
  app().world.set_light({0, 0, 0}, LightLayer::uniform(0x8F00));  // sun 8, red 15
  app().daylight = 0.5f;
  apply(NetEvent{ServerMessage::ParticleBursts{{burst}}});
  ASSERT_EQ(app().particles.list.size(), 3u);
  // Red is 15 of 15, and the greatest of block light, sun and floor is taken, so the dimmed sun
  // does not lower it.
  EXPECT_FLOAT_EQ(app().particles.list[0].colour[0], 1.0f);
  // Green has no block light of its own, so the sun decides: 8/15 at half daylight, about 0.27,
  // which is above the floor.
  EXPECT_FLOAT_EQ(app().particles.list[0].colour[1], 8.0f / 15 * 0.5f);
  // The sun level is passed on without daylight, so it stays 8/15 although daylight is 0.5.
  EXPECT_FLOAT_EQ(app().particles.list[0].light, 8.0f / 15);

  // One free place for a burst of three.
  app().particles.list.resize(Particles::kMax - 1);
  apply(NetEvent{ServerMessage::ParticleBursts{{burst}}});
  EXPECT_EQ(app().particles.list.size(), Particles::kMax) << "a full list drops the rest";
}

TEST_F(Tables, EntitiesKeepTheirFourNewestStates) {
  wire::EntitySnapshot e;
  e.id = 3;
  e.model = "m:cow";
  apply(NetEvent{ServerMessage::EntitySpawn{{e}}});
  ASSERT_TRUE(app().entities.entries.contains(3));
  // The second 11 and the late 9 are not newer than what is held and are skipped. The spawn's own
  // state and tick 10 then fall off the front as 12, 13 and 14 arrive.
  for (uint64_t tick : {10, 11, 11, 9, 12, 13, 14}) {
    EntityStateEntry s;
    s.id = 3;
    s.offset = {static_cast<float>(tick), 0, 0};
    // A state for an id that was never spawned must not create an entity; the empty table at the
    // end of the test shows that it did not.
    EntityStateEntry unknown = s;
    unknown.id = 99;
    apply(NetEvent{ServerMessage::EntityState{tick, {s, unknown}}});
  }
  std::vector<uint64_t> ticks;
  for (const Snapshot& s : app().entities.entries.at(3).track.entries) ticks.push_back(s.tick);
  EXPECT_EQ(ticks, (std::vector<uint64_t>{11, 12, 13, 14}));
  wire::ArmedEntity armed;
  armed.id = 3;
  armed.main_hand.emplace();
  armed.main_hand->material = 9;
  apply(NetEvent{ServerMessage::EntityArmed{{armed}}});
  EXPECT_EQ(app().entities.entries.at(3).main_hand->material, 9);
  // 42 was never spawned; despawning it does not stop 3 from being removed.
  apply(NetEvent{ServerMessage::EntityDespawn{{3, 42}}});
  EXPECT_TRUE(app().entities.entries.empty());
}

TEST_F(Tables, EntitiesKeepTheirSpawnsLookAndARespawnReplacesIt) {
  wire::EntitySnapshot e;
  e.id = 4;
  e.model = "m:player";
  e.nametag = "Ada";
  e.tint = {200, 100, 50};
  e.collider = Collider{1.8f, 5.4f};
  apply(NetEvent{ServerMessage::EntitySpawn{{e}}});
  ASSERT_TRUE(app().entities.entries.contains(4));
  const EntityRecord& first = app().entities.entries.at(4);
  EXPECT_EQ(first.model, "m:player");
  EXPECT_EQ(first.nametag, "Ada");
  EXPECT_EQ(first.collider, e.collider);
  // The spawn files a first snapshot of its own, so the track is not empty before any state
  // message has come.
  EXPECT_EQ(first.track.entries.at(0).tint, e.tint);

  // Spawned again under another name, then without one: the old name goes.
  for (const std::optional<std::string>& name : {std::optional<std::string>{"Bo"}, std::optional<std::string>{}}) {
    e.nametag = name;
    apply(NetEvent{ServerMessage::EntitySpawn{{e}}});
    // Compares the optional itself, so the second round requires the name to be absent and not
    // merely empty.
    EXPECT_EQ(app().entities.entries.at(4).nametag, name);
  }
}

}  // namespace
}  // namespace varnok::client
