/*
 * Runs small Lua chunks through the dialog tree reader and the walk that copies views, and
 * compares the widgets, or the exact error, with what is expected. The fixture owns one Lua state.
 * `read` turns a chunk's result into a `UiTree`, and `error_of` and `only` build on it, while
 * `eval` answers the chunk's first result as text, for checks made in Lua itself. Chunks get a
 * read-only view from `proxy` and reach the walk through `plain`. Lua runs under `lua::protect`,
 * so a raised error comes back as a value.
 */
#include "core/script/api/dialog_spec.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/script/crossing.h"
#include "core/ui/limits.h"

namespace varnok::script {
namespace {

// A bare Lua state with the base, string and table libraries and two helpers:
// proxy(t), t as mod b sees mod a's table, and plain(t), what a dialog
// function reads in place of the tree t.
class DialogTables : public ::testing::Test {
 protected:
  DialogTables() {
    auto made = lua::protect(state_.get(), [this](lua_State* L) {
      lua::open_library(L, LUA_GNAME, luaopen_base);
      lua::open_library(L, LUA_STRLIBNAME, luaopen_string);
      lua::open_library(L, LUA_TABLIBNAME, luaopen_table);
      // Captures `this` to reach `disabled_`, so the closure may only be called while the fixture
      // lives.
      lua::push_function(L, [this](lua_State* L) {
        wrap_export(L, 1, "a", "b", disabled_);
        return 1;
      });
      lua_setglobal(L, "proxy");
      // Takes the same two steps as `read_tree` in dialogs.cpp: a copy is made only when the walk
      // finds a view. Otherwise the argument itself is pushed, so `rawequal` can tell the two
      // paths apart.
      lua::push_function(L, [](lua_State* L) {
        if (walk_dialog_table(L, 1, kDialogWalkBudget)) {
          walk_dialog_value(L, 1, kDialogWalkBudget);
        } else {
          lua_pushvalue(L, 1);
        }
        return 1;
      });
      lua_setglobal(L, "plain");
    });
    EXPECT_TRUE(made.ok());
  }

  // The tree that `code` returns, read and flattened, or the read's error.
  Result<ui::UiTree, std::string> read(const std::string& code) {
    std::optional<ui::UiTree> tree;
    auto ran = lua::protect(state_.get(), [&](lua_State* L) {
      // A chunk that does not compile fails with a fixed text, so a typo in a test's Lua cannot
      // pass for one of the reader's messages.
      if (!lua::load_text(L, code, "=test").ok()) lua::raise(L, "<syntax>");
      auto called = lua::pcall(L, 0, 1);
      if (!called.ok()) lua::raise(L, called.error().message);
      tree = ui::UiTree::from_table(L, -1);
    });
    // `tree` is set only when the callback runs to its end, so the error must be handled before it
    // is dereferenced.
    if (!ran.ok()) return std::move(ran).error().message;
    return std::move(*tree);
  }

  // The read's error, or "<no error>".
  std::string error_of(const std::string& code) {
    auto tree = read(code);
    return tree.ok() ? "<no error>" : tree.error();
  }

  // The only widget of a tree of one.
  ui::UiNode only(const std::string& code) {
    auto tree = read(code);
    EXPECT_TRUE(tree.ok()) << code << ": " << (tree.ok() ? "" : tree.error());
    if (!tree.ok() || tree->nodes.empty()) return {};
    return tree->nodes[0];
  }

  // The first result of `code` as text.
  std::string eval(const std::string& code) {
    std::string out;
    auto ran = lua::protect(state_.get(), [&](lua_State* L) {
      if (!lua::load_text(L, code, "=test").ok()) lua::raise(L, "<syntax>");
      auto called = lua::pcall(L, 0, 1);
      out = called.ok() ? lua::error_text(L, -1) : called.error().message;
    });
    return ran.ok() ? out : ran.error().message;
  }

