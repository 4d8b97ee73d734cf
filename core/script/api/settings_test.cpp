#include "core/script/api/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/script/api/actions.h"
#include "core/script/api/api_test_support.h"

namespace varnok::script {
namespace {

using ::testing::HasSubstr;
using testing::registry_entry;

const std::string kPlayer(64, 'a');

class Settings : public testing::ModFixture {
 protected:
  Settings() : ModFixture("d") {}

  // Files answers["aaa…"][id] = answer, as the server does.
  void answer(const std::string& id, lua_Integer value) {
    ASSERT_TRUE(lua::protect(vm_.lua(), [&](lua_State* L) {
                  lua::get_named(L, kAnswersKey);
                  if (lua_getfield(L, -1, kPlayer.c_str()) != LUA_TTABLE) {
                    lua_pop(L, 1);
                    lua_newtable(L);
                    lua_pushvalue(L, -1);
                    lua_setfield(L, -3, kPlayer.c_str());
                  }
                  lua_pushinteger(L, value);
                  lua_setfield(L, -2, id.c_str());
                }).ok());
  }

  // Appends a setting entry as the manifest reader files one.
  void manifest_setting(const std::string& id) {
    ASSERT_TRUE(lua::protect(vm_.lua(), [&](lua_State* L) {
                  lua::get_named(L, kSettingsKey);
                  lua_createtable(L, 0, 7);
                  lua_pushstring(L, id.c_str());
                  lua_setfield(L, -2, "id");
                  lua_pushstring(L, "d");
                  lua_setfield(L, -2, "mod_id");
                  lua_pushinteger(L, 1);
                  lua_setfield(L, -2, "default");
                  lua_newtable(L);
                  lua_setfield(L, -2, "options");
                  lua_pushboolean(L, true);
                  lua_setfield(L, -2, "manifest");
                  lua::append(L, -2);
                }).ok());
  }

