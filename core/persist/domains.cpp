// Removing a domain's rows, and the meta records that describe the world's
// domains and options.
//
// The text records are lines joined by line feeds, each line's fields joined
// by tabs, with no escaping: whatever makes keys and ids keeps tabs and line
// feeds out of them.
#include <algorithm>
#include <charconv>
#include <string>

#include "core/persist/store.h"
#include "core/text.h"
#include "core/wire/compact.h"

namespace varnok {
namespace {

constexpr std::string_view kWorldOptions = "world_options";
constexpr std::string_view kDomainInstances = "domain_instances";
constexpr std::string_view kDomainPositions = "domain_positions";
constexpr std::string_view kDomainSkies = "domain_skies";
constexpr std::string_view kDomainMakers = "domain_makers";

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string join_pairs(const TextPairs& pairs) {
  std::string text;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) text += '\n';
    text += pairs[i].first;
    text += '\t';
    text += pairs[i].second;
  }
  return text;
}

// Calls `line` with every line of the text, split at every line feed.
template <typename F>
void for_each_line(std::string_view text, F&& line) {
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// The record's text: nothing when absent, an error when it is not text at all.
StoreResult<std::optional<std::string>> read_text_record(WorldStore& store, std::string_view key) {
  std::optional<std::vector<uint8_t>> bytes = VARNOK_TRY(store.get_meta(key));
  if (!bytes) return std::optional<std::string>{};
  if (!is_valid_utf8(std::span<const uint8_t>(*bytes))) {
    return StoreError::unreadable_record(std::string(key), Error("its value is not valid UTF-8"));
  }
  return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
}

StoreResult<TextPairs> load_pairs(WorldStore& store, std::string_view key, bool value_required) {
  std::optional<std::string> text = VARNOK_TRY(read_text_record(store, key));
  if (!text) return TextPairs{};
  return parse_text_pairs(*text, value_required);
}

// A signed 64-bit decimal: an optional sign, then digits only.
std::optional<int64_t> parse_i64(std::string_view field) {
  bool negative = false;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
    negative = field[0] == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return std::nullopt;
  // Magnitudes up to 2^63, so the most negative value reads too.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), magnitude);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (negative) {
    if (magnitude > kLimit) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude >= kLimit) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

StoreResult<void> put_text(WorldStore& store, std::string_view key, const std::string& text) {
  return store.put_meta(key, as_bytes(text));
}

// A sky entry takes at least 14 bytes (a one-byte id length, a one-byte
// keyframe count and the fog colour), so a count is checked against what is
// left before room is reserved.
constexpr size_t kMinSkyEntryBytes = 2 + 3 * 4;

Result<std::vector<DomainSkyEntry>, wire::WireError> decode_skies(std::span<const uint8_t> bytes) {
  wire::Reader r(bytes);
  uint64_t count = VARNOK_TRY(r.read_list_len());
  std::vector<DomainSkyEntry> skies;
  skies.reserve(static_cast<size_t>(std::min<uint64_t>(
      {count, r.remaining() / kMinSkyEntryBytes, wire::kReserveCapBytes / sizeof(DomainSkyEntry)})));
  for (uint64_t i = 0; i < count; ++i) {
    DomainSkyEntry entry;
    entry.domain = VARNOK_TRY(r.read_string());
    entry.sky = VARNOK_TRY(DomainSkySpec::decode(r));
    skies.push_back(std::move(entry));
  }
  // Bytes after the last entry belong to no entry and are left alone.
  return skies;
}

}  // namespace

// ---- Removing a domain ------------------------------------------------------

StoreResult<void> WorldStore::delete_domain(std::string_view domain) {
  if (domain == "overworld") return StoreError::overworld_is_not_destroyable();
  auto tx = VARNOK_TRY(connection_.begin());
  VARNOK_TRY(connection_.execute("DELETE FROM chunks WHERE domain = ?1", {domain}));
  VARNOK_TRY(connection_.execute("DELETE FROM chunk_fluid WHERE domain = ?1", {domain}));
  VARNOK_TRY(connection_.execute("DELETE FROM entities WHERE domain = ?1", {domain}));
  int64_t summaries = VARNOK_TRY(connection_.execute("DELETE FROM chunk_summaries WHERE domain = ?1", {domain}));
  VARNOK_TRY(tx.commit());
  auto gone = static_cast<uint64_t>(summaries > 0 ? summaries : 0);
  summary_rows_ = gone < summary_rows_ ? summary_rows_ - gone : 0;
  return {};
}