  lua::State state_;
  DisabledModsHandle disabled_ = std::make_shared<DisabledMods>();
};

// Whole messages are compared, so a change of wording fails here. `{colour = 1}` lacks a `type`
// too, yet it is refused for the unknown field. In the last case cell 1 fills bit 0, giving 0x1,
// while `shape = 3` claims bits 0 and 1.
TEST_F(DialogTables, RefusesWhatIsNotAWidget) {
  struct Case {
    const char* tree;
    const char* error;
  };
  // Numbers are held to the width of their field: 70000 is over 65535, 256 is over 255, and `2^31`
  // is one past the largest signed 32-bit value. Lua's `^` gives a float, hence the `.0` in that
  // message.
  const Case cases[] = {
      {"return {colour = 1}", "dialog widget: unknown field `colour`"},
      {"return {type = 'Label'}", "dialog widget: unknown type `Label`"},
      {"return {}", "dialog widget: field `type`: expected string, got nil"},
      {"return {type = 'container', direction = 'Row'}", "container direction must be `row` or `column`, not `Row`"},
      {"return {type = 'container', align = 'middle'}",
       "container align must be start, center, end or stretch, not `middle`"},
      {"return {type = 'label', grow = -1}", "dialog widget: field `grow`: integer -1 is not an unsigned 16-bit integer"},
      {"return {type = 'label', size = 70000}",
       "dialog widget: field `size`: integer 70000 is not an unsigned 16-bit integer"},
      {"return {type = 'slider', min = 2^31}",
       "dialog widget: field `min`: number 2147483648.0 is not a signed 32-bit integer"},
      {"return {type = 'item_grid'}", "dialog widget: field `view`: expected string, got nil"},
      {"return {type = 'checkbox', checked = 1}", "dialog widget: field `checked`: expected boolean, got integer"},
      {"return {type = 'label', children = {'x'}}", "dialog widget: field `children`: expected table, got string"},
      {"return {type = 'label', style = {shade = 1}}", "dialog style: unknown field `shade`"},
      {"return {type = 'label', style = {background = {1, 2}}}", "`background` wants three or four numbers, got 2"},
      {"return {type = 'label', style = {border = {1, 2, 3, 4, 5}}}", "`border` wants three or four numbers, got 5"},
      {"return {type = 'label', style = {background = {256, 0, 0}}}",
       "dialog style: field `background`: integer 256 is not an unsigned 8-bit integer"},
      {"return {type = 'label', style = 5}", "dialog widget: field `style`: expected table, got integer"},
      {"return {type = 'image'}", "`hash` must be a content hash: 64 hex characters, as game.content_hash answers"},
      {"return {type = 'image', hash = string.rep('g', 64)}",
       "`hash` must be a content hash: 64 hex characters, as game.content_hash answers"},
      {"return {type = 'image', hash = {1, 2, 3}}", "`hash` must be 32 bytes of content hash"},
      {"return {type = 'label', style = {nine_slice = 7}}",
       "`nine_slice` must be a content hash: 64 hex characters, as game.content_hash answers"},
      {"return {type = 'shape_editor', cells = {1, 2}}",
       "shape_editor: `cells` has 2 entries; it is one per cell of a block, 27"},
      {"local c = {} for i = 1, 27 do c[i] = 0 end c[5] = 'stone' return {type = 'shape_editor', cells = c}",
       "shape_editor: `cells[5]` is a material id, or 0 for an empty cell"},
      {"local c = {} for i = 1, 27 do c[i] = 0 end c[1] = 4 return {type = 'shape_editor', shape = 3, cells = c}",
       "shape_editor: `shape` is 0x3 but its cells fill 0x1; with `cells` the shape is theirs and need not be given"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.tree), c.error) << c.tree;
}

TEST_F(DialogTables, ReadsDefaultsAndCountsFromOne) {
  // `checked` is a known field that a label has no use for, and it is let through, as is a key
  // that is not a string. An empty tooltip reads as none.
  ui::UiNode label = only("return {type = 'label', checked = true, tooltip = '', [1] = 'stray'}");
  EXPECT_EQ(label.kind, (ui::WidgetKind{ui::Label{""}}));
  EXPECT_EQ(label.name, "");
  EXPECT_FALSE(label.tooltip);
  EXPECT_EQ(label.grow, 0);
  EXPECT_EQ(only("return {type = 'label', text = 12}").kind, (ui::WidgetKind{ui::Label{"12"}}));

  EXPECT_EQ(only("return {type = 'container'}").kind, (ui::WidgetKind{ui::Container{}}));
  EXPECT_EQ(only("return {type = 'container', direction = 'row', gap = 3, padding = 4, align = 'stretch'}").kind,
            (ui::WidgetKind{ui::Container{ui::Direction::Row, 3, 4, ui::Align::Stretch}}));
  EXPECT_EQ(only("return {type = 'slider'}").kind, (ui::WidgetKind{ui::Slider{0, 100, 0}}));
  // `selected` counts from one in Lua and from zero in the widget: 1 becomes 0 and 3 becomes 2,
  // while 0 stays 0 rather than going below. The reader does not hold it to the options, as the
  // empty lists below show.
  EXPECT_EQ(only("return {type = 'dropdown', options = {'a', 'b'}, selected = 0}").kind,
            (ui::WidgetKind{ui::Dropdown{{"a", "b"}, 0}}));
  EXPECT_EQ(only("return {type = 'dropdown', selected = 1}").kind, (ui::WidgetKind{ui::Dropdown{{}, 0}}));
  EXPECT_EQ(only("return {type = 'dropdown', selected = 3}").kind, (ui::WidgetKind{ui::Dropdown{{}, 2}}));
  EXPECT_EQ(only("return {type = 'item_slot', view = 'main', index = 4}").kind,
            (ui::WidgetKind{ui::ItemSlot{"main", 3}}));
  // One of the two 9s is `first` less one; the other is a default, for a field the table leaves
  // out. `count` is taken as given.
  EXPECT_EQ(only("return {type = 'item_grid', view = 'main', first = 10, count = 4}").kind,
            (ui::WidgetKind{ui::ItemGrid{"main", 9, 9, 4}}));
  EXPECT_EQ(only("return {type = 'progress', permille = 250}").kind, (ui::WidgetKind{ui::Progress{250}}));

  // With no cells given the block is full: 0x7FFFFFF has its 27 low bits set, one for each cell,
  // and the material is 1.
  EXPECT_EQ(only("return {type = 'shape_editor'}").kind, (ui::WidgetKind{ui::ShapeEditor{0x7FFFFFF, 1, {}}}));
  // Cell `i` sets bit `i - 1`, so cells 2 and 4 give binary 1010. The widget holds a single
  // material: of 9 in cell 2 and 5 in cell 4, it ends up with 5.
  auto cells = std::get<ui::ShapeEditor>(
      only("local c = {} for i = 1, 27 do c[i] = 0 end c[2] = 9 c[4] = 5 return {type = 'shape_editor', cells = c}")
          .kind);
  EXPECT_EQ(cells.shape, 0b1010u);
  EXPECT_EQ(cells.material, 5);
  auto empty = std::get<ui::ShapeEditor>(
      only("local c = {} for i = 1, 27 do c[i] = 0 end return {type = 'shape_editor', cells = c}").kind);
  EXPECT_EQ(empty.shape, 0u);
  EXPECT_EQ(empty.material, 1);

  // Two hex digits make one byte, so 64 make 32, and capitals are accepted.
  std::string hex(64, 'A');
  auto image = std::get<ui::Image>(only("return {type = 'image', hash = '" + hex + "'}").kind);
  EXPECT_EQ(image.hash.bytes[0], 0xAA);
  // A hash may also be a list of 32 numbers; entry 32 holds 31 and lands in the last byte, at
  // index 31.
  auto listed = std::get<ui::Image>(
      only("local h = {} for i = 1, 32 do h[i] = i - 1 end return {type = 'image', hash = h}").kind);
  EXPECT_EQ(listed.hash.bytes[31], 31);

  // Three numbers make an opaque colour, with alpha 255. A fraction is cut off, so an alpha of 4.9
  // is read as 4.
  ui::UiNode styled = only(
      "return {type = 'label', name = 'n', tooltip = 'tip', grow = 2, size = 5, cross_size = 6,"
      " style = {background = {10, 20, 30}, border = {1, 2, 3, 4.9}, text_size = 18, font = 'm:serif'}}");
  EXPECT_EQ(styled.name, "n");
  EXPECT_EQ(styled.tooltip, "tip");
  EXPECT_EQ(styled.size, 5);
  EXPECT_EQ(styled.cross_size, 6);
  EXPECT_EQ(styled.style.background, (ui::Rgba{10, 20, 30, 255}));
  EXPECT_EQ(styled.style.border, (ui::Rgba{1, 2, 3, 4}));
  EXPECT_EQ(styled.style.text_size, 18);
  EXPECT_EQ(styled.style.font, "m:serif");
  EXPECT_FALSE(styled.style.nine_slice);
}

TEST_F(DialogTables, ReadsChildrenToThirtyTwoLevels) {
  auto tree = read("return {type = 'label', children = {{type = 'spacer'}, nil, {type = 'spacer'}}}");
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(tree->nodes.size(), 2u);  // the list ends at its first nil

  // The loop starts at 2 because the spacer is the first level: with 32 it adds 31 scrolls, and 32
  // nodes come out. With 33 the read is refused.
  const char* nest = "local t = {type = 'spacer'} for i = 2, %d do t = {type = 'scroll', children = {t}} end return t";
  char code[200];
  std::snprintf(code, sizeof code, nest, 32);
  EXPECT_EQ(read(code)->nodes.size(), 32u);
  std::snprintf(code, sizeof code, nest, 33);
  EXPECT_EQ(error_of(code), "dialog nests deeper than 32 widgets");
  // A cycle has no bottom, so the depth limit is what ends this read.
  EXPECT_EQ(error_of("local t = {type = 'container'} t.children = {t} return t"),
            "dialog nests deeper than 32 widgets");

  // The limits check then holds the read tree to the dialog limits.
  auto slider = read("return {type = 'slider', max = -5}");
  ASSERT_TRUE(slider.ok());
  auto checked = ui::limits::check_tree(*slider, ui::kDialogLimits);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), "slider has min 0 above max -5");
}

