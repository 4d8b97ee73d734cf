#include "core/toml_walk.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>

namespace varnok {
namespace {

std::optional<std::uint64_t> digits_value(std::string_view digits, unsigned radix) {
  if (digits.empty() || digits.front() == '_' || digits.back() == '_') return std::nullopt;
  std::uint64_t value = 0;
  char previous = 0;
  for (char c : digits) {
    if (c == '_') {
      if (previous == '_') return std::nullopt;
      previous = c;
      continue;
    }
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / radix) return std::nullopt;
    value = value * radix + d;
    previous = c;
  }
  return value;
}

std::optional<std::uint64_t> integer_literal(std::string_view lit) {
  if (lit.starts_with('+')) lit.remove_prefix(1);
  if (lit.starts_with("0x")) return digits_value(lit.substr(2), 16);
  if (lit.starts_with("0o")) return digits_value(lit.substr(2), 8);
  if (lit.starts_with("0b")) return digits_value(lit.substr(2), 2);
  if (lit.size() > 1 && lit.front() == '0') return std::nullopt;
  return digits_value(lit, 10);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// The parser says "Error while parsing key-value pair: expected value, saw
// '\n'"; the reader says what it could not read and why, in a phrase that
// follows "line L, column C: ", and names a repeated key as such.
std::string syntax_fault(std::string_view description) {
  std::string what(description);
  constexpr std::string_view kLead = "Error while parsing ";
  if (what.starts_with(kLead)) {
    what.erase(0, kLead.size());
    if (std::size_t colon = what.find(": "); colon != std::string::npos)
      what = "cannot read the " + what.substr(0, colon) + ": " + what.substr(colon + 2);
  }
  // "cannot redefine existing string 'id'": a key given twice.
  constexpr std::string_view kRedefine = "cannot redefine existing ";
  if (std::size_t at = what.find(kRedefine); at != std::string::npos) {
    std::size_t open = what.find('\'', at);
    std::size_t close = open == std::string::npos ? open : what.rfind('\'');
    if (open != std::string::npos && close > open)
      return "the key `" + what.substr(open + 1, close - open - 1) + "` is given twice";
  }
  replace_all(what, "expected value", "expected a value");
  replace_all(what, "saw '\\n'", "saw the end of the line");
  replace_all(what, "saw '\\r'", "saw the end of the line");
  return what;
}

std::map<std::size_t, std::uint64_t> take_big_unsigned(std::string& text, std::string_view key_name,
                                                      bool top_level_only) {
  std::map<std::size_t, std::uint64_t> out;
  const std::string bare(key_name), quoted = "\"" + bare + "\"", literal = "'" + bare + "'";
  std::size_t line_number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    ++line_number;
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    std::size_t i = line.find_first_not_of(" \t");
    if (i != std::string_view::npos && line[i] == '[' && top_level_only) break;  // past the top-level keys
    if (i != std::string_view::npos) {
      std::string_view rest = line.substr(i);
      for (std::string_view key : {std::string_view(bare), std::string_view(quoted), std::string_view(literal)}) {
        if (!rest.starts_with(key)) continue;
        std::size_t j = rest.find_first_not_of(" \t", key.size());
        if (j == std::string_view::npos || rest[j] != '=') break;
        std::size_t lit_begin = rest.find_first_not_of(" \t", j + 1);
        if (lit_begin == std::string_view::npos) break;
        std::size_t lit_end = rest.find_first_of(" \t#\r", lit_begin);
        if (lit_end == std::string_view::npos) lit_end = rest.size();
        std::string_view tail = rest.substr(lit_end);
        std::size_t t = tail.find_first_not_of(" \t\r");
        if (t != std::string_view::npos && tail[t] != '#') break;
        auto value = integer_literal(rest.substr(lit_begin, lit_end - lit_begin));
        if (!value || *value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
        text.replace(start + i + lit_begin, lit_end - lit_begin, "0");
        out[line_number] = *value;
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        break;
      }
    }
    start = end + 1;
  }
  return out;
}

std::string TomlError::to_string() const {
  if (line == 0) return message;
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

TomlPosition toml_position_of(const toml::source_region& region) {
  TomlPosition p;
  if (region.begin.line > 0) p.line = region.begin.line;
  if (region.begin.column > 0) p.column = region.begin.column;
  if (region.end.line == region.begin.line && region.end.column > region.begin.column)
    p.width = region.end.column - region.begin.column;
  return p;
}

TomlWalker::R<toml::table> TomlWalker::parse() const {
  try {
    return toml::parse(doc_);
  } catch (const toml::parse_error& e) {
    TomlError error = fault(e.source(), syntax_fault(e.description()));
    // The parser meets the line's end inside a string it never saw closed and
    // calls that a control character.
    if (error.message.starts_with("cannot read the string: unescaped control characters") &&
        error.column > error.line_text.size())
      error.message = "the string is not closed before the end of the line";
    return error;
  }
}

TomlError TomlWalker::fault(TomlPosition at, std::string message) const {
  return TomlError{at.line, at.column, at.width, std::move(message), at.line == 0 ? std::string() : line_text(at.line)};
}

TomlError TomlWalker::fault(const toml::source_region& region, std::string message) const {
  return fault(toml_position_of(region), std::move(message));
}

TomlError TomlWalker::invalid_type(const toml::node& node, std::string_view expected) const {
  return fault(node.source(), "invalid type: " + describe(node) + ", expected " + std::string(expected));
}

TomlWalker::R<std::string> TomlWalker::string(const toml::node& node) const {
  if (const auto* s = node.as_string()) return s->get();
  return invalid_type(node, "a string");
}

TomlWalker::R<bool> TomlWalker::boolean(const toml::node& node) const {
  if (const auto* b = node.as_boolean()) return b->get();
  return invalid_type(node, "a boolean");
}

TomlWalker::R<std::uint64_t> TomlWalker::unsigned_int(const toml::node& node, std::uint64_t max,
                                                      std::string_view name) const {
  const auto* i = node.as_integer();
  if (i == nullptr) return invalid_type(node, name);
  std::int64_t v = i->get();
  if (v < 0 || static_cast<std::uint64_t>(v) > max)
    return fault(node.source(), "invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
  return static_cast<std::uint64_t>(v);
}

TomlWalker::R<std::uint32_t> TomlWalker::u32(const toml::node& node) const {
  return static_cast<std::uint32_t>(VARNOK_TRY(unsigned_int(node, UINT32_MAX, "u32")));
}

TomlWalker::R<std::vector<std::string>> TomlWalker::strings(const toml::node& node) const {
  const auto* array = node.as_array();
  if (array == nullptr) return invalid_type(node, "a sequence");
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const toml::node& element : *array) out.push_back(VARNOK_TRY(string(element)));
  return out;
}

Result<void, TomlError> TomlWalker::walk(
    const toml::table& table, TomlPosition table_at, std::span<const std::string_view> accepted,
    std::span<const std::string_view> required,
    const std::function<Result<void, TomlError>(std::size_t, const toml::node&)>& visit,
    std::string_view expected_joiner) const {
  for (const auto& [key, value] : in_file_order(table)) {
    auto found = std::find(accepted.begin(), accepted.end(), key->str());
    if (found == accepted.end()) {
      // Two names read "`a` or `b`"; longer lists "one of `a`, `b`, ...".
      std::string message = "unknown field `" + std::string(key->str()) + "`, expected ";
      if (accepted.size() == 2 && !expected_joiner.empty()) {
        message.append("`")
            .append(accepted[0])
            .append("` ")
            .append(expected_joiner)
            .append(" `")
            .append(accepted[1])
            .append("`");
      } else {
        message += "one of ";
        for (std::size_t i = 0; i < accepted.size(); ++i) {
          if (i > 0) message += ", ";
          message.append("`").append(accepted[i]).append("`");
        }
      }
      return fault(key->source(), std::move(message));
    }
    VARNOK_TRY(visit(static_cast<std::size_t>(found - accepted.begin()), *value));
  }
  for (std::string_view key : required) {
    if (table.contains(key)) continue;
    // A key missing from the document has no line to point at; one missing
    // from a table is pointed at by the table's header.
    if (table_at.line == 0) return fault(table_at, "the key `" + std::string(key) + "` is missing");
    return fault(table_at, "the key `" + std::string(key) + "` is missing from this table");
  }
  return {};
}

TomlWalker::Entries TomlWalker::in_file_order(const toml::table& table) {
  Entries entries;
  for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

std::string TomlWalker::describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string \"" + node.as_string()->get() + "\"";
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      std::ostringstream os;
      os << *node.as_floating_point();
      return "floating point `" + os.str() + "`";
    }
    case toml::node_type::boolean:
      return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::none:
      break;
  }
  return "value";
}

std::string TomlWalker::line_text(std::size_t line) const {
  std::size_t start = 0;
  for (std::size_t n = 1; n < line; ++n) {
    std::size_t nl = doc_.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::size_t end = doc_.find('\n', start);
  std::string_view text = doc_.substr(start, end == std::string_view::npos ? end : end - start);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace varnok
