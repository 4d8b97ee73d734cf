/*
 * Builds the error values for an unusable mod directory or manifest and turns them into text. Each
 * factory starts from `make`, which sets the kind and leaves the other fields empty, and then
 * fills the fields its kind uses. `message` and `debug` switch on that kind and read those fields,
 * so a factory and its two cases must agree on what is set. `to_error` takes the text of `message`
 * and attaches the stored cause, if there is one.
 */
#include "core/modload/manifest_error.h"

#include "core/escape.h"
#include "core/modload/ids.h"

namespace varnok::modload {
namespace {

using Kind = ModManifestError::Kind;

// The initialisers are positional: kind, path, six strings, then `source`. A field inserted before
// `source` in the struct needs its own entry at the same place here.
ModManifestError make(Kind kind) { return ModManifestError{kind, {}, {}, {}, {}, {}, {}, {}, std::nullopt}; }

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // The backslash is escaped along with the quote, or a value ending in a backslash would seem
    // to escape the closing quote. `a"b` becomes `"a\"b"`; other bytes are copied unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Arguments are taken by value and moved in, so the error owns its text and can outlive the
// manifest it describes. The other factories do the same.
ModManifestError ModManifestError::read(std::filesystem::path path, Error source) {
  auto e = make(Kind::Read);
  e.path = std::move(path);
  e.source = std::move(source);
  return e;
}
ModManifestError ModManifestError::parse(std::filesystem::path path, Error source) {
  auto e = make(Kind::Parse);
  e.path = std::move(path);
  e.source = std::move(source);
  return e;
}
ModManifestError ModManifestError::scan(std::filesystem::path path, Error source) {
  auto e = make(Kind::Scan);
  e.path = std::move(path);
  e.source = std::move(source);
  return e;
}
// The id is stored exactly as given; escaping is left to `message`, so code that looks at the
// field sees the real text.
ModManifestError ModManifestError::bad_id(std::filesystem::path dir, std::string id) {
  auto e = make(Kind::BadId);
  e.path = std::move(dir);
  e.id = std::move(id);
  return e;
}
// `reason` is appended after a colon by `message`, so it must read on from there as a clause
// without its own prefix.
ModManifestError ModManifestError::refused_id(std::filesystem::path dir, std::string id, std::string reason) {
  auto e = make(Kind::RefusedId);
  e.path = std::move(dir);
  e.id = std::move(id);
  e.reason = std::move(reason);
  return e;
}
ModManifestError ModManifestError::bad_version(std::string id, std::string version) {
  auto e = make(Kind::BadVersion);
  e.id = std::move(id);
  e.version = std::move(version);
  return e;
}
ModManifestError ModManifestError::bad_requirement(std::string id, std::string requirement) {
  auto e = make(Kind::BadRequirement);
  e.id = std::move(id);
  e.requirement = std::move(requirement);
  return e;
}
// One id is enough: the mod and the entry it wrongly lists are the same.
ModManifestError ModManifestError::conflicts_with_itself(std::string id) {
  auto e = make(Kind::ConflictsWithItself);
  e.id = std::move(id);
  return e;
}
ModManifestError ModManifestError::bad_world_option(std::string id, std::string option, std::string reason) {
  auto e = make(Kind::BadWorldOption);
  e.id = std::move(id);
  e.option = std::move(option);
  e.reason = std::move(reason);
  return e;
}
ModManifestError ModManifestError::bad_setting(std::string id, std::string setting, std::string reason) {
  auto e = make(Kind::BadSetting);
  e.id = std::move(id);
  e.setting = std::move(setting);
  e.reason = std::move(reason);
  return e;
}
ModManifestError ModManifestError::bad_theme(std::string id, std::string reason) {
  auto e = make(Kind::BadTheme);
  e.id = std::move(id);
  e.reason = std::move(reason);
  return e;
}
// The id comes first here, the reverse of `bad_id`. Swapped arguments can still compile, since a
// string converts to a path and, on POSIX, a path to a string.
ModManifestError ModManifestError::missing_entry(std::string id, std::filesystem::path dir) {
  auto e = make(Kind::MissingEntry);
  e.id = std::move(id);
  e.path = std::move(dir);
  return e;
}

std::string ModManifestError::message() const {
  const std::string p = path.string();
  // There is no `default`, so a compiler that checks enum switches can point out a new kind that
  // has no text yet.
  switch (kind) {
    case Kind::ConflictsWithItself:
      return "mod `" + id + "` lists itself in `conflicts`";
    case Kind::Read:
      return "could not read `" + p + "`";
    case Kind::Parse:
      return "could not parse `" + p + "`";
    case Kind::BadId:
      // The id is whatever the file said: shown escaped, never as raw bytes.
      return "mod at `" + p + "` has id `" + escape_controls(id) +
             "`: ids must be lowercase, start with a letter, and contain only letters, digits and underscores";
    case Kind::RefusedId: {
      // A long id is shown by its start: the length is in the reason.
      const bool cut = id.size() > manifest::kMaxModIdBytes;
      // Such an id has already kept the id rule, which is why it is not escaped as in `BadId`.
      // `substr` clamps to the string's length: with a limit of 64, a 300-byte id shows 64 bytes
      // and the mark, and a 64-byte id appears whole without it.
      return "mod at `" + p + "` has id `" + id.substr(0, manifest::kMaxModIdBytes) + (cut ? "…" : "") + "`: " + reason;
    }
    case Kind::BadTheme:
      return "mod `" + id + "` declares its theme wrongly: " + reason;
    case Kind::BadWorldOption:
      return "mod `" + id + "` declares world option `" + option + "` wrongly: " + reason;
    case Kind::BadSetting:
      return "mod `" + id + "` declares setting `" + setting + "` wrongly: " + reason;
    case Kind::BadVersion:
      return "mod `" + id + "` has version `" + version + "`, which is not valid semver";
    case Kind::BadRequirement:
      return "mod `" + id + "` declares dependency `" + requirement + "`, which is not a valid requirement";
    case Kind::MissingEntry:
      return "mod `" + id + "` at `" + p + "` has no init.lua";
    case Kind::Scan:
      return "could not scan mod directory `" + p + "`";
  }
  return {};
}

std::string ModManifestError::debug() const {
  const std::string p = quoted(path.string());
  // Only the kinds whose factories set `source` print this value.
  const std::string src = source ? quoted(source->message()) : "";
  switch (kind) {
    case Kind::ConflictsWithItself:
      return "ConflictsWithItself { id: " + quoted(id) + " }";
    case Kind::Read:
      return "Read { path: " + p + ", source: " + src + " }";
    case Kind::Parse:
      return "Parse { path: " + p + ", source: " + src + " }";
    case Kind::BadId:
      return "BadId { path: " + p + ", id: " + quoted(id) + " }";
    case Kind::RefusedId:
      return "RefusedId { path: " + p + ", id: " + quoted(id) + ", reason: " + quoted(reason) + " }";
    case Kind::BadTheme:
      return "BadTheme { id: " + quoted(id) + ", reason: " + quoted(reason) + " }";
    case Kind::BadWorldOption:
      return "BadWorldOption { id: " + quoted(id) + ", option: " + quoted(option) + ", reason: " + quoted(reason) +
             " }";
    case Kind::BadSetting:
      return "BadSetting { id: " + quoted(id) + ", setting: " + quoted(setting) + ", reason: " + quoted(reason) + " }";
    case Kind::BadVersion:
      return "BadVersion { id: " + quoted(id) + ", version: " + quoted(version) + " }";
    case Kind::BadRequirement:
      return "BadRequirement { id: " + quoted(id) + ", requirement: " + quoted(requirement) + " }";
    case Kind::MissingEntry:
      return "MissingEntry { id: " + quoted(id) + ", path: " + p + " }";
    case Kind::Scan:
      return "Scan { path: " + p + ", source: " + src + " }";
  }
  // Reached only if `kind` holds a value outside the enum.
  return {};
}

Error ModManifestError::to_error() const {
  // With a cause the result is a chain: "could not read ..." followed by "caused by: ..." on the
  // next line. Without one it is a single link.
  if (source) return Error(message(), *source);
  return Error(message());
}

}  // namespace varnok::modload