// Widgets are counted during the read, so a few tables that expand to billions stop at the 4097th.
// That chain is 32 levels deep, just inside the depth limit, so it is the count that refuses it.
// In the last case `t` is 30 levels deep: under one scroll it fills levels 2 to 31, which is
// allowed, but under three it would reach level 33.
TEST_F(DialogTables, CountsWidgetsAsItReadsSharedTablesIncluded) {
  // 31 levels of a table shared twice would be 2^32 widgets.
  EXPECT_EQ(error_of("local t = {type = 'spacer'} for i = 1, 31 do t = {type = 'container', children = {t, t}} end "
                     "return t"),
            "dialog has 4097 widgets, over the limit of 4096");
  // The container counts too: 4096 children make 4097 widgets, and the 4095 below make a tree of
  // exactly 4096.
  EXPECT_EQ(error_of("local c = {} for i = 1, 4096 do c[i] = {type = 'spacer'} end "
                     "return {type = 'container', children = c}"),
            "dialog has 4097 widgets, over the limit of 4096");
  auto full = read("local c = {} for i = 1, 4095 do c[i] = {type = 'spacer'} end "
                   "return {type = 'container', children = c}");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->nodes.size(), 4096u);

  // A table reused in several places is a widget in each.
  auto shared = read("local s = {type = 'label', text = 'x', children = {{type = 'spacer'}}} "
                     "return {type = 'container', children = {s, s, s}}");
  ASSERT_TRUE(shared.ok());
  // One container, then three times a label with its spacer: 1 + 3 * 2.
  ASSERT_EQ(shared->nodes.size(), 7u);
  EXPECT_EQ(shared->nodes[1].kind, shared->nodes[3].kind);
  EXPECT_TRUE(ui::limits::check_tree(*shared, ui::kDialogLimits).ok());

  // A shared table over a text limit fails before it is copied.
  EXPECT_EQ(error_of("local l = {type = 'label', text = string.rep('a', 2000)} "
                     "return {type = 'container', children = {l, l}}"),
            "a label of 2000 bytes is over the limit of 1024");
  // Reused deeper than the limit allows, a table fails as a fresh one would.
  EXPECT_EQ(error_of("local t = {type = 'spacer'} for i = 2, 30 do t = {type = 'scroll', children = {t}} end "
                     "return {type = 'scroll', children = {t, {type = 'scroll', children = {{type = 'scroll', "
                     "children = {t}}}}}}"),
            "dialog nests deeper than 32 widgets");
}