// ---- World options and domain instances ---------------------------------------

TextPairs parse_text_pairs(std::string_view text, bool value_required) {
  TextPairs pairs;
  for_each_line(text, [&](std::string_view line) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0) return;
    std::string_view value = line.substr(tab + 1);
    if (value_required && value.empty()) return;
    pairs.emplace_back(std::string(line.substr(0, tab)), std::string(value));
  });
  return pairs;
}

StoreResult<TextPairs> WorldStore::load_world_options() { return load_pairs(*this, kWorldOptions, false); }

StoreResult<void> WorldStore::save_world_options(const TextPairs& options) {
  return put_text(*this, kWorldOptions, join_pairs(options));
}

StoreResult<TextPairs> WorldStore::load_domain_instances() { return load_pairs(*this, kDomainInstances, true); }

StoreResult<void> WorldStore::save_domain_instances(const TextPairs& instances) {
  return put_text(*this, kDomainInstances, join_pairs(instances));
}

StoreResult<TextPairs> WorldStore::load_domain_makers() { return load_pairs(*this, kDomainMakers, true); }

StoreResult<void> WorldStore::save_domain_makers(const TextPairs& makers) {
  return put_text(*this, kDomainMakers, join_pairs(makers));
}

// ---- Domain positions -------------------------------------------------------

StoreResult<std::vector<DomainPositionEntry>> WorldStore::load_domain_positions() {
  std::optional<std::string> text = VARNOK_TRY(read_text_record(*this, kDomainPositions));
  std::vector<DomainPositionEntry> positions;
  if (!text) return positions;
  for_each_line(*text, [&](std::string_view line) {
    // id, x, y, z; fields after the fourth are ignored.
    std::string_view fields[4];
    size_t n = 0;
    size_t start = 0;
    while (n < 4) {
      size_t tab = line.find('\t', start);
      fields[n++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (n < 4 || fields[0].empty()) return;
    auto x = parse_i64(fields[1]);
    auto y = parse_i64(fields[2]);
    auto z = parse_i64(fields[3]);
    if (!x || !y || !z) return;
    positions.push_back(DomainPositionEntry{std::string(fields[0]), *x, *y, *z});
  });
  return positions;
}

StoreResult<void> WorldStore::save_domain_positions(const std::vector<DomainPositionEntry>& positions) {
  std::string text;
  for (size_t i = 0; i < positions.size(); ++i) {
    const DomainPositionEntry& p = positions[i];
    if (i > 0) text += '\n';
    text += p.domain;
    for (int64_t v : {p.x, p.y, p.z}) {
      text += '\t';
      text += std::to_string(v);
    }
  }
  return put_text(*this, kDomainPositions, text);
}

// ---- Domain skies -----------------------------------------------------------

StoreResult<std::vector<DomainSkyEntry>> WorldStore::load_domain_skies() {
  std::optional<std::vector<uint8_t>> bytes = VARNOK_TRY(get_meta(kDomainSkies));
  if (!bytes) return std::vector<DomainSkyEntry>{};
  auto skies = decode_skies(*bytes);
  if (!skies.ok()) return StoreError::unreadable_record(std::string(kDomainSkies), skies.error().to_error());
  return std::move(skies).value();
}

StoreResult<void> WorldStore::save_domain_skies(const std::vector<DomainSkyEntry>& skies) {
  wire::Writer w;
  w.write_list_len(skies.size());
  for (const DomainSkyEntry& entry : skies) {
    w.write_string(entry.domain);
    entry.sky.encode(w);
  }
  return put_meta(kDomainSkies, w.bytes());
}

}  // namespace varnok
