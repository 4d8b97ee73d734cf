/*
 * Turns one Lua table describing a dialog widget into the matching C++ widget value.
 * Widget::parse_kind picks a branch by the type name, and that branch pulls its fields through
 * small readers which push a field, convert it and pop it again, so the Lua stack is level when a
 * read succeeds. A value that fails conversion or a range check does not come back as a result:
 * the reader raises a Lua error, and the code after it relies on that raise not returning. The
 * 16-bit, 32-bit, colour and hash readers take the caller's context string, so other dialog tables
 * can use them with their own error prefix. No state is kept between calls.
 */
#include "core/script/api/widget_tables.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/script/api/args.h"
#include "core/script/api/text_args.h"

namespace varnok::script {

namespace {

constexpr std::string_view kWidget = "dialog widget";

// A whole number in [low, high], or the binding's conversion error naming
// the value and the width wanted.
Result<int64_t, lua::ConversionError> ranged(lua_State* L, int idx, int64_t low, int64_t high,
                                             std::string_view wanted) {
  // The type is tested before the conversion, so a numeric string such as "7" is refused here even
  // if the conversion would take it.
  if (lua_type(L, idx) != LUA_TNUMBER) return lua::wrong_type(L, idx, wanted);
  auto value = lua::to_i64(L, idx);
  if (!value.ok()) return std::move(value).error();
  // Both bounds are inclusive and compared as 64-bit values, so a number too wide for the target
  // type is refused before a caller narrows it.
  if (*value < low || *value > high) {
    return lua::ConversionError{std::string(lua::type_name(L, idx)) + " " + lua::error_text(L, idx) + " is not " +
                                std::string(wanted)};
  }
  return *value;
}

// Int must be able to hold everything from low to high, because the cast below has no check of its
// own. An absent field gives an empty optional and leaves the default to the caller.
template <typename Int>
std::optional<Int> opt_ranged_field(lua_State* L, int table, const char* key, std::string_view context,
                                    int64_t low, int64_t high, std::string_view wanted) {
  std::optional<Int> out;
  if (lua_getfield(L, table, key) != LUA_TNIL) {
    auto value = ranged(L, -1, low, high, wanted);
    if (!value.ok()) raise_field_error(L, context, key, value.error());
    out = static_cast<Int>(*value);
  }
  // One pop serves both paths, since lua_getfield pushes a value even when the field is nil.
  lua_pop(L, 1);
  return out;
}

// An absent text is accepted here and replaced by a default; fields that must be present go
// through required_text_field instead.
std::string text_field(lua_State* L, int table, const char* key) {
  return opt_text_field(L, table, key, kWidget).value_or("");
}

// A text the widget cannot do without: nil is a conversion error.
std::string required_text_field(lua_State* L, int table, const char* key) {
  lua_getfield(L, table, key);
  auto text = to_text(L, -1);
  if (!text.ok()) raise_field_error(L, kWidget, key, text.error());
  lua_pop(L, 1);
  return std::move(text).value();
}

// Absent counts as false. A value that is present must pass the conversion, and a failure is
// reported under the field's name.
bool bool_field(lua_State* L, int table, const char* key) {
  bool out = false;
  if (lua_getfield(L, table, key) != LUA_TNIL) {
    auto value = lua::to_bool(L, -1);
    if (!value.ok()) raise_field_error(L, kWidget, key, value.error());
    out = *value;
  }
  lua_pop(L, 1);
  return out;
}

// The fallback stands in for an absent field, not for zero: with a fallback of 9, a given 0 comes
// back as 0.
uint16_t u16_or(lua_State* L, int table, const char* key, uint16_t fallback) {
  return opt_u16_field(L, table, key, kWidget).value_or(fallback);
}

// Mods count options and slots from 1; 0 is taken as the first too.
uint16_t from_one(lua_State* L, int table, const char* key) {
  // Absent is read as 0, so nil, 0 and 1 all give index 0, while 5 gives 4. Testing for 0 before
  // subtracting keeps the result from wrapping round to 65535.
  uint16_t n = u16_or(L, table, key, 0);
  return n == 0 ? 0 : static_cast<uint16_t>(n - 1);
}

std::string hex(uint32_t value) {
  // The longest result is "0x" with eight digits and the terminator, 11 bytes, so the buffer has
  // room to spare.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", value);
  return buffer;
}

// Gives 0 to 15 for a digit of either case and -1 for any other character, which is why callers
// test for a negative result before combining digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

ui::Container read_container(lua_State* L, int table) {
  ui::Container c;
  // The default runs through the same name matching as a given value, so default_direction must
  // answer one of the two names accepted below. The same holds for default_align and its four
  // names.
  std::string direction = opt_string_field(L, table, "direction", kWidget)
                              .value_or(std::string(ui::Widget::default_direction()));
  if (direction == "row") {
    c.direction = ui::Direction::Row;
  } else if (direction == "column") {
    c.direction = ui::Direction::Column;
  } else {
    lua::raise(L, "container direction must be `row` or `column`, not `" + direction + "`");
  }
  c.gap = u16_or(L, table, "gap", 0);
  c.padding = u16_or(L, table, "padding", 0);
  std::string align = opt_string_field(L, table, "align", kWidget).value_or(std::string(ui::Widget::default_align()));
  if (align == "start") {
    c.align = ui::Align::Start;
  } else if (align == "center") {
    c.align = ui::Align::Center;
  } else if (align == "end") {
    c.align = ui::Align::End;
  } else if (align == "stretch") {
    c.align = ui::Align::Stretch;
  } else {
    lua::raise(L, "container align must be start, center, end or stretch, not `" + align + "`");
  }
  return c;
}

ui::Dropdown read_dropdown(lua_State* L, int table) {
  ui::Dropdown d;
  // A result of 0 means there is no options table and nothing to pop; otherwise it is the stack
  // index of the table, which stays pushed until the pop after the loop.
  if (int options = push_opt_table_field(L, table, "options", kWidget)) {
    for (lua_Integer i = 1;; ++i) {
      // The list ends at its first nil, so entries after a gap are not read. lua_geti honours
      // metamethods, so a proxy table works as a list too.
      if (lua_geti(L, options, i) == LUA_TNIL) {
        lua_pop(L, 1);
        break;
      }
      auto text = to_text(L, -1);
      if (!text.ok()) raise_field_error(L, kWidget, "options", text.error());
      d.options.push_back(std::move(text).value());
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  d.selected = from_one(L, table, "selected");
  return d;
}

// Without cells, shape and material are taken as given or defaulted. With cells, the occupancy is
// worked out from them and a given shape must agree with it. Cells 1 and 27 holding materials 4
// and 9 set bits 0 and 26, giving mask 0x4000001 and, with no material named, material 4.
ui::ShapeEditor read_shape_editor(lua_State* L, int table) {
  ui::ShapeEditor e;
  std::optional<uint16_t> material = opt_u16_field(L, table, "material", kWidget);
  std::optional<uint32_t> shape = opt_u32_field(L, table, "shape", kWidget);
  int cells = push_opt_table_field(L, table, "cells", kWidget);
  if (cells == 0) {
    e.shape = shape.value_or(kOccupancyFull);
    e.material = material.value_or(1);
    return e;
  }
  // The length is checked before any entry is read, so the loop below can run over exactly one
  // block's cells. Length and entries are both read raw, without metamethods.
  size_t length = lua_rawlen(L, cells);
  if (length != kCellsPerBlock) {
    lua::raise(L, "shape_editor: `cells` has " + std::to_string(length) + " entries; it is one per cell of a block, 27");
  }
  uint32_t mask = 0;
  MaterialId lowest = 0;
  for (size_t i = 0; i < kCellsPerBlock; ++i) {
    lua_rawgeti(L, cells, static_cast<lua_Integer>(i + 1));
    auto id = ranged(L, -1, 0, 65535, "a material id");
    if (!id.ok()) lua::raise(L, ui::Widget::cells_error(i + 1));
    lua_pop(L, 1);
    auto m = static_cast<MaterialId>(*id);
    e.cells.push_back(m);
    if (m != kAir) {
      // Lua entry i + 1 fills bit i. With 27 cells the highest shift is 26, which fits the 32-bit
      // mask.
      mask |= 1u << i;
      // Zero in lowest means no filled cell has been met yet, so the first one is taken whatever
      // its id.
      if (lowest == 0 || m < lowest) lowest = m;
    }
  }
  lua_pop(L, 1);
  if (shape && *shape != mask) {
    lua::raise(L, "shape_editor: `shape` is " + hex(*shape) + " but its cells fill " + hex(mask) +
                      "; with `cells` the shape is theirs and need not be given");
  }
  e.shape = mask;
  // A named material wins over the lowest one found. When all cells are air there is none to find,
  // and the choice falls back to 1, as it does without cells.
  e.material = material.value_or(lowest == 0 ? 1 : lowest);
  return e;
}

}  // namespace

std::optional<uint16_t> opt_u16_field(lua_State* L, int table, const char* key, std::string_view context) {
  return opt_ranged_field<uint16_t>(L, table, key, context, 0, 65535, "an unsigned 16-bit integer");
}

std::optional<int32_t> opt_i32_field(lua_State* L, int table, const char* key, std::string_view context) {
  return opt_ranged_field<int32_t>(L, table, key, context, INT32_MIN, INT32_MAX, "a signed 32-bit integer");
}

std::optional<ui::Rgba> colour_list(lua_State* L, int table, const char* key, std::string_view context) {
  int type = lua_getfield(L, table, key);
  if (type == LUA_TNIL) {
    lua_pop(L, 1);
    return std::nullopt;
  }
  if (type != LUA_TTABLE) raise_field_error(L, context, key, lua::wrong_type(L, -1, "table"));
  // The list's index is fixed here because each entry read below is pushed on top of it.
  int list = lua_gettop(L);
  std::vector<uint8_t> bytes;
  for (lua_Integer i = 1; lua_rawgeti(L, list, i) != LUA_TNIL; ++i) {
    // This starting error is a placeholder that both branches below overwrite; the result needs
    // some value before the branch is chosen.
    Result<int64_t, lua::ConversionError> byte = lua::wrong_type(L, -1, "an unsigned 8-bit integer");
    if (lua_type(L, -1) == LUA_TNUMBER && !lua_isinteger(L, -1)) {
      // Fractions are cut toward zero; the range is tested on what is left.
      double x = lua_tonumber(L, -1);
      // The open bounds are those of the cut value: -0.5 becomes 0 and 255.9 becomes 255, while
      // -1.0 and 256.0 are refused. NaN fails both comparisons and is refused as well, so the cast
      // sees nothing out of range.
      if (x > -1.0 && x < 256.0) byte = static_cast<int64_t>(x);
      else byte = lua::ConversionError{"number " + lua::error_text(L, -1) + " is not an unsigned 8-bit integer"};
    } else {
      byte = ranged(L, -1, 0, 255, "an unsigned 8-bit integer");
    }
    if (!byte.ok()) raise_field_error(L, context, key, byte.error());
    bytes.push_back(static_cast<uint8_t>(*byte));
    lua_pop(L, 1);
  }
  // Two values are left to pop: the nil that ended the loop and the list itself.
  lua_pop(L, 2);
  if (bytes.size() != 3 && bytes.size() != 4) {
    lua::raise(L, "`" + std::string(key) + "` wants three or four numbers, got " + std::to_string(bytes.size()));
  }
  return ui::Rgba{bytes[0], bytes[1], bytes[2], bytes.size() == 4 ? bytes[3] : uint8_t{255}};
}

ContentHash content_hash_arg(lua_State* L, int table, const char* key, std::string_view context) {
  std::string not_hex =
      std::string("`").append(key) + "` must be a content hash: 64 hex characters, as game.content_hash answers";
  ContentHash hash{};
  int type = lua_getfield(L, table, key);
  if (type == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    // The exact length is what lets the loop index up to text[63]. It is the Lua length, so
    // embedded zero bytes are counted.
    if (length != 64) lua::raise(L, not_hex);
    for (size_t i = 0; i < 32; ++i) {
      int high = hex_digit(text[2 * i]);
      int low = hex_digit(text[2 * i + 1]);
      if (high < 0 || low < 0) lua::raise(L, not_hex);
      // The first digit of a pair is the high half: "a3" gives 10 << 4 | 3, which is 163.
      hash.bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
  } else if (type == LUA_TTABLE) {
    int list = lua_gettop(L);
    size_t count = 0;
    for (lua_Integer i = 1; lua_geti(L, list, i) != LUA_TNIL; ++i) {
      auto byte = ranged(L, -1, 0, 255, "an unsigned 8-bit integer");
      if (!byte.ok()) raise_field_error(L, context, key, byte.error());
      // A 33rd entry is counted but not stored, so a list that is too long fails the count check
      // below without writing past the array.
      if (count < hash.bytes.size()) hash.bytes[count] = static_cast<uint8_t>(*byte);
      ++count;
      lua_pop(L, 1);
      // No content hash is longer; a list that goes on is refused here
      // rather than walked to its end.
      if (count > hash.bytes.size()) break;
    }
    if (count != hash.bytes.size()) lua::raise(L, "`" + std::string(key) + "` must be 32 bytes of content hash");
    // Pops the nil that ended the loop. The early break leaves no nil behind, but it happens at a
    // count of 33, which has already raised above.
    lua_pop(L, 1);
  } else {
    lua::raise(L, not_hex);
  }
  lua_pop(L, 1);
  return hash;
}

}  // namespace varnok::script

namespace varnok::ui {

// The entry number is the Lua one, counted from 1, so callers add one to their own index.
std::string Widget::cells_error(size_t entry) {
  return "shape_editor: `cells[" + std::to_string(entry) + "]` is a material id, or 0 for an empty cell";
}

WidgetKind Widget::parse_kind(lua_State* L, std::string_view type, int table) {
  using namespace script;
  // An absolute index keeps naming the widget table while the readers push values above it.
  table = lua_absindex(L, table);
  if (type == "container") return read_container(L, table);
  if (type == "label") return Label{text_field(L, table, "text")};
  if (type == "button") return Button{text_field(L, table, "text")};
  if (type == "image") return Image{content_hash_arg(L, table, "hash", kWidget)};
  if (type == "text_input") {
    TextInput input;
    input.initial = text_field(L, table, "initial");
    input.placeholder = text_field(L, table, "placeholder");
    return input;
  }
  if (type == "checkbox") {
    Checkbox box;
    box.text = text_field(L, table, "text");
    box.checked = bool_field(L, table, "checked");
    return box;
  }
  if (type == "slider") {
    Slider s;
    s.min = opt_i32_field(L, table, "min", kWidget).value_or(0);
    s.max = opt_i32_field(L, table, "max", kWidget).value_or(100);
    s.value = opt_i32_field(L, table, "value", kWidget).value_or(0);
    return s;
  }
  if (type == "dropdown") return read_dropdown(L, table);
  if (type == "item_slot") {
    ItemSlot slot;
    slot.view = required_text_field(L, table, "view");
    slot.index = from_one(L, table, "index");
    return slot;
  }
  if (type == "item_grid") {
    ItemGrid grid;
    grid.view = required_text_field(L, table, "view");
    grid.columns = u16_or(L, table, "columns", 9);
    grid.first = from_one(L, table, "first");
    grid.count = u16_or(L, table, "count", 0);
    return grid;
  }
  if (type == "scroll") return Scroll{};
  if (type == "spacer") return Spacer{};
  if (type == "progress") return Progress{u16_or(L, table, "permille", 0)};
  if (type == "shape_editor") return read_shape_editor(L, table);
  // No return follows, so this raise has to leave the function for each name not matched above.
  lua::raise(L, "dialog widget: unknown type `" + std::string(type) + "`");
}

}  // namespace varnok::ui
