/*
 * Checks the paths that mods write and turns refusals into messages or Lua errors. The text check
 * comes first and needs no disk; the raising functions then look up the mod's directory in the Lua
 * registry and judge the file's place, type and size. Textures may be absent or have no recorded
 * directory, whereas files to be pushed may not. Accepted paths come back with forward slashes,
 * but messages quote the path as the mod wrote it.
 */
#include "core/script/api/mod_paths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/modload/content_kind.h"
#include "core/modload/unicode.h"
#include "core/script/mod_files.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

constexpr std::string_view kRelativeHint = ". Paths are relative to your mod's own directory.";

struct Checked {
  std::string path;                        // backslashes turned into slashes
  std::optional<std::string_view> reason;  // why it is refused
};

// Works on the text alone. Backslashes are replaced before the tests, so `\x` counts as absolute
// and `a\..\b` as containing a `..` part. The reasons are string literals, so their views stay
// valid after the Checked is gone.
Checked check_text(std::string_view written) {
  Checked c{std::string(written), std::nullopt};
  for (char& ch : c.path) {
    if (ch == '\\') ch = '/';
  }
  std::string_view path = c.path;
  // A path of nothing but white space counts as empty, though an accepted path keeps its outer
  // spaces. This test must come first, because front() needs at least one character.
  if (modload::trim_white_space(path).empty()) {
    c.reason = "is empty";
  } else if (path.front() == '/' || path.find(':') != std::string_view::npos) {
    c.reason = "is absolute";
  } else {
    // Compares whole parts between slashes. In `a/../b` the second part is `..` and the path is
    // refused, even though it would end up inside the directory; `a..b/c` passes because no part
    // equals `..`. After a trailing slash, `start` equals the length, which substr accepts and
    // answers with an empty part.
    size_t start = 0;
    for (;;) {
      size_t slash = path.find('/', start);
      if (path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..") {
        c.reason = "escapes the mod directory";
        break;
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  return c;
}

std::string mod_file_path_message(std::string_view caller, std::string_view written, std::string_view reason) {
  return std::string(caller) + ": path `" + std::string(written) + "` " + std::string(reason) +
         std::string(kRelativeHint);
}

std::string texture_message(std::string_view id, std::string_view written, std::string_view reason) {
  return "register_block(\"" + std::string(id) + "\"): texture path `" + std::string(written) + "` " +
         std::string(reason) + std::string(kRelativeHint);
}

// The mod's directory as "varnok.mod_dirs" records it, when it does.
std::optional<std::filesystem::path> mod_dir(lua_State* L, std::string_view mod_id) {
  // Stays empty when the registry value is not a table or the mod's entry is not a string. Callers
  // differ on that: check_texture skips the place check, the other two raise.
  std::optional<std::filesystem::path> dir;
  if (lua::get_named(L, kModDirsKey) == LUA_TTABLE) {
    lua_pushlstring(L, mod_id.data(), mod_id.size());
    // The path is copied while the string is still on the stack, since Lua's pointer is only
    // guaranteed until the value is popped. The two pops leave the stack as it was found.
    if (lua_rawget(L, -2) == LUA_TSTRING) dir = std::filesystem::path(lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return dir;
}

// Why a texture that is there may not be filed; none when it is a regular file
// inside the directory, or when there is nothing at the path.
std::optional<std::string_view> placement_problem(const std::filesystem::path& dir, const std::string& relative) {
  namespace fs = std::filesystem;
  // The overloads that take an error code don't throw on system errors. If exists() itself fails
  // it answers false, so the texture is treated as not there.
  std::error_code ec;
  // Through links: a dangling link is a texture that is not there.
  if (!fs::exists(dir / relative, ec)) return std::nullopt;
  // The place is judged before the type, so a link to a directory outside the mod is reported as
  // escaping and not as an irregular file.
  auto resolved = resolve_inside(dir, relative);
  if (!resolved) return "escapes the mod directory";
  if (!fs::is_regular_file(*resolved, ec)) return "is not a regular file";
  return std::nullopt;
}

}  // namespace

std::string not_a_mod_file_error(std::string_view caller, std::string_view path, std::string_view mod_id,
                                 std::string_view reason) {
  return std::string(caller) + ": `" + std::string(path) + "` is not a file in mod `" + std::string(mod_id) +
         "`'s directory: " + std::string(reason);
}

Result<std::string> mod_file_path(std::string_view caller, std::string_view path) {
  Checked c = check_text(path);
  if (c.reason) return Error(mod_file_path_message(caller, path, *c.reason));
  // The move is written out because returning a member of a local object would otherwise copy it.
  return std::move(c.path);
}

Result<std::string> texture_path(std::string_view id, std::string_view path) {
  Checked c = check_text(path);
  if (c.reason) return Error(texture_message(id, path, *c.reason));
  return std::move(c.path);
}

std::string check_texture(lua_State* L, std::string_view mod_id, std::string_view id, std::string_view path) {
  auto checked = texture_path(id, path);
  if (!checked.ok()) lua::raise(L, checked.error().message());
  // With no directory recorded, the text check is the only one made and the path is still
  // answered.
  if (auto dir = mod_dir(L, mod_id)) {
    if (auto problem = placement_problem(*dir, *checked)) lua::raise(L, texture_message(id, path, *problem));
  }
  return std::move(checked).value();
}

std::string check_mod_file(lua_State* L, std::string_view mod_id, std::string_view caller, std::string_view path) {
  namespace fs = std::filesystem;
  auto checked = mod_file_path(caller, path);
  if (!checked.ok()) lua::raise(L, checked.error().message());
  auto dir = mod_dir(L, mod_id);
  if (!dir) lua::raise(L, std::string(caller) + ": mod `" + std::string(mod_id) + "` has no directory to read from");
  std::error_code ec;
  // A missing file ends at the next line with the system's own text, before its place is
  // considered.
  fs::file_status status = fs::status(*dir / *checked, ec);  // through links
  if (ec) lua::raise(L, not_a_mod_file_error(caller, path, mod_id, ec.message()));
  auto resolved = resolve_inside(*dir, *checked);
  if (!resolved) lua::raise(L, mod_file_path_message(caller, path, "escapes the mod directory"));
  // Looking up a directory's status is no error, so `ec` holds no text for it; the system's
  // wording for EISDIR is fetched by hand.
  if (fs::is_directory(status)) lua::raise(L, not_a_mod_file_error(caller, path, mod_id, std::strerror(EISDIR)));
  if (!fs::is_regular_file(status)) lua::raise(L, not_a_mod_file_error(caller, path, mod_id, "not a regular file"));
  // The size is that of the link's target. Exactly 16777216 bytes passes and 16777217 is refused.
  uintmax_t size = fs::file_size(*resolved, ec);
  if (ec) lua::raise(L, not_a_mod_file_error(caller, path, mod_id, ec.message()));
  if (size > kModFileLimit) {
    lua::raise(L, std::string(caller) + ": `" + std::string(path) + "` is " + std::to_string(size) +
                      " bytes, and a client takes at most " + std::to_string(kModFileLimit));
  }
  return std::move(checked).value();
}

ContentHash register_mod_file(lua_State* L, std::string_view mod_id, std::string_view caller, std::string_view path) {
  auto relative = mod_file_path(caller, path);
  if (!relative.ok()) lua::raise(L, relative.error().message());
  auto dir = mod_dir(L, mod_id);
  if (!dir) lua::raise(L, std::string(caller) + ": mod `" + std::string(mod_id) + "` has no directory to read from");
  // The kind is judged from the path alone, so a file of a kind that isn't sent is refused without
  // being opened, whether it exists or not.
  if (!is_sent_kind(*relative)) {
    lua::raise(L, std::string(caller) + ": `" + std::string(path) +
                      "` is not a file clients are sent — a picture is a .png or .jpg");
  }
  // Shared by the two places that can find the file too large, so that both give the same message.
  auto too_large = [&](uint64_t size) {
    return std::string(caller) + ": `" + std::string(path) + "` is " + std::to_string(size) +
           " bytes, and a client takes at most " + std::to_string(kModFileLimit);
  };
  std::string bytes;
  {
    // Opening and the check on the place are one step here: an error of kind Outside gets the path
    // message, and other errors get the not-a-file message. The block closes over `file`, so it is
    // released before the hash is computed.
    auto file = open_inside(*dir, *relative);
    if (!file.ok()) {
      if (file.error().kind == ModFileError::Kind::Outside) {
        lua::raise(L, mod_file_path_message(caller, path, "escapes the mod directory"));
      }
      lua::raise(L, not_a_mod_file_error(caller, path, mod_id, file.error().message()));
    }
    // Refuses by the reported size before reading anything. The read carries the same limit and
    // can still answer TooLarge, in which case the size comes from its error.
    if (file->size() > kModFileLimit) lua::raise(L, too_large(file->size()));
    auto read = file->read(kModFileLimit);
    if (!read.ok()) {
      if (read.error().kind == ModFileError::Kind::TooLarge) lua::raise(L, too_large(read.error().size));
      lua::raise(L, not_a_mod_file_error(caller, path, mod_id, read.error().message()));
    }
    bytes = std::move(read).value();
  }
  return ContentHash::of(bytes);
}

}  // namespace varnok::script
