// The content index: every file the server pushes to clients, read at start-up
// from the enabled mods' directories and kept in memory by content hash, with
// each mod's (mod id, path) names pointing at the hashes and a digest per mod
// that changes whenever any of its pushed files does.
//
// Filled on the start-up thread, one `add_mod` per enabled mod in load order;
// only read afterwards (content tables, clients' content requests).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/content_hash.h"
#include "core/error.h"

namespace varnok {

// One pushed file's size may be at most this many bytes...
inline constexpr uint64_t kContentFileLimit = 16'777'216;
// ...and one mod's pushed files together at most this many.
inline constexpr uint64_t kModContentLimit = 134'217'728;

inline constexpr std::string_view kModContentTag = "varnok:mod-content:v1";

struct ContentIndexError {
  enum class Kind {
    Io,            // a directory or file could not be read; the system error is the cause
    FileTooLarge,  // one file over the per-file limit
    ModTooLarge,   // the mod's files over the per-mod limit
  };
  Kind kind = Kind::Io;
  std::filesystem::path path;  // Io: the directory or file; FileTooLarge: the file
  uint64_t size = 0;           // FileTooLarge: the file's size
  std::string mod_id;          // ModTooLarge
  uint64_t total = 0;          // ModTooLarge: bytes counted so far, this file included
  std::optional<Error> cause;  // Io

  static ContentIndexError io(std::filesystem::path path, Error cause);

  // "could not read `{path}`"; "`{path}` is {size} bytes, over the
  // 16777216-byte per-file limit. Shipping it would make every joining player
  // download it before they could play."; "mod `{mod_id}` has {total} bytes of
  // content, over the 134217728-byte limit".
  std::string message() const;
  Error to_error() const;
};

// One distinct content: the first file found with it, and its bytes.
struct ContentEntry {
  std::string path;  // path text: mod-relative, forward slashes
  std::string mod_id;
  std::vector<uint8_t> bytes;
  ContentHash hash;
};

// Appends to `out` the root-relative path of every content file under
// `directory`, in listing order. Links (to files or directories) are skipped,
// never followed; subdirectories are walked. A directory that cannot be listed
// is `Io` naming it.
Result<void, ContentIndexError> mod_file_walk(const std::filesystem::path& root, const std::filesystem::path& directory,
                                              std::vector<std::filesystem::path>& out);

class ContentIndex {
 public:
  ContentIndex() = default;

  // Indexes one mod: the content files of its directory (walked, links not
  // followed) and the `extra_files` (mod-relative, backslashes allowed;
  // indexed whatever their extension; silently left out when missing, outside
  // the directory, a directory or otherwise unusable), hashed in path-component
  // order. Answers the mod digest: BLAKE3 of the mod-content tag, the mod id,
  // then each file's path text and hash. Stops at the first error; the files
  // indexed before it stay findable, and the mod gets no digest entry.
  //
  // Every file is opened inside the mod's canonical directory as a regular
  // file, its size checked before it is read, and at most one byte past the
  // per-file limit is read.
  Result<ContentHash, ContentIndexError> add_mod(const std::string& mod_id, const std::filesystem::path& dir,
                                                 const std::vector<std::string>& extra_files);

  // The hash recorded for a file of a mod; backslashes in `path` count as
  // slashes, nothing else is normalised and letter case counts.
  std::optional<ContentHash> file_hash(std::string_view mod_id, std::string_view path) const;
  const ContentEntry* entry(const ContentHash& hash) const;

  // Distinct contents, and their bytes counted once each.
  size_t len() const { return by_hash_.size(); }
  uint64_t total_bytes() const { return total_bytes_; }

  // (mod id, digest) of every mod indexed whole, in call order.
  const std::vector<std::pair<std::string, ContentHash>>& mods() const { return mods_; }

 private:
  std::vector<std::pair<std::string, ContentHash>> mods_;
  std::map<ContentHash, ContentEntry> by_hash_;
  std::map<std::pair<std::string, std::string>, ContentHash> files_;  // (mod id, path text)
  uint64_t total_bytes_ = 0;
};

}  // namespace varnok
