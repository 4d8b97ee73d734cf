/*
 * Turns a path written by a mod into the file it names and reads it, refusing whatever lies
 * outside the mod directory. The text of the path is judged first, then both sides are made
 * canonical and compared, so links are followed before the decision. read_mod_file reads only what
 * resolve_mod_file has accepted.
 */
#include "core/modload/mod_file.h"

#include <system_error>

#include "core/modload/file_io.h"
#include "core/modload/theme.h"

namespace varnok::modload {
namespace {

// Whether `inner` lies strictly below `outer`, component by component.
bool is_below(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  // Whole components are compared, so `/mods/xy` is not below `/mods/x`. Equal paths end together
  // and give false.
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return i != inner.end();
}

}  // namespace

std::string ModFileError::message() const {
  switch (kind) {
    case Kind::Outside:
      return "`" + relative + "` is not inside the mod directory `" + path.string() + "`";
    case Kind::Read:
      return "could not read `" + path.string() + "`";
  }
  return {};
}

Error ModFileError::to_error() const {
  if (source) return Error(message(), *source);
  return Error(message());
}

Result<std::filesystem::path, ModFileError> resolve_mod_file(const std::filesystem::path& mod_dir,
                                                             std::string_view relative) {
  namespace fs = std::filesystem;
  const std::string rel(relative);
  auto outside = [&] { return ModFileError{ModFileError::Kind::Outside, rel, mod_dir, std::nullopt}; };
  if (!stays_inside_lexically(relative)) return outside();

  fs::path joined = mod_dir;
  std::size_t start = 0;
  // With `a/` the last start equals the size; the empty component is skipped and the loop breaks.
  while (start <= relative.size()) {
    std::size_t sep = relative.find_first_of("/\\", start);
    std::size_t end = sep == std::string_view::npos ? relative.size() : sep;
    std::string_view component = relative.substr(start, end - start);
    // Dropping empty and `.` parts makes `./fonts//title.ttf` join as `fonts/title.ttf`.
    if (!component.empty() && component != ".") joined /= std::string(component);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  auto unreadable = [&](const std::error_code& ec) {
    return ModFileError{ModFileError::Kind::Read, rel, joined, Error(ec.message())};
  };

  std::error_code ec;
  // The root is made canonical too, since a mod directory reached through a link would otherwise
  // not match its own files.
  fs::path root = fs::canonical(mod_dir, ec);
  if (ec) return unreadable(ec);
  fs::path target = fs::canonical(joined, ec);
  if (ec) return unreadable(ec);
  if (!is_below(root, target)) return outside();
  // A failed status call also gives a type other than regular, so it ends here.
  if (fs::status(target, ec).type() != fs::file_type::regular)
    return ModFileError{ModFileError::Kind::Read, rel, joined, Error("not a regular file")};

  return target;
}

Result<std::string, ModFileError> read_mod_file(const std::filesystem::path& mod_dir, std::string_view relative) {
  auto target = resolve_mod_file(mod_dir, relative);
  if (!target.ok()) return std::move(target).error();
  // Read the resolved path, so that what was checked is what is read.
  auto bytes = read_whole_file(*target);
  if (!bytes.ok()) {
    return ModFileError{ModFileError::Kind::Read, std::string(relative), *target, std::move(bytes).error()};
  }
  return std::move(bytes).value();
}

}  // namespace varnok::modload