// The chunk that checks sharing and cycles holds `view = proxy({})` because without a view `plain`
// would answer the original and there would be no copy to look at. In the budget case, 72 wrappers
// put the table holding the view 72 levels below the root, so the walk reports none and the
// original comes back.
TEST_F(DialogTables, WalksViewsIntoPlainCopies) {
  // No view: the tree itself is read.
  EXPECT_EQ(eval("local t = {type = 'label'} return tostring(rawequal(plain(t), t))"), "true");
  // A view as the root, and one nested in a child: both become plain tables.
  EXPECT_EQ(eval("local p = plain(proxy({type = 'label', text = 'hi'})) "
                 "return getmetatable(p) == nil and rawget(p, 'text')"),
            "hi");
  // The view sits below a child widget, so the tables above it must be rebuilt as well. Lua's
  // `and` gives its last operand only when the earlier ones hold: `spacer` comes out only if the
  // inner list is a new table without a metatable.
  EXPECT_EQ(eval("local t = {type = 'container', children = {{type = 'scroll', children = proxy({{type = 'spacer'}})}}} "
                 "local p = plain(t) local inner = p.children[1].children "
                 "return rawequal(t.children[1].children, inner) == false and getmetatable(inner) == nil "
                 "and rawget(inner, 1).type"),
            "spacer");
  auto tree = read("return plain({type = 'container', children = proxy({{type = 'label', text = 'a'}})})");
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(tree->nodes.size(), 2u);

  // Shared tables stay shared, cycles stay cycles, keys and metatables are kept.
  EXPECT_EQ(eval("local s = {} local k = {} local mt = {} "
                 "local t = {a = s, b = s, view = proxy({}), [k] = setmetatable({}, mt)} t.self = t "
                 "local p = plain(t) "
                 "return tostring(rawequal(p.a, p.b) and not rawequal(p.a, s) and rawequal(p.self, p) "
                 "and getmetatable(p[k]) == mt)"),
            "true");
  // A view past the budget is neither found nor replaced.
  EXPECT_EQ(eval("local t = {v = proxy({})} for i = 1, 72 do t = {t} end return tostring(rawequal(plain(t), t))"), "true");
}

}  // namespace
}  // namespace varnok::script
