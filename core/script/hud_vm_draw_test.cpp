/*
 * Checks the drawing functions from the script's side: each case loads a short script whose top
 * level draws, then looks at the frame store or at the error the load returned. The fixture holds
 * one state per test, and no test runs a frame, so commands pile up and the helpers compare the
 * count before and after a load. Accepted calls are compared by the fields of the stored command,
 * refused ones by their message. The last test does without the fixture and takes the frame store
 * away.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/script/hud_vm.h"

namespace varnok::script {
namespace {

// Runs one script top level that draws, and gives what it drew (the frame
// store keeps a load's commands until the next frame) or the error.
class HudDraw : public ::testing::Test {
 protected:
  HudDraw() : vm_(std::move(HudVm::create(many_scripts())).value()) {}

  // Every successful draw below is a script of its own.
  static HudConfig many_scripts() {
    // The default limits are too low here: the text test loads 11 scripts where 8 are accepted,
    // and the refusal test makes 17 attempts where 16 are allowed.
    HudConfig config;
    config.max_scripts = 1000;
    config.max_load_attempts = 1000;
    return config;
  }

  HudCommand draw(const std::string& source) {
    size_t before = vm_.frame().commands().size();
    auto loaded = vm_.load_script("m", source);
    EXPECT_TRUE(loaded.ok()) << source << ": " << (loaded.ok() ? "" : loaded.error().detail);
    EXPECT_EQ(vm_.frame().commands().size(), before + 1) << source;
    // The checks above are EXPECT because ASSERT needs a function returning void, so a failed load
    // still gets here. With no commands at all, a default one is returned rather than calling
    // back() on an empty list.
    return vm_.frame().commands().empty() ? HudCommand{} : vm_.frame().commands().back();
  }

  // The error's first line without the position Lua puts in front.
  std::string refusal(const std::string& source) {
    size_t before = vm_.frame().commands().size();
    auto loaded = vm_.load_script("m", source);
    EXPECT_EQ(vm_.frame().commands().size(), before) << source;
    if (loaded.ok()) return "<loaded>";
    std::string detail = loaded.error().detail;
    detail = detail.substr(0, detail.find('\n'));
    // The mod id is "m" and the sources are one line long, hence the fixed text. It is removed
    // only at the very start; a message without it is left as it is.
    const std::string position = "m/hud.lua:1: ";
    if (detail.rfind(position, 0) == 0) detail = detail.substr(position.size());
    return detail;
  }

  HudVm vm_;
};

// Independent of packed() in the drawing code, so a changed channel order there fails the
// comparisons.
uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | uint32_t{a} << 24;
}

TEST_F(HudDraw, TextDefaultsAndClamps) {
  auto plain = std::get<HudText>(draw("hud.text({text = 'hi'})"));
  EXPECT_EQ(plain.anchor, HudAnchor::TopLeft);
  EXPECT_EQ(plain.x, 0);
  EXPECT_EQ(plain.y, 0);
  EXPECT_EQ(plain.size, 24);
  EXPECT_EQ(plain.colour, rgba(255, 255, 255, 255));
  EXPECT_EQ(plain.text, "hi");

  struct Case {
    const char* fields;
    int16_t x;
    uint16_t size;
    uint32_t colour;
  };
  // Fractions are cut towards zero (12.9 to 12, -12.9 to -12), out-of-range numbers stop at the
  // type's limits, and NaN counts as a missing field, so size gets 24. Colours are read by
  // position: three entries leave alpha at the default 255, and the keys r, g and b are not looked
  // at, which leaves white.
  const Case cases[] = {
      {"x = 40000", 32767, 24, rgba(255, 255, 255, 255)},
      {"x = -1e9", -32768, 24, rgba(255, 255, 255, 255)},
      {"x = 12.9, size = -5", 12, 0, rgba(255, 255, 255, 255)},
      {"x = -12.9, size = 70000", -12, 65535, rgba(255, 255, 255, 255)},
      {"x = 0/0, size = 0/0", 0, 24, rgba(255, 255, 255, 255)},
      {"x = '17', colour = {255, 0, 0}", 17, 24, rgba(255, 0, 0, 255)},
      {"colour = {300, -4, 10.7, 128}", 0, 24, rgba(255, 0, 10, 128)},
      {"colour = {r = 1, g = 2, b = 3}", 0, 24, rgba(255, 255, 255, 255)},
  };
  for (const Case& c : cases) {
    auto text = std::get<HudText>(draw(std::string("hud.text({") + c.fields + "})"));
    EXPECT_EQ(text.x, c.x) << c.fields;
    EXPECT_EQ(text.size, c.size) << c.fields;
    EXPECT_EQ(text.colour, c.colour) << c.fields;
  }
  EXPECT_EQ(std::get<HudText>(draw("hud.text({text = 12})")).text, "12");
  // Exactly at the limit of 512 bytes; RefusalsDrawNothing has the 513 that goes over.
  EXPECT_EQ(std::get<HudText>(draw("hud.text({text = string.rep('a', 512)})")).text.size(), 512u);
}

TEST_F(HudDraw, OtherKindsReadTheirFields) {
  auto rect = std::get<HudRect>(draw("hud.rect({anchor = 'center', w = 10, h = 4.5, colour = {255, 0, 0}})"));
  EXPECT_EQ(rect.anchor, HudAnchor::Centre);
  EXPECT_EQ(rect.w, 10);
  EXPECT_EQ(rect.h, 4);
  EXPECT_EQ(rect.colour, rgba(255, 0, 0, 160));

  for (auto [fill, stored] : {std::pair{"0.5", 500}, {"1.7", 1000}, {"-0.2", 0}, {"0/0", 0}, {"nil", 0}}) {
    auto bar = std::get<HudBar>(draw(std::string("hud.bar({fill = ") + fill + ", anchor = 'bottom'})"));
    EXPECT_EQ(bar.fill, stored) << fill;
    EXPECT_EQ(bar.anchor, HudAnchor::Bottom);
    EXPECT_EQ(bar.colour, rgba(255, 255, 255, 255));
    EXPECT_EQ(bar.background, rgba(0, 0, 0, 160));
  }

  std::string hex(64, 'a');
  // One upper-case digit in front of lower-case ones: both are accepted, and the first of a pair
  // is the high half, giving 0xFA.
  hex[0] = 'F';
  auto image = std::get<HudImage>(draw("hud.image({hash = '" + hex + "', w = 3})"));
  EXPECT_EQ(image.hash.bytes[0], 0xFA);
  EXPECT_EQ(image.hash.bytes[31], 0xAA);
  EXPECT_EQ(image.w, 3);

  auto icon = std::get<HudIcon>(draw("hud.icon({material = 7.9, shape = -1})"));
  EXPECT_EQ(icon.material, 7);
  EXPECT_EQ(icon.shape, 0u);
  EXPECT_EQ(icon.size, 48);
  EXPECT_TRUE(icon.cells.empty());
  auto big = std::get<HudIcon>(draw("hud.icon({material = 1e9, shape = 2^31, size = 0/0})"));
  EXPECT_EQ(big.material, 65535);
  EXPECT_EQ(big.shape, 0x7FFFFFFu);
  EXPECT_EQ(big.size, 48);
  // A constructor gives the table a raw length of 27 whatever its holes.
  std::string cells = "{1, 2, 3, 4, nil, 0/0, 1e6";
  for (int i = 8; i <= 27; ++i) cells += ", " + std::to_string(i);
  auto cut = std::get<HudIcon>(draw("hud.icon({cells = " + cells + "}})"));
  ASSERT_EQ(cut.cells.size(), 27u);
  EXPECT_EQ(cut.cells[0], 1);
  EXPECT_EQ(cut.cells[4], 0);
  EXPECT_EQ(cut.cells[5], 0);
  EXPECT_EQ(cut.cells[6], 65535);
  EXPECT_EQ(cut.cells[26], 27);
}

TEST_F(HudDraw, RefusalsDrawNothing) {
  const std::string not_anchor =
      "` is not an anchor: expected one of top_left, top, top_right, left, centre, right, bottom_left, bottom, "
      "bottom_right";
  std::string hex(64, '0');
  std::string with_g = hex;
  with_g[9] = 'g';
  // 61 + 2 + 1 bytes make 64, so the length is right and the refusal has to come from the
  // non-ASCII bytes.
  std::string non_ascii = hex.substr(0, 61) + "\xc3\xa9" + "0";  // é across two digit pairs
  struct Case {
    std::string source;
    std::string error;
  };
  const Case cases[] = {
      {"hud.text({anchor = 'Top'})", "`Top" + not_anchor},
      {"hud.rect({anchor = 'middle'})", "`middle" + not_anchor},
      {"hud.image({hash = '" + hex.substr(1) + "'})",
       std::string("`").append(hex.substr(1)) + "` is not a content hash: expected 64 hex characters, got 63"},
      {"hud.image({})", "`` is not a content hash: expected 64 hex characters, got 0"},
      {"hud.image({hash = '" + with_g + "'})", "`0g` is not hex"},
      {"hud.image({hash = '" + non_ascii + "'})", "a content hash must be plain ASCII hex"},
      {"local c = {} for i = 1, 26 do c[i] = 1 end hud.icon({cells = c})",
       "hud.icon: `cells` has 26 entries; it is one per cell of a block, 27"},
      {"hud.text({text = string.rep('a', 513)})", "that text is 513 bytes, over the 512 a HUD string may be"},
      {"hud.hide_builtin('chat')",
       "`chat` is not an engine HUD element: the engine draws crosshair. Chat and the settings screen are not on "
       "this list and cannot be hidden — moderation and rebinding have to work whatever a server pushes."},
      {"hud.text({x = {}})", "field `x`: expected number, got table"},
      {"hud.text({x = 'west'})", "field `x`: expected number, got string"},
      {"hud.text({colour = 3})", "field `colour`: expected table, got integer"},
      {"hud.text({text = '\\xff'})", "field `text`: expected UTF-8 text, got invalid bytes"},
      {"hud.icon({cells = 3})", "field `cells`: expected table, got integer"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.source), c.error) << c.source;
  // These are refused by the argument check, before a field is read, and just the part of the
  // message that names the argument is compared.
  for (const char* call : {"hud.text()", "hud.rect(5)", "hud.hide_builtin({})"}) {
    EXPECT_NE(refusal(call).find("bad argument #1"), std::string::npos) << call << ": " << refusal(call);
  }
  EXPECT_TRUE(vm_.frame().hidden().empty());
}

TEST(HudDrawFrame, MissingFrameStoreIsAnEngineFault) {
  auto vm = HudVm::create({});
  ASSERT_TRUE(vm.ok());
  // The store's pointer is cleared through a protected call, so a Lua error would come back as a
  // failed result instead of ending in Lua's panic handler.
  ASSERT_TRUE(lua::protect(vm->lua(), [](lua_State* L) { hud_vm::set_frame(L, nullptr); }).ok());
  auto drawn = vm->load_script("m", "hud.rect({})");
  ASSERT_FALSE(drawn.ok());
  EXPECT_NE(drawn.error().detail.find("the HUD frame is not available; this is an engine fault, not a script one"),
            std::string::npos);
  // hide_builtin looks up the store itself and has a shorter message than the drawing functions,
  // which go through push_command.
  auto hidden = vm->load_script("m", "hud.hide_builtin('crosshair')");
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error().detail.substr(0, hidden.error().detail.find('\n')), "the HUD frame is not available");
}

}  // namespace
}  // namespace varnok::script
