/*
 * Turns the bytes of a release manifest into a checked Manifest and decides whether to accept it.
 * Manifest::parse limits the size, reads the JSON, copies its members into the record and then
 * applies the value rules, stopping at the first failure. Manifest::verify builds on parse,
 * because the signer's key is named inside the document, and then checks that key and the
 * signature. check_newer is a separate step that the caller runs on a manifest it already holds.
 * Failures in reading travel as ReadError and become ReleaseManifestError in parse.
 */
#include "core/modload/release_manifest.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "core/text.h"

namespace varnok::modload::release {
namespace {

using nlohmann::json;

// Reading the JSON into the record; a failure carries the reader's description.
struct ReadError {
  std::string reason;
};

// Null means the member is absent; a member whose value is JSON null gives a pointer to that null
// value. The pointer refers into `object` and must not outlive it.
const json* member(const json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

ReadError missing(std::string_view name) { return {"missing field `" + std::string(name) + "`"}; }
ReadError wrong_type(std::string_view name, std::string_view wanted) {
  return {"invalid type for `" + std::string(name) + "`, expected " + std::string(wanted)};
}

std::optional<ReadError> read_text(const json& object, std::string_view name, std::string& out) {
  const json* v = member(object, name);
  if (v == nullptr) return missing(name);
  if (!v->is_string()) return wrong_type(name, "a string");
  out = v->get_ref<const std::string&>();
  return std::nullopt;
}

std::optional<ReadError> read_optional_text(const json& object, std::string_view name,
                                            std::optional<std::string>& out) {
  const json* v = member(object, name);
  // Absent and null both leave `out` as it was, while an empty string sets it.
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) return wrong_type(name, "a string or null");
  out = v->get_ref<const std::string&>();
  return std::nullopt;
}

// Only whole non-negative JSON numbers count; 1.0 and -1 are of the wrong type.
std::optional<ReadError> read_unsigned(const json& object, std::string_view name, uint64_t max, uint64_t& out) {
  const json* v = member(object, name);
  if (v == nullptr) return missing(name);
  // The parser stores an integer too large for 64 bits as a floating-point number, so
  // 18446744073709551616 is refused here as a wrong type and not as out of range.
  if (!v->is_number_unsigned()) return wrong_type(name, "an unsigned integer");
  const uint64_t value = v->get<uint64_t>();
  if (value > max) return ReadError{std::string("`").append(name) + "` is out of range"};
  out = value;
  return std::nullopt;
}

std::optional<ReadError> read_u32(const json& object, std::string_view name, uint32_t& out) {
  uint64_t value = 0;
  // The limit is applied before the cast, so 4294967296 is an error and does not wrap to 0.
  if (auto e = read_unsigned(object, name, std::numeric_limits<uint32_t>::max(), value)) return e;
  out = static_cast<uint32_t>(value);
  return std::nullopt;
}

std::optional<ReadError> read_artifact(const json& v, Artifact& out) {
  if (!v.is_object()) return ReadError{"an artifact is not an object"};
  if (auto e = read_text(v, "target", out.target)) return e;
  if (auto e = read_text(v, "name", out.name)) return e;
  if (auto e = read_text(v, "hash", out.hash)) return e;
  const json* urls = member(v, "urls");
  if (urls == nullptr) return missing("urls");
  if (!urls->is_array()) return wrong_type("urls", "an array of strings");
  for (const json& url : *urls) {
    if (!url.is_string()) return wrong_type("urls", "an array of strings");
    // URLs are appended, so `out` must start empty, and it may be partly filled when an error is
    // returned.
    out.urls.push_back(url.get_ref<const std::string&>());
  }
  // The maximum is that of the type, so the range test cannot fail here; the real size limit is
  // applied in check_artifact.
  return read_unsigned(v, "size", std::numeric_limits<uint64_t>::max(), out.size);
}

// Members are read in a fixed order, which decides the error reported when several are bad. Names
// not asked for here are ignored, so a manifest may carry extra members.
std::optional<ReadError> read_manifest(const json& v, Manifest& out) {
  if (!v.is_object()) return ReadError{"the document is not a JSON object"};
  if (auto e = read_u32(v, "schema", out.schema)) return e;
  if (auto e = read_text(v, "channel", out.channel)) return e;
  if (auto e = read_text(v, "version", out.version)) return e;
  if (auto e = read_optional_text(v, "commit", out.commit)) return e;
  if (auto e = read_text(v, "released", out.released)) return e;
  if (auto e = read_u32(v, "protocol", out.protocol)) return e;
  if (auto e = read_text(v, "key", out.key)) return e;
  if (auto e = read_optional_text(v, "next_key", out.next_key)) return e;
  if (auto e = read_optional_text(v, "notes", out.notes)) return e;
  const json* artifacts = member(v, "artifacts");
  if (artifacts == nullptr) return missing("artifacts");
  if (!artifacts->is_array()) return wrong_type("artifacts", "an array");
  for (const json& a : *artifacts) {
    // A fresh record for each element keeps the URLs of one artifact out of the next.
    Artifact artifact;
    if (auto e = read_artifact(a, artifact)) return e;
    out.artifacts.push_back(std::move(artifact));
  }
  return std::nullopt;
}

// The JSON value of the whole document; nlohmann keeps the last of repeated
// members, so the parser callback refuses them itself.
Result<json, ReadError> read_json(std::span<const uint8_t> document) {
  // One set of names for each object still open, innermost last. A name may thus occur in two
  // different objects, but `{"size": 1, "size": 2}` fails its second insert.
  std::vector<std::set<std::string, std::less<>>> open_objects;
  std::optional<std::string> repeated;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        // Only the first repeated name is kept. Parsing goes on to the end, so a syntax error
        // later in the document is reported in place of the repetition.
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && !repeated)
          repeated = parsed.get<std::string>();
        break;
      default: break;
    }
    // True keeps the value just parsed; the callback watches and filters nothing out.
    return true;
  };
  try {
    // The parser requires the whole input to be one value, so empty input and text after the
    // closing brace both throw and become a ReadError below.
    json value = json::parse(document.begin(), document.end(), watch);
    if (repeated) return ReadError{"duplicate field `" + *repeated + "`"};
    return value;
  } catch (const json::exception& e) {
    return ReadError{e.what()};
  }
}

