/*
 * Keeps the certificate fingerprint remembered for each server address and moves the list between
 * memory and a text file. load parses the file line by line into entries_, and lookup, insert and
 * remove work on that map alone. A change reaches the disk only through save, which writes the
 * complete text from render. Whether a fingerprint matches is for the caller to decide; this code
 * only stores and returns it.
 */
#include "client/trust/known_hosts.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/modload/unicode.h"
#include "core/text.h"

namespace varnok::client::trust {
namespace {

constexpr std::string_view kTarget = "client::trust";

// Exactly 256 bytes; a player reading the file learns what it is and how to
// forgive a server whose certificate changed for a good reason.
constexpr std::string_view kHeader =
    "# Varnok known servers. One line per address:\n"
    "#   <address> <BLAKE3 of the server certificate, hex>\n"
    "#\n"
    "# A server whose fingerprint stops matching is refused. If you know why it\n"
    "# changed -- an operator regenerated it, say -- delete its line and reconnect.\n";
static_assert(kHeader.size() == 256);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts exactly 64 hex digits of either case, two to a byte with the high half first: "c4" gives
// 12 * 16 + 4 = 196.
std::optional<Fingerprint> parse_fingerprint(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Fingerprint out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    // Must come before the two are combined, because -1 marks a character that is no hex digit.
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

// The first two fields of a trimmed line, split at runs of white space.
std::vector<std::string_view> first_two_fields(std::string_view line) {
  // The views point into the caller's text and are valid only as long as it is.
  std::vector<std::string_view> fields;
  while (!line.empty() && fields.size() < 2) {
    const modload::WhiteSpaceHit hit = modload::find_white_space(line);
    if (hit.offset == std::string_view::npos) {
      fields.push_back(line);
      break;
    }
    // The second field ends at white space too, so a note after the fingerprint is ignored: "host
    // ab12 note" gives "host" and "ab12".
    fields.push_back(line.substr(0, hit.offset));
    line = modload::trim_white_space(line.substr(hit.offset));
  }
  return fields;
}

}  // namespace

std::string hex_digest(const Fingerprint& bytes) { return hex_lower(bytes); }

std::string KnownHostsError::message() const {
  return "known-hosts file `" + path.string() + "` is unusable";
}

Error KnownHostsError::to_error() const { return Error(message(), Error(io.message())); }

KnownHosts KnownHosts::empty(std::filesystem::path path) { return KnownHosts(std::move(path)); }

Result<KnownHosts, KnownHostsError> KnownHosts::load(const std::filesystem::path& path) {
  KnownHosts store(path);
  auto text = read_file(path);
  if (!text.ok()) {
    // A missing file means no server is known yet. Other read errors are reported, so that an
    // unreadable list is not taken for an empty one.
    if (text.error() == std::errc::no_such_file_or_directory) return store;
    return KnownHostsError{path, text.error()};
  }
  if (!is_valid_utf8(text.value())) return KnownHostsError{path, std::make_error_code(std::errc::illegal_byte_sequence)};

  std::string_view rest = text.value();
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last line would be read again
    // forever.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    line = modload::trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string_view> fields = first_two_fields(line);
    // A line with an address alone is dropped without a warning.
    if (fields.size() < 2) continue;
    const std::optional<Fingerprint> fingerprint = parse_fingerprint(fields[1]);
    if (!fingerprint) {
      log::warn(kTarget, "skipping an unreadable known-hosts entry", {{"line", line}});
      continue;
    }
    // When an address appears twice, the later line wins. The address is copied because the field
    // points into `text`, which ends with this call.
    store.insert(std::string(fields[0]), *fingerprint);
  }
  return store;
}

std::optional<Fingerprint> KnownHosts::lookup(std::string_view address) const {
  auto it = entries_.find(address);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// Replaces an existing fingerprint without notice, so look the address up first if a change
// matters.
void KnownHosts::insert(std::string address, const Fingerprint& fingerprint) {
  entries_.insert_or_assign(std::move(address), fingerprint);
}

bool KnownHosts::remove(std::string_view address) {
  auto it = entries_.find(address);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

// Only the fixed header and the entries are written. Comments a player added and lines that load
// skipped are gone after the next save.
std::string KnownHosts::render() const {
  std::string out(kHeader);
  for (const auto& [address, fingerprint] : entries_) {
    out += address;
    out += ' ';
    out += hex_digest(fingerprint);
    out += '\n';
  }
  return out;
}

Result<void, KnownHostsError> KnownHosts::save() const {
  const std::filesystem::path parent = path_.parent_path();
  // A bare file name has no parent, hence no directory to create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    // The error names the directory, not the file, since that is what could not be made.
    if (ec) return KnownHostsError{parent, ec};
  }
  // The text comes from memory alone, so edits made to the file after load are overwritten.
  auto written = replace_file(path_, render());
  if (!written.ok()) return KnownHostsError{path_, written.error()};
  return {};
}

}  // namespace varnok::client::trust
