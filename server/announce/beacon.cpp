/*
 * Turns a world's announcement into a datagram and back, and decides which names may be listed.
 * Both directions pass the name through `clean_server_name`: `encode` writes the trimmed result,
 * while `decode` refuses a name that trimming would change. The numbers are written and read one
 * byte at a time, so the layout does not depend on the host's byte order.
 */
#include "server/announce/beacon.h"

#include <cstring>

#include "core/modload/unicode.h"
#include "core/text.h"

namespace varnok {
namespace {

constexpr std::array<uint8_t, 8> kMagic = {'V', 'A', 'R', 'N', 'O', 'K', 'd', 0x01};
// 8 bytes of magic, 4 of version, three 2-byte numbers and 1 length byte.
constexpr std::size_t kHeaderBytes = 19;

// The code point starting at `text[i]` of valid UTF-8; advances `i` past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  // Nothing here checks bounds or continuation bytes, so the text must have passed `is_valid_utf8`
  // first.
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) {
    i += 1;
    return lead;
  }
  if (lead < 0xE0) {
    char32_t c = ((lead & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
    i += 2;
    return c;
  }
  if (lead < 0xF0) {
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
    char32_t c = ((lead & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
    i += 3;
    return c;
  }
  char32_t c = ((lead & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) | ((byte(i + 2) & 0x3Fu) << 6) |
               (byte(i + 3) & 0x3Fu);
  i += 4;
  return c;
}

bool forbidden_in_name(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Low byte first: 47811 is 0xBAC3 and goes out as C3 BA.
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint16_t get_u16(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t get_u32(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

// The result is a view into `name`, so the caller's text must outlive it. The limit counts bytes,
// not characters: sixteen three-byte characters fit, seventeen do not.
std::optional<std::string_view> clean_server_name(std::string_view name) {
  if (!is_valid_utf8(name)) return std::nullopt;
  const std::string_view trimmed = modload::trim_white_space(name);
  if (trimmed.empty() || trimmed.size() > kMaxServerNameBytes) return std::nullopt;
  for (std::size_t i = 0; i < trimmed.size();) {
    if (forbidden_in_name(next_code_point(trimmed, i))) return std::nullopt;
  }
  return trimmed;
}

Result<std::vector<uint8_t>> LanBeacon::encode() const {
  const auto cleaned = clean_server_name(name);
  if (!cleaned) return Error(std::string(kServerNameError));
  std::vector<uint8_t> out;
  out.reserve(kHeaderBytes + cleaned->size());
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  put_u32(out, protocol_version);
  put_u16(out, port);
  put_u16(out, players);
  put_u16(out, max_players);
  out.push_back(static_cast<uint8_t>(cleaned->size()));
  out.insert(out.end(), cleaned->begin(), cleaned->end());
  return out;
}

std::optional<LanBeacon> LanBeacon::decode(std::span<const uint8_t> bytes) {
  // Must come first, as the fixed offsets read below, up to `bytes[18]`, rely on at least 19
  // bytes.
  if (bytes.size() < kHeaderBytes || bytes.size() > kMaxBeaconBytes) return std::nullopt;
  if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  // An exact match: a name of 4 bytes needs a datagram of 23, and one trailing byte more is
  // refused.
  if (bytes.size() != kHeaderBytes + bytes[18]) return std::nullopt;
  const std::string_view name(reinterpret_cast<const char*>(bytes.data()) + kHeaderBytes, bytes[18]);
  // A name that would need cleaning was not written by an announcer.
  const auto cleaned = clean_server_name(name);
  // Cleaning only trims, so an equal size means that nothing was removed.
  if (!cleaned || cleaned->size() != name.size()) return std::nullopt;
  LanBeacon beacon;
  beacon.name = std::string(name);
  // Any version is accepted here; comparing it is left to the caller.
  beacon.protocol_version = get_u32(bytes, 8);
  beacon.port = get_u16(bytes, 12);
  beacon.players = get_u16(bytes, 14);
  beacon.max_players = get_u16(bytes, 16);
  return beacon;
}

}  // namespace varnok