bool is_hex64(std::string_view text) { return decode_hex32(text).has_value(); }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Only A to Z are folded, so the result does not depend on the locale.
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::optional<ReleaseManifestError> check_artifact(const Artifact& a) {
  const std::string quoted = "`" + a.name + "`";
  // The limit itself is allowed: 1073741824 bytes pass and 1073741825 do not. Size comes first, so
  // an artifact breaking several rules is reported for its size.
  if (a.size > kMaxArtifactBytes)
    return ReleaseManifestError::invalid(quoted + " is " + std::to_string(a.size) + " bytes, over the " +
                                         std::to_string(kMaxArtifactBytes) + "-byte limit");
  if (a.size == 0) return ReleaseManifestError::invalid(quoted + " is empty");
  if (!is_hex64(a.hash)) return ReleaseManifestError::invalid(quoted + " has no BLAKE3 hash");
  if (a.urls.empty() || a.urls.size() > kMaxUrls)
    return ReleaseManifestError::invalid(quoted + " names " + std::to_string(a.urls.size()) +
                                         " places to fetch it from; 1 to " + std::to_string(kMaxUrls) +
                                         " are allowed");
  for (const auto& url : a.urls)
    if (!url.starts_with("https://")) return ReleaseManifestError::invalid("`" + url + "` is not an https URL");
  // Both separators are refused whatever the platform, and `..` is refused anywhere in the name,
  // so `build..zip` fails as well.
  if (a.name.empty() || a.name.find_first_of("/\\") != std::string::npos || a.name.find("..") != std::string::npos)
    return ReleaseManifestError::invalid(quoted + " is not a plain file name");
  return std::nullopt;
}

}  // namespace

// Each factory sets the kind and only the fields that to_string reads for that kind; the rest keep
// their defaults. A new kind needs a factory and a case in to_string.
ReleaseManifestError ReleaseManifestError::too_large(uint64_t size) {
  ReleaseManifestError e;
  e.kind = Kind::TooLarge;
  e.size = size;
  return e;
}
ReleaseManifestError ReleaseManifestError::unreadable(std::string reason) {
  ReleaseManifestError e;
  e.kind = Kind::Unreadable;
  e.message = std::move(reason);
  return e;
}
ReleaseManifestError ReleaseManifestError::bad_signature() { ReleaseManifestError e;
  e.kind = Kind::BadSignature;
  return e; }
ReleaseManifestError ReleaseManifestError::unexpected_key() { ReleaseManifestError e;
  e.kind = Kind::UnexpectedKey;
  return e; }
ReleaseManifestError ReleaseManifestError::unsupported_schema(uint32_t schema) {
  ReleaseManifestError e;
  e.kind = Kind::Schema;
  e.schema = schema;
  return e;
}
ReleaseManifestError ReleaseManifestError::invalid(std::string message) {
  ReleaseManifestError e;
  e.kind = Kind::Invalid;
  e.message = std::move(message);
  return e;
}
ReleaseManifestError ReleaseManifestError::not_newer(std::string offered, std::string installed) {
  ReleaseManifestError e;
  e.kind = Kind::NotNewer;
  e.offered = std::move(offered);
  e.installed = std::move(installed);
  return e;
}

std::string ReleaseManifestError::to_string() const {
  switch (kind) {
    case Kind::TooLarge:
      return "the manifest is " + std::to_string(size) + " bytes, over the " + std::to_string(kMaxManifestBytes) +
             "-byte limit";
    case Kind::Unreadable: return "the manifest could not be read: " + message;
    case Kind::BadSignature: return "the manifest is not signed by a key this build trusts";
    case Kind::UnexpectedKey: return "the manifest was signed by an unexpected key";
    case Kind::Schema:
      return "the manifest is schema " + std::to_string(schema) + ", and this build reads " +
             std::to_string(kSupportedSchema);
    // Invalid carries its whole sentence already, unlike Unreadable, which gets a prefix.
    case Kind::Invalid: return message;
    case Kind::NotNewer:
      return "the manifest offers " + offered + ", which is not newer than the installed " + installed;
  }
  return {};
}

