/*
 * These tests drive the Lua media functions in a VM holding a mod named `hud` and compare what
 * they file, answer or refuse. Registrations are judged by the registry tables they leave behind,
 * which also shows that refused pictures and a ninth font add no entry. Picture and hash tests
 * work on real files in the mod's directory, with links, a pipe and sizes around the limit. The
 * last fixture calls content_hash_arg directly on a table built by a Lua expression.
 */
#include "core/script/api/media.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/script/api/api_test_support.h"
#include "core/script/mod_files.h"

namespace varnok::script {
namespace {

using ::testing::HasSubstr;
using testing::registry_entry;

// The mod's files live in a subdirectory of `dir_`, so a test can also put a file beside the mod,
// outside the directory it may read from.
class Media : public testing::ModFixture {
 protected:
  Media() : ModFixture("hud") {}

  void write(const std::string& relative, std::string_view bytes) { dir_.write(mod_ + "/" + relative, bytes); }
  // The expected hash comes from the bytes alone, so a matching answer shows that neither the path
  // nor the id enters into it.
  std::string hex_of(std::string_view bytes) { return ContentHash::of(bytes).to_hex(); }
};

// Nothing is clamped: a gain of 50 and a pitch_variance of -2 are filed as they are. Leaving them
// out files 1.0 and 0.0, and the unknown field `extra` is dropped without an error. An unprefixed
// id gains the mod's namespace, so `ping` becomes `hud:ping`, while `hud:loud` stays as written.
TEST_F(Media, RegistersSoundsWithTheirNumbersAsGiven) {
  run("game.register_sound{id = 'ping', file = 'sounds/ping.ogg'}");
  run("game.register_sound{id = 'hud:loud', file = 'loud.ogg', gain = 50, pitch_variance = -2, extra = true}");
  // Repeating `ping` must give a third entry and leave the first one alone. The gain of 0.1 comes
  // back as 0.10000000149012 because it passes through single precision.
  run("game.register_sound{id = 'ping', file = 'sounds/ping2.ogg', gain = 0.1}");
  EXPECT_EQ(registry_entry(vm_, kSoundsKey),
            "{[1]={file=\"sounds/ping.ogg\",gain=1.0,id=\"hud:ping\",mod_id=\"hud\",pitch_variance=0.0},"
            "[2]={file=\"loud.ogg\",gain=50.0,id=\"hud:loud\",mod_id=\"hud\",pitch_variance=-2.0},"
            "[3]={file=\"sounds/ping2.ogg\",gain=0.10000000149012,id=\"hud:ping\",mod_id=\"hud\","
            "pitch_variance=0.0}}");

  struct Case {
    const char* call;
    const char* message;
  };
  const Case cases[] = {
      {"game.register_sound{file = 'a.ogg'}", "register_sound: field `id`: expected string, got nil"},
      {"game.register_sound{id = 'a'}", "register_sound: field `file`: expected string, got nil"},
      {"game.register_sound{id = 'a', file = 'a.ogg', gain = 'loud'}",
       "register_sound: field `gain`: expected number, got string"},
      {"game.register_sound{id = 'other:a', file = 'a.ogg'}",
       "mod `hud` may not register into namespace `other`: a mod owns only its own id as a namespace"},
      {"game.register_font{id = 'f'}", "register_font: field `file`: expected string, got nil"},
      {"game.register_picture{id = 'p'}", "register_picture: field `file`: expected string, got nil"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.call), c.message) << c.call;
  // A plain string instead of a table is refused before any field is read; only the part of the
  // message that names the types is pinned.
  EXPECT_THAT(error_of("game.register_sound('ping')"), HasSubstr("expected table, got string"));
}

TEST_F(Media, PushesAtMostEightFonts) {
  // Seven distinct ids leave room for one entry more. Repeating `f1` takes that place, so the next
  // call would be the ninth entry and is refused although only seven different ids exist.
  run("for i = 1, 7 do game.register_font{id = 'f' .. i, file = 'f.ttf'} end");
  run("game.register_font{id = 'f1', file = 'again.ttf'}");  // a second entry, counted
  EXPECT_EQ(error_of("game.register_font{id = 'f9', file = 'f.ttf'}"), "mod `hud`: a server may push at most 8 fonts");
  const std::string fonts = registry_entry(vm_, kFontsKey);
  EXPECT_NE(fonts.find("[8]={file=\"again.ttf\",id=\"hud:f1\",mod_id=\"hud\"}"), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find("[9]"), std::string::npos);
}

// With no id, the file's path serves as the id under the mod's namespace. Registering the same
// file twice gives the same hash and two entries.
TEST_F(Media, RegistersAPictureByReadingAndHashingItNow) {
  write("textures/slot.png", "slot pixels");
  write("sounds/beep.wav", "beep");
  const std::string slot = hex_of("slot pixels");
  EXPECT_EQ(run("return game.register_picture{file = 'textures/slot.png'}"), slot);
  EXPECT_EQ(run("return game.register_picture{file = 'textures/slot.png'}"), slot);
  // The C++ and Lua escapes leave one backslash in the path. The file is found as
  // textures/slot.png, yet the entry keeps the backslash as the mod wrote it.
  EXPECT_EQ(run("return game.register_picture{file = 'textures\\\\slot.png', id = 'slot'}"), slot);
  // A sound passes here too, since the check is for a kind of file that clients are sent and not
  // for an image.
  EXPECT_EQ(run("return game.register_picture{file = 'sounds/beep.wav'}"), hex_of("beep"));
  EXPECT_EQ(registry_entry(vm_, kPicturesKey),
            "{[1]={file=\"textures/slot.png\",id=\"hud:textures/slot.png\",mod_id=\"hud\"},"
            "[2]={file=\"textures/slot.png\",id=\"hud:textures/slot.png\",mod_id=\"hud\"},"
            "[3]={file=\"textures\\slot.png\",id=\"hud:slot\",mod_id=\"hud\"},"
            "[4]={file=\"sounds/beep.wav\",id=\"hud:sounds/beep.wav\",mod_id=\"hud\"}}");
  EXPECT_EQ(error_of("game.register_picture{file = 'textures/slot.png', id = 'core:slot'}"),
            "mod `hud` may not register into namespace `core`: a mod owns only its own id as a namespace");
}

TEST_F(Media, ReadsOnlyPushedRegularFilesInsideTheMod) {
  write("notes.txt", "notes");
  write("big.png", "");
  // Growing the empty file to 16777217 bytes puts it one past the limit without writing that much
  // content from the test.
  std::filesystem::resize_file(mod_dir() / "big.png", kModFileLimit + 1);
  write("exact.png", "");
  std::filesystem::resize_file(mod_dir() / "exact.png", kModFileLimit);
  // This file goes into the parent of the mod's directory, so the link made next lies inside the
  // mod but leads out of it. The link's .json name passes the check on the kind of file, which
  // lets the case reach the check on its place.
  dir_.write("secret.json", "server key");
  std::filesystem::create_symlink(dir_.path() / "secret.json", mod_dir() / "key.json");
  std::filesystem::create_directories(mod_dir() / "dir.png");
  // Opening a pipe for reading normally waits for a writer, so this case also shows that the read
  // path doesn't hang on one. Without the assertion, a failed mkfifo would turn it into a second
  // missing-file case.
  ASSERT_EQ(::mkfifo((mod_dir() / "pipe.ogg").c_str(), 0600), 0);

  struct Case {
    const char* file;
    std::string message;
  };
  // The rows cover the stages of the refusal: the path's text, the kind of file, the size, the
  // place through links, and what is found on disk.
  const Case cases[] = {
      {"../x.png",
       "register_picture: path `../x.png` escapes the mod directory. Paths are relative to your mod's own directory."},
      {"/x.png", "register_picture: path `/x.png` is absolute. Paths are relative to your mod's own directory."},
      {"notes.txt", "register_picture: `notes.txt` is not a file clients are sent — a picture is a .png or .jpg"},
      {"big.png", "register_picture: `big.png` is 16777217 bytes, and a client takes at most 16777216"},
      {"key.json",
       "register_picture: path `key.json` escapes the mod directory. Paths are relative to your mod's own directory."},
      {"missing.png", "register_picture: `missing.png` is not a file in mod `hud`'s directory: No such file or directory"},
      {"dir.png", "register_picture: `dir.png` is not a file in mod `hud`'s directory: Is a directory"},
      {"pipe.ogg", "register_picture: `pipe.ogg` is not a file in mod `hud`'s directory: not a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of("return game.register_picture{file = '" + std::string(c.file) + "'}"), c.message) << c.file;
  }
  // The refused calls must leave no entry, since the picture is filed only once its file has been
  // read.
  EXPECT_EQ(registry_entry(vm_, kPicturesKey), "{}");
  // A file of exactly 16777216 bytes is still accepted. Resizing filled it with zero bytes, so the
  // expected hash is taken over that many zeros.
  EXPECT_EQ(run("return game.register_picture{file = 'exact.png'}"), hex_of(std::string(kModFileLimit, '\0')));
}

TEST_F(Media, PushesAtMost512PicturesCheckedAfterTheRead) {
  write("p.png", "p");
  // One file under 512 ids fills the table, since entries are counted and not distinct files.
  run("for i = 1, 512 do game.register_picture{file = 'p.png', id = 'p' .. i} end");
  EXPECT_EQ(error_of("game.register_picture{file = 'p.png'}"), "mod `hud`: a server may push at most 512 pictures");
  // The file is read before the cap is consulted.
  EXPECT_EQ(error_of("game.register_picture{file = 'gone.png'}"),
            "register_picture: `gone.png` is not a file in mod `hud`'s directory: No such file or directory");
}

TEST_F(Media, HashesAnyPushedModFileAtAnyTime) {
  write("music/theme.ogg", "la la");
  write("notes.txt", "notes");
  write("42.json", "{}");
  // Closing registration first makes the rest of the test prove that content_hash works outside
  // the window, while register_picture is refused even for a file that is there and readable.
  ASSERT_TRUE(vm_.close_registration().ok());
  EXPECT_EQ(run("return game.content_hash('music/theme.ogg')"), hex_of("la la"));
  EXPECT_EQ(run("return game.content_hash('music\\\\theme.ogg')"), hex_of("la la"));
  EXPECT_EQ(error_of("return game.content_hash('notes.txt')"),
            "content_hash: `notes.txt` is not a file clients are sent — a picture is a .png or .jpg");
  // A missing argument and one of the wrong type are refused with different texts.
  EXPECT_THAT(error_of("return game.content_hash()"), HasSubstr("bad argument #1"));
  EXPECT_THAT(error_of("return game.content_hash({})"), HasSubstr("expected string, got table"));
  EXPECT_EQ(error_of("return game.register_picture{file = 'music/theme.ogg'}"), "mod `hud`: registration is closed");
  EXPECT_EQ(registry_entry(vm_, kPicturesKey), "{}");
}

TEST(MediaWithoutDirectory, SaysTheModHasNoDirectory) {
  ModVm vm = testing::new_vm();
  testing::load(vm, "m", "");
  // Takes the mod's entry out of the directory table once it is loaded. The lookup then finds no
  // string for `m`, and the call is refused before the file's kind or the disk is looked at, so no
  // a.png is needed.
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua::get_named(L, "varnok.mod_dirs");
                lua_pushnil(L);
                lua_setfield(L, -2, "m");
              }).ok());
  auto result = testing::eval(vm, "m", "return game.content_hash('a.png')");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "content_hash: mod `m` has no directory to read from");
}

