#include "core/content_index.h"

#include <algorithm>
#include <system_error>

#include "core/crypto.h"
#include "core/script/mod_files.h"
#include "core/text.h"

namespace varnok {

namespace fs = std::filesystem;

ContentIndexError ContentIndexError::io(fs::path path, Error cause) {
  ContentIndexError e;
  e.kind = Kind::Io;
  e.path = std::move(path);
  e.cause = std::move(cause);
  return e;
}

std::string ContentIndexError::message() const {
  switch (kind) {
    case Kind::Io: return "could not read `" + path.string() + "`";
    case Kind::FileTooLarge:
      return std::string("`").append(path.string()) + "` is " + std::to_string(size) + " bytes, over the " +
             std::to_string(kContentFileLimit) +
             "-byte per-file limit. Shipping it would make every joining player download it before they could play.";
    case Kind::ModTooLarge:
      return "mod `" + mod_id + "` has " + std::to_string(total) + " bytes of content, over the " +
             std::to_string(kModContentLimit) + "-byte limit";
  }
  return {};
}

Error ContentIndexError::to_error() const {
  if (cause) return Error(message(), *cause);
  return Error(message());
}

namespace {

ContentIndexError io_error(const fs::path& path, const std::error_code& ec) {
  return ContentIndexError::io(path, Error(ec.message()));
}

ContentIndexError file_too_large(const fs::path& path, uint64_t size) {
  ContentIndexError e;
  e.kind = ContentIndexError::Kind::FileTooLarge;
  e.path = path;
  e.size = size;
  return e;
}

ContentIndexError mod_too_large(const std::string& mod_id, uint64_t total) {
  ContentIndexError e;
  e.kind = ContentIndexError::Kind::ModTooLarge;
  e.mod_id = mod_id;
  e.total = total;
  return e;
}

// Component by component, each compared as bytes; a path that is a leading
// part of another comes first. So a/b.png sorts before a.png.
bool component_less(const fs::path& a, const fs::path& b) {
  auto i = a.begin();
  auto j = b.begin();
  for (; i != a.end() && j != b.end(); ++i, ++j) {
    int order = i->native().compare(j->native());
    if (order != 0) return order < 0;
  }
  return i == a.end() && j != b.end();
}

// The name clients and the content tables use for a file of a mod.
std::string path_text(const fs::path& relative) {
  std::string text = utf8_lossy(relative.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string with_slashes(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// An extra file's path relative to the canonical mod directory, when it is a
// regular file inside it; none for anything else, which is left out quietly.
std::optional<fs::path> extra_file(const fs::path& dir, std::string_view written) {
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  auto located = script::locate_inside(root, with_slashes(written));
  if (!located.ok()) return std::nullopt;
  if (!fs::is_regular_file(fs::status(*located, ec)) || ec) return std::nullopt;
  fs::path relative = located->lexically_relative(root);
  if (relative.empty()) return std::nullopt;
  return relative;
}

}  // namespace

Result<void, ContentIndexError> mod_file_walk(const fs::path& root, const fs::path& directory,
                                              std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  const fs::directory_iterator end;
  if (ec) return io_error(directory, ec);
  while (it != end) {
    const fs::directory_entry& entry = *it;
    // What the listing reports, links not followed.
    fs::file_status status = entry.symlink_status(ec);
    if (ec) return io_error(directory, ec);
    if (fs::is_symlink(status)) {
      // A link leads elsewhere, perhaps out of the mod: never walked or indexed.
    } else if (fs::is_directory(status)) {
      auto walked = mod_file_walk(root, entry.path(), out);
      if (!walked.ok()) return walked;
    } else if (is_content_file(entry.path())) {
      fs::path relative = entry.path().lexically_relative(root);
      if (!relative.empty() && *relative.begin() != "..") out.push_back(std::move(relative));
    }
    it.increment(ec);
    if (ec) return io_error(directory, ec);
  }
  return {};
}

Result<ContentHash, ContentIndexError> ContentIndex::add_mod(const std::string& mod_id, const fs::path& dir,
                                                             const std::vector<std::string>& extra_files) {
  std::vector<fs::path> files;
  auto walked = mod_file_walk(dir, dir, files);
  if (!walked.ok()) return std::move(walked).error();
  for (const std::string& written : extra_files) {
    auto relative = extra_file(dir, written);
    if (relative && std::find(files.begin(), files.end(), *relative) == files.end()) {
      files.push_back(std::move(*relative));
    }
  }
  std::stable_sort(files.begin(), files.end(), component_less);

  blake3::Hasher digest;
  digest.update(kModContentTag).update(mod_id);
  uint64_t total = 0;
  for (const fs::path& relative : files) {
    const fs::path full = dir / relative;
    // Opened inside the canonical directory, as a regular file: a link swapped
    // in since the walk cannot have a file from elsewhere pushed.
    auto file = script::open_inside(dir, relative);
    if (!file.ok()) return ContentIndexError::io(full, file.error().to_error());
    const uint64_t size = file->size();
    if (size > kContentFileLimit) return file_too_large(full, size);
    total += size;
    if (total > kModContentLimit) return mod_too_large(mod_id, total);
    auto bytes = file->read(kContentFileLimit);
    if (!bytes.ok()) {
      const script::ModFileError& e = bytes.error();
      if (e.kind == script::ModFileError::Kind::TooLarge) return file_too_large(full, e.size);
      return ContentIndexError::io(full, e.to_error());
    }
    // A file that changed size since it was opened counts as read, so the
    // mod's limit bounds what is held in memory.
    total = total - size + bytes->size();
    if (total > kModContentLimit) return mod_too_large(mod_id, total);

    const ContentHash hash = ContentHash::of(*bytes);
    const std::string text = path_text(relative);
    digest.update(text).update(hash.bytes);
    files_.insert_or_assign(std::pair(mod_id, text), hash);
    if (!by_hash_.contains(hash)) {
      total_bytes_ += bytes->size();
      by_hash_.emplace(hash, ContentEntry{text, mod_id, std::vector<uint8_t>(bytes->begin(), bytes->end()), hash});
    }
  }
  ContentHash mod_digest{digest.finalize()};
  mods_.emplace_back(mod_id, mod_digest);
  return mod_digest;
}

std::optional<ContentHash> ContentIndex::file_hash(std::string_view mod_id, std::string_view path) const {
  auto found = files_.find(std::pair(std::string(mod_id), with_slashes(path)));
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

const ContentEntry* ContentIndex::entry(const ContentHash& hash) const {
  auto found = by_hash_.find(hash);
  return found == by_hash_.end() ? nullptr : &found->second;
}

}  // namespace varnok