std::optional<std::array<uint8_t, 32>> decode_hex32(std::string_view text) {
  // The exact length keeps the indexes below within the text: the last round reads characters 62
  // and 63.
  if (text.size() != 64) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = digit(text[2 * i]);
    const int lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit of a pair is the high one: `1f` gives 1 * 16 + 15 = 31.
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string key_pin(const std::array<uint8_t, 32>& key) {
  // The raw 32 bytes are hashed, not their hex text, so the letter case of a manifest's `key` does
  // not change the pin.
  const auto digest = blake3::hash(std::span<const uint8_t>(key));
  return hex_lower(digest);
}

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  std::array<uint32_t, 3> parts{};
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (index == parts.size()) return std::nullopt;
    // One plus sign is dropped. `++1` still fails the digit test, and a lone `+` leaves an empty
    // part.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Only digits remain, so what can still fail is the range: 4294967295 fits and 4294967296 does
    // not.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts[index++] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Too few parts: `1.2` leaves the loop with index 2.
  if (index != parts.size()) return std::nullopt;
  return ReleaseVersion{parts[0], parts[1], parts[2]};
}

Result<Manifest, ReleaseManifestError> Manifest::parse(std::span<const uint8_t> document) {
  // Checked on the raw length, so an oversized document never reaches the JSON parser.
  if (document.size() > kMaxManifestBytes) return ReleaseManifestError::too_large(document.size());
  auto value = read_json(document);
  if (!value) return ReleaseManifestError::unreadable(std::move(value.error().reason));
  Manifest m;
  if (auto e = read_manifest(*value, m)) return ReleaseManifestError::unreadable(std::move(e->reason));

  // The value rules run on a record that has been read completely, so a missing or mistyped member
  // is reported before an unsupported schema.
  if (m.schema != kSupportedSchema) return ReleaseManifestError::unsupported_schema(m.schema);
  if (m.artifacts.size() > kMaxArtifacts)
    return ReleaseManifestError::invalid("the manifest lists " + std::to_string(m.artifacts.size()) +
                                         " builds, over the limit of " + std::to_string(kMaxArtifacts));
  if (!parse_release_version(m.version)) return ReleaseManifestError::invalid("`" + m.version + "` is not a version");
  // verify depends on this rule: it decodes the key again and dereferences the result without a
  // test.
  if (!is_hex64(m.key)) return ReleaseManifestError::invalid("the signing key is not 32 hex bytes");
  if (m.next_key && !is_hex64(*m.next_key))
    return ReleaseManifestError::invalid("the next key's hash is not 32 hex bytes");
  for (const auto& artifact : m.artifacts)
    if (auto e = check_artifact(artifact)) return *e;
  return m;
}

Result<Manifest, ReleaseManifestError> Manifest::verify(std::span<const uint8_t> document,
                                                        std::span<const uint8_t> signature,
                                                        const std::array<uint8_t, 32>& trusted_key,
                                                        std::optional<std::string_view> pinned_next_key) {
  // Parsing has to come first, since the key to check is in the document. Nothing from the
  // manifest reaches the caller until the key and signature checks have passed.
  auto manifest = parse(document);
  if (!manifest) return manifest;
  const auto key = *decode_hex32(manifest->key);
  if (ed25519::check_public_key(key) == ed25519::PointCheck::NotAPoint) return ReleaseManifestError::unexpected_key();
  // The key must equal the trusted one byte for byte, or hash to the pin. Without a pin only the
  // first way is open, and a pin of another length matches nothing.
  const bool trusted = key == trusted_key || (pinned_next_key && pinned_next_key->size() == 64 &&
                                              equal_ignoring_ascii_case(*pinned_next_key, key_pin(key)));
  if (!trusted) return ReleaseManifestError::unexpected_key();
  // The copy below fills a fixed-size signature, so the length must be settled before it.
  if (signature.size() != 64) return ReleaseManifestError::bad_signature();
  ed25519::Signature sig{};
  std::copy(signature.begin(), signature.end(), sig.begin());
  // The signature covers the bytes as received, not the parsed values, so even a change of white
  // space makes it fail.
  if (!ed25519::verify(key, document, sig)) return ReleaseManifestError::bad_signature();
  return manifest;
}

Result<void, ReleaseManifestError> Manifest::check_newer(std::string_view running) const {
  const auto installed = parse_release_version(running);
  // A running version such as `dev` has no order, and the offer is accepted.
  if (!installed) return {};
  const auto offered = parse_release_version(version);
  // Major, minor and patch are compared in that order as numbers, so 0.10.0 is above 0.9.9. An
  // equal version is not newer and is refused.
  if (offered && *offered > *installed) return {};
  return ReleaseManifestError::not_newer(version, std::string(running));
}

}  // namespace varnok::modload::release