class ContentHashArg : public testing::ModFixture {
 protected:
  // The hash `expression` gives as the field `picture`, in hex, or the error.
  std::string read(const std::string& expression) {
    std::string out;
    // Errors raised by content_hash_arg end the protected call and come back in `done`, so the
    // caller gets either the hex or the message as one string.
    auto done = lua::protect(vm_.lua(), [&](lua_State* L) {
      if (!lua::load_text(L, "return {picture = " + expression + "}", "=test").ok()) {
        out = "<bad test expression>";
        return;
      }
      // Leaves the returned table on top of the stack, which is why the field is read from index
      // -1.
      lua_call(L, 0, 1);
      out = content_hash_arg(L, -1, "picture").to_hex();
    });
    return done.ok() ? out : done.error().message;
  }
};

TEST_F(ContentHashArg, ReadsHexOrThirtyTwoBytes) {
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::string upper = hex;
  // The cast to unsigned char is needed because toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(read("'" + hex + "'"), hex);
  EXPECT_EQ(read("'" + upper + "'"), hex);
  EXPECT_EQ(read("(function() local t = {} for i = 1, 32 do t[i] = 0 end return t end)()"), std::string(64, '0'));
  // Adding 0.0 makes the elements floats. Those with a whole value count as bytes, so 1.0 to 32.0
  // read as 01 to 20 in hex, while 1.5 is refused below.
  EXPECT_EQ(read("(function() local t = {} for i = 1, 32 do t[i] = i + 0.0 end return t end)()"),
            "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");

  const std::string not_hex = "`picture` must be a content hash: 64 hex characters, as game.content_hash answers";
  const std::string not_32 = "`picture` must be 32 bytes of content hash";
  // The strings have 63 digits, 65 digits, and 64 characters of which the last is no hex digit.
  // `{256}`, `{'x'}` and `{1.5}` are also too short to be a hash, yet they get the element's
  // error: a bad element is reported ahead of a wrong length.
  const std::pair<std::string, std::string> refused[] = {
      {"'" + hex.substr(1) + "'", not_hex},
      {"'" + hex + "0'", not_hex},
      {"'" + hex.substr(1) + "g'", not_hex},
      {"42", not_hex},
      {"nil", not_hex},
      {"{}", not_32},
      {"(function() local t = {} for i = 1, 31 do t[i] = 0 end return t end)()", not_32},
      {"(function() local t = {} for i = 1, 33 do t[i] = 0 end return t end)()", not_32},
      {"{256}", "`picture`: integer 256 is not an unsigned 8-bit integer"},
      {"{'x'}", "`picture`: expected an unsigned 8-bit integer, got string"},
      {"{1.5}", "`picture`: number 1.5 is not an unsigned 8-bit integer"},
  };
  for (const auto& [expression, message] : refused) EXPECT_EQ(read(expression), message) << expression;
}

}  // namespace
}  // namespace varnok::script