  std::string setting(const std::string& player, const std::string& id) {
    return run("return game.setting('" + player + "', '" + id + "')");
  }
};

TEST_F(Settings, FilesACheckboxAndADropdownWithTheirClampedDefaults) {
  run("game.register_setting{id = 'nameplates', name = 'Show name tags', default = 1}");
  run("game.register_setting{id = 'level', options = {'gentle', 'ordinary', 'unfair'}, default = 7, key = 'x'}");
  run("game.register_setting{id = 'd:plain', options = {}, default = 5, description = 'a line'}");
  EXPECT_EQ(registry_entry(vm_, kSettingsKey),
            "{[1]={default=1,description=\"\",id=\"d:nameplates\",mod_id=\"d\",name=\"Show name tags\",options={}},"
            "[2]={default=2,description=\"\",id=\"d:level\",mod_id=\"d\",name=\"level\","
            "options={[1]=\"gentle\",[2]=\"ordinary\",[3]=\"unfair\"}},"
            "[3]={default=1,description=\"a line\",id=\"d:plain\",mod_id=\"d\",name=\"d:plain\",options={}}}");
}

TEST_F(Settings, RefusesWithoutFilingAnything) {
  struct Case {
    std::string spec;
    std::string message;
  };
  const Case cases[] = {
      {"{id = 'd', options = {'only'}}",
       "register_setting(\"d\"): a choice of one is not a choice. Leave `options` out for a checkbox, or give at "
       "least two"},
      {"{name = 'x'}", "register_setting: field `id`: expected string, got nil"},
      {"{id = 'other:x'}",
       "mod `d` may not register into namespace `other`: a mod owns only its own id as a namespace"},
      {"{id = 'x', default = -1}",
       "register_setting(\"x\"): field `default`: integer -1 is not an unsigned 32-bit integer"},
      {"{id = 'x', options = 'a,b'}", "register_setting(\"x\"): field `options`: expected table, got string"},
      {"{id = 'x', options = {'a', {}}}", "register_setting(\"x\"): field `options[2]`: expected string, got table"},
      {"{id = 'x', name = {}}", "register_setting(\"x\"): field `name`: expected string, got table"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of("game.register_setting" + c.spec), c.message) << c.spec;
  }
  EXPECT_EQ(registry_entry(vm_, kSettingsKey), "{}");
}

TEST_F(Settings, ASettingOfTheManifestIsDeclaredOnceAndALuaOneTwice) {
  manifest_setting("d:fog");
  EXPECT_EQ(error_of("game.register_setting{id = 'fog'}"), "d:fog is declared in mod.toml; declare a setting once");
  run("game.register_setting{id = 'hints', default = 1}");
  run("game.register_setting{id = 'hints', default = 0}");
  // The first entry answers.
  EXPECT_EQ(setting(kPlayer, "d:hints"), "true");
  EXPECT_EQ(setting(kPlayer, "d:fog"), "true");
}

TEST_F(Settings, AnswersThePlayersAnswerOrTheDefault) {
  run("game.register_setting{id = 'nameplates', default = 1}");
  run("game.register_setting{id = 'level', options = {'gentle', 'ordinary', 'unfair'}, default = 1}");
  run("game.register_setting{id = 'hard', options = {'gentle', 'ordinary', 'unfair'}, default = 7}");
  EXPECT_EQ(setting(kPlayer, "d:nameplates"), "true");
  EXPECT_EQ(setting(kPlayer, "d:level"), "ordinary");
  EXPECT_EQ(setting(kPlayer, "d:hard"), "unfair");
  EXPECT_EQ(setting(kPlayer, "level"), "nil");  // not qualified for the caller
  EXPECT_EQ(setting(kPlayer, "d:nobody"), "nil");

  answer("d:level", 5);
  answer("d:nameplates", 2);
  EXPECT_EQ(setting(kPlayer, "d:level"), "unfair");
  EXPECT_EQ(setting(kPlayer, "d:nameplates"), "true");
  answer("d:nameplates", 0);
  EXPECT_EQ(setting(kPlayer, "d:nameplates"), "false");
  answer("d:level", -1);  // unreadable: the default
  EXPECT_EQ(setting(kPlayer, "d:level"), "ordinary");
  // Only the lowercase form finds the player's answers.
  EXPECT_EQ(setting(std::string(64, 'A'), "d:nameplates"), "true");
}

TEST_F(Settings, IsClosedWithTheWindowWhileSettingStillAnswers) {
  run("game.register_setting{id = 'early', default = 1}");
  ASSERT_TRUE(vm_.close_registration().ok());
  EXPECT_EQ(error_of("game.register_setting{id = 'late', options = {'one'}}"), "mod `d`: registration is closed");
  EXPECT_EQ(setting(kPlayer, "d:early"), "true");
}

TEST_F(Settings, WorldOptionAnswersExactlyTheRecordedId) {
  EXPECT_EQ(run("return game.world_option('d:size')"), "nil");  // nothing recorded
  ASSERT_TRUE(lua::protect(vm_.lua(), [&](lua_State* L) {
                lua_newtable(L);
                lua_pushstring(L, "large");
                lua_setfield(L, -2, "d:size");
                lua_pushboolean(L, false);
                lua_setfield(L, -2, "d:caves");
                lua::set_named(L, kWorldOptionsKey);
              }).ok());
  EXPECT_EQ(run("return game.world_option('d:size')"), "large");
  EXPECT_EQ(run("return game.world_option('d:caves')"), "false");
  EXPECT_EQ(run("return game.world_option('size')"), "nil");
  EXPECT_EQ(run("return game.world_option('d:other')"), "nil");
  EXPECT_THAT(error_of("return game.world_option()"), HasSubstr("expected string, got nil"));
}

TEST_F(Settings, ActionsAppendInOrderAndRefuseNoField) {
  run("game.register_action{id = 'jump_higher'}");
  run("game.register_action{id = 'd:dash', description = 'Dash ahead', default_key = 'NoSuchKey', key = 'KeyF'}");
  run("game.register_action{id = 'dash'}");
  EXPECT_EQ(registry_entry(vm_, kActionsKey),
            "{[1]={default_key=\"\",description=\"\",id=\"d:jump_higher\",mod_id=\"d\"},"
            "[2]={default_key=\"NoSuchKey\",description=\"Dash ahead\",id=\"d:dash\",mod_id=\"d\"},"
            "[3]={default_key=\"\",description=\"\",id=\"d:dash\",mod_id=\"d\"}}");
}

TEST_F(Settings, ActionRefusalsAppendNothing) {
  EXPECT_EQ(error_of("game.register_action{description = 'x'}"), "register_action: field `id`: expected string, got nil");
  EXPECT_EQ(error_of("game.register_action{id = 'other:dash'}"),
            "mod `d` may not register into namespace `other`: a mod owns only its own id as a namespace");
  EXPECT_EQ(error_of("game.register_action{id = 'dash', default_key = {}}"),
            "register_action: field `default_key`: expected string, got table");
  ASSERT_TRUE(vm_.close_registration().ok());
  EXPECT_EQ(error_of("game.register_action{id = 'late'}"), "mod `d`: registration is closed");
  EXPECT_EQ(registry_entry(vm_, kActionsKey), "{}");
}

}  // namespace
}  // namespace varnok::script
