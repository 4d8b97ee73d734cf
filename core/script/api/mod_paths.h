// Paths that mods write relative to their own directory (textures, models,
// pictures). The text is checked first: backslashes become slashes, and an
// empty path, an absolute one (a leading slash, or a colon anywhere, as in a
// drive letter) and one with a ".." part are refused. A texture that exists is
// then resolved: through links, it must stay inside the mod's canonical
// directory and be a regular file, so that a link cannot have a file from
// elsewhere on the server pushed to clients as a texture.
#pragma once

#include <string>
#include <string_view>

#include "core/content_hash.h"
#include "core/error.h"
#include "core/script/lua.h"

namespace varnok::script {

// The path with every backslash turned into a slash, or "{caller}: path `{path}`
// {reason}. Paths are relative to your mod's own directory.", the reason being
// "is empty", "is absolute" or "escapes the mod directory".
Result<std::string> mod_file_path(std::string_view caller, std::string_view path);

// The same rule in a block's words: "register_block(\"{id}\"): texture path
// `{path}` {reason}. Paths are relative to your mod's own directory.", with the
// namespaced id. Items use it too.
Result<std::string> texture_path(std::string_view id, std::string_view path);

// Checks a texture path as the mod wrote it and answers the path to file: the
// text by `texture_path`, then, when the mod's directory is recorded and the
// file is there, its place: a texture that resolves outside the directory
// "escapes the mod directory", one that is a directory or a device "is not a
// regular file" (in `texture_path`'s message). A texture not there yet is
// filed as it stands; the content push reports it. Raises.
std::string check_texture(lua_State* L, std::string_view mod_id, std::string_view id, std::string_view path);

// Checks a file that the server will push to clients as the mod names it, and
// answers the path to file (`mod_file_path`'s text): the mod's directory must
// be recorded ("{caller}: mod `{mod}` has no directory to read from"); the
// file must be there ("{caller}: `{path}` is not a file in mod `{mod}`'s
// directory: {system text}"), resolve inside the directory through every link
// (`mod_file_path`'s "escapes the mod directory"), be a regular file (the same
// not-a-file text) and hold at most 16 MiB ("{caller}: `{path}` is {n} bytes,
// and a client takes at most 16777216"). Reads nothing. Raises.
std::string check_mod_file(lua_State* L, std::string_view mod_id, std::string_view caller, std::string_view path);

// "{caller}: `{path}` is not a file in mod `{mod_id}`'s directory: {reason}",
// the reason being the system's text for the failed read.
std::string not_a_mod_file_error(std::string_view caller, std::string_view path, std::string_view mod_id,
                                 std::string_view reason);

// Reads a file that the mod names for clients to fetch and answers its content
// hash; files nothing and reads the disk at every call. Refusals, raised in
// this order: the path text (`mod_file_path`'s words); "{caller}: mod `{mod_id}`
// has no directory to read from"; "{caller}: `{path}` is not a file clients
// are sent — a picture is a .png or .jpg" for a kind that is not pushed; a file
// whose place, through links, is outside the mod's directory "escapes the mod
// directory" (in `mod_file_path`'s words); a file that cannot be read,
// `not_a_mod_file_error`; "{caller}: `{path}` is {size} bytes, and a client
// takes at most 16777216". Only a regular file is read, and at most one byte
// past the limit.
ContentHash register_mod_file(lua_State* L, std::string_view mod_id, std::string_view caller, std::string_view path);

}  // namespace varnok::script
