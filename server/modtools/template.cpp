/*
 * Turns the options for a new mod into a directory on disk, and checks such a directory by running
 * the mods check on a private copy. Writing passes the id rules, the text rules and a look at the
 * target path before the first file is made; then each entry of mod_template_files() has its
 * placeholders filled and is written in list order. The check wants a directory that holds just
 * the one mod, so the tree is copied into a new temporary directory, checked there and removed.
 * Failures come back as results, and CreateModError turns its kind into a sentence.
 */
#include "server/modtools/template.h"

#include <stdlib.h>

#include <cstdio>
#include <system_error>

#include "core/modload/file_io.h"
#include "core/modload/ids.h"
#include "core/toml_escape.h"
#include "server/modtools/template_files.h"

namespace varnok::modtools {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Empty text fails too, as no character sets has_content. Only a line feed and a double quote are
// barred outright: a tab, a carriage return or a backslash passes beside other text and is left to
// fill().
bool acceptable_text(std::string_view text) {
  bool has_content = false;
  for (char c : text) {
    if (c == '\n' || c == '"') return false;
    if (!is_blank(c)) has_content = true;
  }
  return has_content;
}

std::string escape_lua(std::string_view value) {
  std::string out;
  // Unsigned, because with a signed char the bytes of UTF-8 text would be negative and fall under
  // the `< 0x20` test; as it is, they are copied unchanged.
  for (unsigned char c : value) {
    if (c == '\\' || c == '"' || c == '\'') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03u", static_cast<unsigned>(c));  // three digits: never runs into a digit after it
      out += buffer;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Each placeholder is replaced where the template holds it, in one pass, so
// a value that happens to contain placeholder text stays as given.
std::string fill(std::string_view text, const CreateModOptions& options, Fill how) {
  auto escaped = [&](const std::string& value) {
    switch (how) {
      case Fill::Toml: return toml_escaped(value);
      case Fill::Lua: return escape_lua(value);
      default: return value;
    }
  };
  // The id goes in unescaped: write_mod_template() has already held it to lowercase letters,
  // digits and underscores, which need no escape in TOML or Lua.
  const std::pair<std::string_view, std::string> values[] = {
      {"{{MOD_ID}}", options.id},
      {"{{MOD_NAME}}", escaped(options.name)},
      {"{{LICENSE}}", escaped(options.licence)},
      {"{{COPYRIGHT}}", escaped(options.holder)},
  };
  std::string unix_text;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped, so the written text has LF line ends whatever
    // the stored text had. This runs before any value is put in, so a CR inside a name survives.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unix_text.push_back(text[i]);
  }
  std::string out;
  size_t at = 0;
  while (at < unix_text.size()) {
    bool replaced = false;
    if (unix_text.compare(at, 2, "{{") == 0) {
      for (const auto& [placeholder, value] : values) {
        // compare() stops at the end of the text, so a placeholder cut short there is simply
        // unequal. On a match `at` moves past the placeholder and the value is not scanned itself.
        // Braces that match no placeholder are copied one character at a time.
        if (unix_text.compare(at, placeholder.size(), placeholder) == 0) {
          out += value;
          at += placeholder.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(unix_text[at++]);
  }
  return out;
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::string display_name_from_id(std::string_view id) {
  std::string out;
  size_t at = 0;
  // Runs once more when `at` equals the size, where the piece is empty; `end + 1` then passes the
  // size and ends the loop. "cool__blocks_" splits into "cool", "", "blocks" and "", and skipping
  // the empty pieces gives "Cool Blocks".
  while (at <= id.size()) {
    size_t end = id.find('_', at);
    if (end == std::string_view::npos) end = id.size();
    std::string_view piece = id.substr(at, end - at);
    if (!piece.empty()) {
      if (!out.empty()) out.push_back(' ');
      char first = piece.front();
      if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
      out.push_back(first);
      out.append(piece.substr(1));
    }
    at = end + 1;
  }
  return out;
}

CreateModOptions CreateModOptions::from_cli(std::string id, std::optional<std::string> name,
                                            std::optional<std::string> licence, std::optional<std::string> holder) {
  CreateModOptions options;
  // The name is made before the id is moved away, and the holder below reads the name already
  // settled, so a given name "Shiny" leads to "Shiny authors".
  options.name = name ? std::move(*name) : display_name_from_id(id);
  options.id = std::move(id);
  options.licence = licence ? std::move(*licence) : std::string("MIT");
  options.holder = holder ? std::move(*holder) : options.name + " authors";
  return options;
}

std::string CreateModError::message() const {
  switch (kind) {
    case Kind::InvalidId:
      return "`" + text + "` is not a mod id: lowercase letters, digits and underscores, starting with a letter";
    case Kind::RefusedId: {
      // Shows no more of the id than the allowed length, so an id of any size gives a short
      // message: of 65 letters, 64 appear.
      const std::string_view shown = std::string_view(text).substr(0, modload::manifest::kMaxModIdBytes);
      return std::string("`").append(shown).append("` cannot be a mod id: ").append(io_error);
    }
    case Kind::BadText: return "the " + text + " must be one line, not empty, with no double quote in it";
    case Kind::Exists: return std::string("`").append(path.string()) + "` already exists; a template never overwrites";
    case Kind::Write: return "cannot write `" + path.string() + "`: " + io_error;
  }
  return {};
}

// The refusals come in a fixed order, and the first that applies is returned: form of the id,
// refused id, name, licence, holder, target already there. A write that fails later leaves the
// files written before it in place.
Result<std::filesystem::path, CreateModError> write_mod_template(const CreateModOptions& options,
                                                                const std::filesystem::path& into) {
  if (!modload::manifest::is_valid_id(options.id)) return CreateModError{CreateModError::Kind::InvalidId, options.id, {}, {}};
  if (auto reason = modload::manifest::mod_id_refusal(options.id))
    return CreateModError{CreateModError::Kind::RefusedId, options.id, {}, std::move(*reason)};
  for (const auto& [value, word] : {std::pair{&options.name, "name"}, std::pair{&options.licence, "licence"},
                                    std::pair{&options.holder, "copyright holder"}}) {
    if (!acceptable_text(*value)) return CreateModError{CreateModError::Kind::BadText, word, {}, {}};
  }
  std::filesystem::path dir = into / options.id;
  std::error_code ec;
  // symlink_status() looks at the link itself, so a dangling link counts as taken. A lookup that
  // fails for another reason than a missing path is refused here as well, since it does not show
  // that the place is free.
  if (std::filesystem::symlink_status(dir, ec).type() != std::filesystem::file_type::not_found ||
      (ec && ec != std::errc::no_such_file_or_directory)) {
    return CreateModError{CreateModError::Kind::Exists, {}, dir, {}};
  }
  for (const auto& file : mod_template_files()) {
    std::filesystem::path target = dir / file.path;
    // Makes `dir` itself with the first file, and the subdirectories as their files come up; a
    // directory that is already there is no error.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return CreateModError{CreateModError::Kind::Write, {}, target.parent_path(), system_text(ec)};
    // Binary files have to skip fill(): it drops a CR before an LF, and the PNG signature contains
    // just that pair.
    std::string bytes = file.fill == Fill::None ? file.bytes : fill(file.bytes, options, file.fill);
    auto written = modload::write_whole_file(target, bytes);
    if (!written.ok()) return CreateModError{CreateModError::Kind::Write, {}, target, written.error().message()};
  }
  return dir;
}

// Goes down into each directory as it meets it and stops at the first error, leaving what was
// copied so far for the caller to deal with.
Result<void> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to, ec);
  if (ec) return Error(system_text(ec));
  std::filesystem::directory_iterator entries(from, ec);
  if (ec) return Error(system_text(ec));
  for (const auto& entry : entries) {
    std::filesystem::path target = to / entry.path().filename();
    // A link to a directory is not walked into, so a link pointing back up the tree cannot make
    // this recurse without end.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      auto copied = copy_dir_recursive(entry.path(), target);
      if (!copied.ok()) return copied;
      continue;
    }
    std::filesystem::copy_file(entry.path(), target, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return Error(system_text(ec));
  }
  return {};
}

Result<ModCheckReport> check_new_mod(const std::filesystem::path& mod_dir) {
  std::filesystem::path name = mod_dir.filename();
  if (name.empty()) name = mod_dir.parent_path().filename();  // "dir/" names dir
  // `/` has no last part even after parent_path(), and `.` or `..` would not name a directory of
  // its own below the work directory.
  if (name.empty() || name == "." || name == "..") {
    return Error(std::string("`").append(mod_dir.string()) + "` has no name to check under");
  }
  // A fresh directory only this process can have made: a predictable name in a
  // shared temporary directory could be prepared by another user.
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return Error("cannot copy the mod out to check it: " + system_text(ec));
  std::string pattern = (temp / "varnok-create-mod-XXXXXX").string();
  // mkdtemp() replaces the six X in place, so `pattern` must be writable and names the new
  // directory only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Error("cannot copy the mod out to check it: " + std::generic_category().message(errno));
  }
  std::filesystem::path work = pattern;
  // The mod keeps its own directory name one level down, and the check is given `work`, the level
  // above, where this mod is the sole entry.
  auto copied = copy_dir_recursive(mod_dir, work / name);
  Result<ModCheckReport> outcome = copied.ok() ? check_mods_dir(work)
                                               : Result<ModCheckReport>(Error(
                                                     "cannot copy the mod out to check it: " + copied.error().message()));
  // Runs whether or not the copy and the check succeeded; an error of its own is dropped, so
  // `outcome` stands.
  std::filesystem::remove_all(work, ec);
  return outcome;
}

}  // namespace varnok::modtools
