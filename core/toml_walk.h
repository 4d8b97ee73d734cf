// Strict reading of TOML documents: every table refuses keys it does not
// define and every value must have its declared type. toml++ parses the text
// (and already refuses repeated keys and redefined tables); the walk over its
// tree is ours, so that faults are reported in file order, with the accepted
// keys in declared order and the texts operators know from other tools.
#pragma once

#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/toml_error.h"

namespace varnok {

struct TomlPosition {
  std::size_t line = 1;
  std::size_t column = 1;
  std::size_t width = 1;
  // The document as a whole: faults there (a missing key) have no line.
  static constexpr TomlPosition document() { return {0, 0, 0}; }
};

// A parser's syntax complaint in the reader's words.
std::string syntax_fault(std::string_view description);

TomlPosition toml_position_of(const toml::source_region& region);

// toml++ refuses integer literals above the signed 64-bit range, though some
// values are unsigned 64-bit. Every line `key = <literal>` (bare or quoted key,
// only before the first table header when `top_level_only`) whose literal lies
// above that range gets the literal replaced by 0; gives the one-based line
// numbers with the values read, for the reader to put back.
std::map<std::size_t, std::uint64_t> take_big_unsigned(std::string& text, std::string_view key, bool top_level_only);

class TomlWalker {
 public:
  template <typename T>
  using R = Result<T, TomlError>;

  explicit TomlWalker(std::string_view doc) : doc_(doc) {}

  // Parses `doc_`; a syntax fault becomes a TomlError at its place.
  R<toml::table> parse() const;

  TomlError fault(TomlPosition at, std::string message) const;
  TomlError fault(const toml::source_region& region, std::string message) const;
  // "invalid type: <what was found>, expected <expected>".
  TomlError invalid_type(const toml::node& node, std::string_view expected) const;

  R<std::string> string(const toml::node& node) const;
  R<bool> boolean(const toml::node& node) const;
  // An integer within 0..max, the type named `name` ("u8", "u32") in faults.
  R<std::uint64_t> unsigned_int(const toml::node& node, std::uint64_t max, std::string_view name) const;
  R<std::uint32_t> u32(const toml::node& node) const;
  R<std::vector<std::string>> strings(const toml::node& node) const;

  // Visits the keys of `table` in file order. An unknown key fails; `visit` gets
  // the index of the key in `accepted` and its value. Afterwards the first
  // missing key of `required` (in declared order) fails at `table_at`
  // (`TomlPosition::document()` for the root table).
  Result<void, TomlError> walk(const toml::table& table, TomlPosition table_at,
                               std::span<const std::string_view> accepted,
                               std::span<const std::string_view> required,
                               const std::function<Result<void, TomlError>(std::size_t, const toml::node&)>& visit,
                               std::string_view expected_joiner = {}) const;

  // The table's entries in file order (toml++ keeps a table sorted by key).
  using Entries = std::vector<std::pair<const toml::key*, const toml::node*>>;
  static Entries in_file_order(const toml::table& table);

  // How a value is named in "invalid type" faults ("string \"x\"", "map", ...).
  static std::string describe(const toml::node& node);

 private:
  std::string line_text(std::size_t line) const;

  std::string_view doc_;
};

}  // namespace varnok
