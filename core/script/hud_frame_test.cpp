/*
 * Checks the frame's limits and rollback directly, then the limits again through Lua. The first
 * two tests call HudFrame itself. The last runs push_command under lua::protect, so a raised error
 * comes back as a result, and it installs and then removes a frame to cover both states.
 */
#include "core/script/hud_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "core/script/test_support.h"

namespace varnok::script {
namespace {

HudText text_of(size_t bytes) {
  HudText t;
  t.text.assign(bytes, 'a');
  return t;
}

TEST(HudFrame, CountIsCheckedBeforeTextLength) {
  HudFrame frame;
  EXPECT_TRUE(frame.push(text_of(512)).ok());
  auto too_long = frame.push(text_of(513));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message(), "that text is 513 bytes, over the 512 a HUD string may be");
  // The 512-byte text already holds one place, so 511 rectangles fill the frame to 512.
  for (int i = 1; i < 512; ++i) ASSERT_TRUE(frame.push(HudRect{}).ok());
  // 600 bytes breaks both limits, so the message shows which check ran first.
  auto full = frame.push(text_of(600));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message(), "this frame already has 512 draw commands, which is all it may have");
  EXPECT_EQ(frame.commands().size(), 512u);
}

TEST(HudFrame, TruncateUndoesOneScriptsDrawingAndHides) {
  HudFrame frame;
  ASSERT_TRUE(frame.push(HudRect{}).ok());
  EXPECT_TRUE(frame.hide(HudBuiltin::Crosshair));  // an earlier script hid it
  HudFrame::Mark before = frame.mark();
  ASSERT_TRUE(frame.push(HudBar{}).ok());
  // The element is already in the list, so the mark's hidden count of 1 covers it and truncate
  // leaves it there.
  EXPECT_FALSE(frame.hide(HudBuiltin::Crosshair));
  frame.truncate(before);
  EXPECT_EQ(frame.commands().size(), 1u);
  EXPECT_TRUE(frame.is_hidden(HudBuiltin::Crosshair));

  frame.clear();
  before = frame.mark();
  frame.hide(HudBuiltin::Crosshair);  // only the failing script hid it
  frame.truncate(before);
  EXPECT_FALSE(frame.is_hidden(HudBuiltin::Crosshair));
}

TEST(HudPushCommand, RaisesWithoutAFrameAndWhenRefused) {
  auto vm = testing::new_vm();
  auto push = [&](HudCommand command) -> std::string {
    auto result = lua::protect(vm.lua(), [&](lua_State* L) { hud_vm::push_command(L, std::move(command)); });
    return result.ok() ? "ok" : result.error().message;
  };
  EXPECT_EQ(push(HudRect{}), "the HUD frame is not available; this is an engine fault, not a script one");

  // Room for 2 commands, with at most 4 bytes in a text. The refused 5-byte text takes no place,
  // so the next text and the icon still fit and the rectangle is the one too many.
  HudFrame frame(2, 4);
  ASSERT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) { hud_vm::set_frame(L, &frame); }).ok());
  EXPECT_EQ(push(text_of(5)), "that text is 5 bytes, over the 4 a HUD string may be");
  EXPECT_EQ(push(text_of(4)), "ok");
  EXPECT_EQ(push(HudIcon{}), "ok");
  EXPECT_EQ(push(HudRect{}), "this frame already has 2 draw commands, which is all it may have");
  ASSERT_EQ(frame.commands().size(), 2u);
  EXPECT_EQ(frame.commands()[1].index(), 4u);  // the icon

  ASSERT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) { hud_vm::set_frame(L, nullptr); }).ok());
  EXPECT_EQ(push(HudRect{}), "the HUD frame is not available; this is an engine fault, not a script one");
}

}  // namespace
}  // namespace varnok::script
