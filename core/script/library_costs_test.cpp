/*
 * Holds the charged library functions to three things: they answer as Lua's own do, work too large
 * for the budget is refused, and ordinary work is not. For the first, answers_of wraps an
 * expression in a chunk that turns its results or its error into one text, and that text is
 * compared between a mod VM and a bare state with the stock libraries. The other two run snippets
 * on VMs made with the same budget of 2'000'000, so a charge set too low fails the refusals and
 * one set too high fails the ordinary uses.
 */
#include "core/script/library_costs.h"

#include <gtest/gtest.h>

#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::eval;
using testing::eval_ok;
using testing::load;
using testing::new_vm;

// Runs `expr` and writes what it gave, or its error, as one text.
std::string answers_of(std::string_view expr) {
  // Each value is written with its type, so the number 1 and the string '1' differ:
  // string.find('hello', 'l', 1, true) becomes boolean:true|number:3|number:3, and an error
  // becomes boolean:false|string: and its message. The loop and the concat run to r.n rather than
  // #r, so nils among the results are compared too. Statements have to be wrapped in a called
  // function, since the text follows `return`, and a table or function must not itself be a
  // result, since tostring gives it an address that differs between states.
  return "local r = table.pack(pcall(function() return " + std::string(expr) +
         " end)) "
         "for i = 1, r.n do r[i] = type(r[i]) .. ':' .. tostring(r[i]) end "
         "return table.concat(r, '|', 1, r.n)";
}

// The same expression on a state with Lua's own libraries.
std::string stock_answer(std::string_view expr) {
  // A new state for each expression, so nothing one of them changes reaches the next on this side.
  lua::State state;
  std::string out;
  // Opening a library allocates and so may raise, and an error outside a protected call would end
  // in at_panic. protect sets the stack back when the body ends, so the answer has to be copied
  // into `out` while the body still runs.
  auto ran = lua::protect(state.get(), [&](lua_State* L) {
    lua::open_library(L, LUA_GNAME, luaopen_base);
    lua::open_library(L, LUA_STRLIBNAME, luaopen_string);
    lua::open_library(L, LUA_TABLIBNAME, luaopen_table);
    lua::open_library(L, LUA_UTF8LIBNAME, luaopen_utf8);
    lua::open_library(L, LUA_COLIBNAME, luaopen_coroutine);
    // The chunk name is part of some answers: error('e') gives "test:1: e". It has to match the
    // name eval gives its chunk, or such errors would differ although the functions agree.
    EXPECT_TRUE(lua::load_text(L, answers_of(expr), "=test").ok());
    auto called = lua::pcall(L, 0, 1);
    // The chunk returns one string, which error_text hands over unchanged. A text from answers_of
    // begins with pcall's boolean, so "failed: " cannot be taken for an answer.
    out = called.ok() ? lua::error_text(L, -1) : "failed: " + called.error().message;
  });
  EXPECT_TRUE(ran.ok());
  return out;
}

// The charged functions answer as Lua's own do, errors included, as
// functions and as string methods.
TEST(LibraryCosts, ChargedFunctionsAnswerAsLuasOwn) {
  // All expressions share this VM, while stock_answer makes a state for each, so an expression
  // should leave no global or changed library behind that could alter a later answer.
  ModVm vm = new_vm();
  load(vm, "m", "");
  // Backslashes are doubled so that Lua reads the escape and not C++: a string_view made from a
  // literal ends at its first zero byte, which would cut the expression short. The start positions
  // cover both ends: -2 in 'hello' is position 4, where an l is found, -100 is taken as 1 and
  // finds the l at 3, and 10 lies past 6, the last start five bytes allow, so even the empty
  // pattern gives nil. Ranges at the edge of the integers check that counting values or stepping
  // an index does not overflow.
  const std::string_view exprs[] = {
      // find and match: plain, patterns, anchors, positions, captures
      // next and pairs
      "next({})",
      "next({10, 20}, 1)",
      "next({10, 20}, 2)",
      "next({a = 1})",
      "next({}, 'missing')",
      "next(5)",
      "next()",
      "select('#', pairs({}))",
      "pairs(setmetatable({}, {__pairs = function(t) return 1, 2, 3 end}))",
      "pairs()",
      "string.find('hello world', 'o w')",
      "string.find('hello', 'l', 1, true)",
      "string.find('a.b', '.', 1, true)",
      "string.find('hello', '')",
      "string.find('hello', '', 10)",
      "string.find('hello', 'l', -2)",
      "string.find('hello', 'l', -100)",
      "string.find('hello', 'xyz')",
      "string.find('key = value', '(%w+)%s*=%s*(%w+)')",
      "string.find('  trim  ', '^%s*(.-)%s*$')",
      "string.find('abc', '^b')",
      "string.find('abc', 'c$')",
      "string.find('a$c', '$c')",
      "string.match('hello 123 world', '%d+')",
      "string.match('THE (quick) fox', '%((%a+)%)')",
      "string.match('f(a(b)c)d', '%b()')",
      "string.match('THE (quick) fox', '%f[%a]%a+', 5)",
      "string.match('hello', '()ll()')",
      "string.match('abcabc', '(abc)%1')",
      "string.match('[x]', '[]x[]+')",
      "string.match('a-b', '[a%-]+')",
      "string.match('xyz', '[^x]+')",
      "string.match('0x1F', '0x(%x+)')",
      "string.match('aaa', 'a-b')",
      "string.match('aaab', 'a-b')",
      "string.match('ab', 'a?b')",
      "string.match('b', 'a?b')",
      "string.match('\\0a\\0', '%z?a')",
      "string.match('hello', '.-l+')",
      "string.match('A1 b2', '%u%d')",
      "string.match('x', '%g%p?%c?%l?%S')",
      "string.match(12345, 3)",
      "('hello'):find('l')",
      "('a,b,,c'):match('^(.-),')",
      // gmatch and gsub
      "(function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end "
      "return table.concat(t, ';') end)()",
      "(function() local t = {} for w in ('one two  three'):gmatch('%a+') do t[#t + 1] = w end "
      "return table.concat(t, ',') end)()",
      "(function() local t = {} for w in string.gmatch('abc', '') do t[#t + 1] = '.' end return #t end)()",
      "(function() local t = {} for w in string.gmatch('^a^a', '^a') do t[#t + 1] = w end return #t end)()",
      "(function() local t = {} for p in string.gmatch('abcd', '()', 3) do t[#t + 1] = p end "
      "return table.concat(t, ',') end)()",
      "string.gsub('hello world', 'o', '0')",
      "string.gsub('hello world', 'o', '0', 1)",
      "string.gsub('hello', '', '-')",
      "string.gsub('abc', '%w', '%0%0')",
      "string.gsub('abc', '(a)(b)', '%2%1%%')",
      "string.gsub('hello world', '(%w+)', '<%1>')",
      "string.gsub('$name is $age', '%$(%w+)', {name = 'x', age = 3})",
      "string.gsub('abc', '%w', function(c) if c == 'b' then return nil end return c:upper() end)",
      "string.gsub('abc', '()b', '%1')",
      "string.gsub('  x  ', '^%s+', '')",
      "string.gsub('abc', '.', {a = false, b = 1.5})",
      // errors, with their texts
      "string.find('a', '%')",
      "string.find('a', '[a')",
      "string.find('a', '(a')",
      "string.find('a', 'a)')",
      "string.find('a', '%1')",
      "string.find('a', '%f')",
      "string.find('a', '%b')",
      "string.rep('x', 2, '') .. string.match(string.rep('(', 40) .. 'a', string.rep('%(', 40) .. string.rep('(', 33))",
      "string.gsub('a', 'a', '%2')",
      "string.gsub('a', 'a', '%x')",
      "string.gsub('a', 'a', '%')",
      "string.gsub('a', 'a', true)",
      "string.gsub('a', 'a', {a = {}})",
      "string.gsub('a', '(a)', function() error('in repl', 0) end)",
      "string.find(nil, 'a')",
      "('x'):find()",
      // the other charged functions
      "string.rep('ab', 3, ',')",
      "string.rep('ab', 0)",
      "string.rep('ab', -1)",
      "string.rep('', 5)",
      "string.rep()",
      "string.format('%d %s %q %5.2f', 3, 'x', 'a\\nb', 1.5)",
      "string.format('%d', 1.5)",
      "string.sub('hello', 2, -2)",
      "string.sub('hello', -100, 100)",
      "('hello'):sub(4)",
      "string.byte('abc', 1, -1)",
      "string.byte('abc', 10)",
      "string.upper('abc') .. string.lower('ABC') .. string.reverse('abc')",
      "table.concat({1, 2, 'x'}, ', ')",
      "table.concat({1, 2, 3}, '', 2, 3)",
      "table.concat({}, 'x')",
      "table.concat({1, {}, 3})",
      "table.concat({1, 2}, ',', 3, 2)",
      "table.concat(setmetatable({}, {__index = function(_, i) return i * 2 end, __len = function() return 3 end}))",
      "table.concat(5)",
      "(function() local t = {1, 2, 3} table.insert(t, 1, 0) table.remove(t) table.sort(t, function(a, b) "
      "return a > b end) return table.concat(table.move(t, 1, 3, 2, {}), ',', 2, 4) end)()",
      "#table.move({1, 2}, 1, 2, 3)",
      // coroutine.wrap, made anew to keep what the budget stops unclosed
      "select(2, pcall(coroutine.wrap(function() error('e') end)))",
      "(function() local f = coroutine.wrap(function() error('e') end) pcall(f) return pcall(f) end)()",
      "(function() local f = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
      "return f(1), f(5) end)()",
      "(function() local f f = coroutine.wrap(function() return f() end) return f() end)()",
      "type(select(2, pcall(coroutine.wrap(function() error({}) end))))",
      "coroutine.wrap(5)",
      "string.unpack('<i4 s1', string.pack('<i4 s1', 7, 'abc'))",
      "string.pack('c3', 'toolong')",
      "utf8.len('h\\u{E9}llo') .. utf8.offset('h\\u{E9}llo', 3) .. utf8.codepoint('\\u{E9}')",
      // charged by how many values they take or give
      "table.unpack({1, 2, 3})",
      "table.unpack({1, 2, 3}, 2)",
      "table.unpack({1, 2, 3}, -1, 1)",
      "table.unpack({1, 2, 3}, 3, 2)",
      "select('#', table.unpack({}, 1, 3))",
      "table.unpack({}, 1, 1e8)",
      "table.unpack({}, -9223372036854775807 - 1, 9223372036854775807)",
      "table.unpack({}, 9223372036854775806, 9223372036854775807)",
      "table.unpack(setmetatable({}, {__index = function(_, i) return i * 2 end, __len = function() return 2 end}))",
      "table.unpack(5)",
      "table.unpack({}, 'x')",
      "select(2, 'a', 'b', 'c')",
      "select(-1, 'a', 'b')",
      "select('#')",
      "select(0, 'a')",
      "table.pack(1, nil, 3).n",
      "string.char(104, 105)",
      "string.char(256)",
      "utf8.char(72, 0x10FFFF)",
      "tonumber('  0x1F  ')",
      "tonumber(' 12 ', 8)",
      "tonumber('z', 36)",
      "tonumber('1e', 10)",
      "tonumber({})",
      "tonumber()",
      // insert, remove and sort read the length once, through __len when
      // there is one, and loop to it themselves
      "(function() local t = {1, 2, 3} table.insert(t, 2, 9) table.insert(t, 5, 8) table.insert(t, 7) "
      "return table.concat(t, ',') end)()",
      // A length asked once: a __len that lies only when asked again moves one element.
      "(function() local asked = 0 local t = setmetatable({}, {__len = function() asked = asked + 1 "
      "return asked == 1 and 1 or 1 << 40 end}) table.insert(t, 1, 'x') "
      "return asked, rawget(t, 1), rawget(t, 2) end)()",
      "table.insert(setmetatable({}, {__len = function() return -5 end}), 1, 'x')",
      "table.insert(setmetatable({}, {__len = function() return 9223372036854775807 end}), 1, 'x')",
      "table.remove(setmetatable({}, {__len = function() return -5 end}), 1)",
      "table.remove(setmetatable({}, {__len = function() return -5 end}))",
      "(function() local f = utf8.codes('ab') return f('ab', -5) end)()",
      "table.insert({1}, 3, 0)",
      "table.insert({1}, 0, 0)",
      "table.insert({1}, 1, 2, 3)",
      "table.insert({})",
      "table.insert(5, 1)",
      "table.insert(setmetatable({}, {__len = function() return 1.5 end}), 1)",
      "table.insert(setmetatable({}, {__len = function() return 'x' end}), 1)",
      "(function() local t = {1, 2, 3} return table.remove(t, 1), table.remove(t), table.remove(t, 2), "
      "table.remove(t), table.remove(t), table.remove({}, 0), #t end)()",
      "table.remove({1, 2}, 4)",
      "table.remove({}, -1)",
      "table.remove({1, 2, 3}, 4)",
      "(function() local log = {} local backing = {5, 1, 4} "
      "local p = setmetatable({}, {__index = backing, __newindex = function(_, k, v) log[#log + 1] = k backing[k] = v end, "
      "__len = function() return #backing end}) table.insert(p, 1, 7) table.remove(p, 2) table.sort(p) "
      "return table.concat(backing, ',') .. '/' .. table.concat(log, ',') end)()",
      "(function() local t = {} for i = 1, 300 do t[i] = (i * 7919) % 211 end table.sort(t) "
      "return table.concat(t, ',', 1, 20) .. '/' .. t[300] end)()",
      "(function() local t = {} for i = 1, 300 do t[i] = {k = (i * 13) % 7, i = i} end "
      "table.sort(t, function(a, b) return a.k < b.k end) local out = {} for i = 1, 300, 17 do out[#out + 1] = t[i].i end "
      "return table.concat(out, ',') end)()",
      "(function() local t = {'b', 'a', 'c', 'a'} table.sort(t, function(a, b) return a > b end) "
      "return table.concat(t) end)()",
      "table.sort({1, 2, 3}, function() return true end)",
      "table.sort({3, 1, 'x'})",
      "table.sort({3, 1}, 5)",
      "table.sort(setmetatable({}, {__len = function() return 9223372036854775807 end}))",
      "table.sort(setmetatable({}, {__len = function() return 2 end}))",
      "table.sort('abc')",
      "utf8.len('h\\xffllo')",
      "utf8.len('h\\u{E9}llo', -3, -1)",
      "utf8.len('abc', 5)",
      "utf8.codepoint('h\\u{E9}llo', 1, -1)",
      "utf8.codepoint('abc', 3, 1)",
      "(function() local f, s, i = utf8.codes('h\\u{E9}') local out = {} for p, c in f, s, i do out[#out + 1] = p .. ':' .. c end "
      "return table.concat(out, ' ') end)()",
      "(function() local f = utf8.codes('a\\x80\\x80\\x80b') return f('a\\x80\\x80\\x80b', 1) end)()",
      "(function() local f = utf8.codes('ab') return f('ab', 100) end)()",
      "string.packsize('i4i8!4d')",
      "string.packsize('s')",
  };
  for (std::string_view expr : exprs) {
    // EXPECT goes on after a difference, so one run shows all the expressions that disagree, with
    // the expression printed beside the two texts.
    EXPECT_EQ(eval_ok(vm, "m", answers_of(expr)), stock_answer(expr)) << expr;
  }
}

// Gives the error's message, or, when the code ran to its end, a text that says so and shows what
// it returned. Callers compare the whole message with the budget error, so a snippet stopped by
// something else, such as a lack of memory, does not pass for a refusal.
std::string failure_of(ModVm& vm, std::string_view code) {
  auto result = eval(vm, "m", code);
  if (result.ok()) return "no error, got " + *result;
  return result.error().message;
}

// Work that cannot fit what is left of the budget is refused before it is
// done, however little the call itself counts as.
TEST(LibraryCosts, WorkThatCannotFitTheBudgetIsRefused) {
  // string.rep('', 1e15) makes no bytes but repeats 1e15 times, so a charge by the length of the
  // result alone would miss it. The patterns over a's look for a b that is not there, so the
  // matcher tries the many ways to split the text, and the work grows as a power of its length.
  // The loops add up calls that look small: 2000 calls of next over some 2^17 empty slots scan
  // about 262 million, and 200 calls of table.unpack on 20,000 values give 4,000,000.
  const std::string_view refused[] = {
      "string.rep('', 1e15)",
      "string.rep('x', 1e9)",
      "string.rep('x', 10000, string.rep('y', 100000))",
      "local s = string.rep('x', 2^21) string.format('%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s', s, s, s, s, s, s, s, s, s, "
      "s, s, s, s, s, s, s, s)",
      "table.concat({}, '', 1, 1e15)",
      "table.move({}, 1, 1e15, 1)",
      "while true do string.pack('c200000000', '') end",
      "string.find(string.rep('a', 20000), '.-.-.-.-.-.-.-b')",
      "string.match(string.rep('a', 20000), '(a*)*b')",
      "string.gsub(string.rep('a', 5000), 'a-a-a-b', '')",
      "for w in string.gmatch(string.rep('a', 5000), '.-.-.-b') do end",
      "local s = string.rep('a', 2^21) while true do s:find('b') end",
      "local s = string.rep('a', 2^21) while true do string.find(s, 'b', 1, true) end",
      "local s = string.rep('a', 2^21) while true do s:upper() end",
      "local s = string.rep('a', 2^21) while true do local _ = s:sub(1) end",
      "while true do load(string.rep(' ', 1e6)) end",
      // Comparisons Lua's library makes through the C library's strcoll and
      // memcmp, which this program's own stand-ins charge: these fail as soon
      // as Lua's calls no longer reach them.
      "local a = string.rep('\\0', 2^20) for i = 1, 10 do local _ = a < a end",
      "local a, b = string.rep('x', 2^22), string.rep('x', 2^22) for i = 1, 200 do local _ = a == b end",
      "local a, b = string.rep('x', 2^22), string.rep('x', 2^22) local t = {[a] = 1} for i = 1, 200 do local _ = t[b] end",
      // next scans the empty slots between one value and the next in one call.
      "local t = {} for i = 1, 2^17 do t[i] = i end for i = 1, 2^17 - 1 do t[i] = nil end "
      "for i = 1, 2000 do next(t) end",
      "local t = {} for i = 1, 2^16 do t[i + 0.5] = i end for k in pairs(t) do if k ~= 0.5 then t[k] = nil end end "
      "for i = 1, 2000 do next(t) end",
      "local t = {} for i = 1, 2^17 do t[i] = i end for i = 2, 2^17 - 1 do t[i] = nil end "
      "for i = 1, 2000 do next(t, 1) end",
      "local t = {} for i = 1, 2^17 do t[i] = i end for i = 1, 2^17 - 1 do t[i] = nil end "
      "for i = 1, 2000 do for k in pairs(t) do end end",
      // One instruction or call each, however long what it copies or scans.
      "local s = string.rep('x', 2^20) for i = 1, 100 do local t = s .. 'x' end",
      "local s = string.rep('x', 2^20) for i = 1, 100 do local t = 'x' .. s .. i end",
      "local s = string.rep(' ', 2^20) for i = 1, 100 do tonumber(s) end",
      "local t = {} for i = 1, 20000 do t[i] = i end for i = 1, 200 do table.unpack(t) end",
      "for i = 1, 200 do table.unpack({}, 1, 20000) end",
      "local function f(...) for i = 1, 200 do select('#', ...) end end f(table.unpack({}, 1, 20000))",
      "local function f(...) for i = 1, 200 do table.pack(...) end end f(table.unpack({}, 1, 20000))",
      "local function f(...) for i = 1, 200 do string.char(...) end end f(string.byte(string.rep('a', 20000), 1, -1))",
      "local function f(...) for i = 1, 200 do utf8.char(...) end end f(string.byte(string.rep('a', 20000), 1, -1))",
  };
  for (std::string_view code : refused) {
    // Each snippet gets a VM of its own, so what an earlier one spent or left in memory cannot
    // decide its outcome.
    ModVm vm = new_vm(2'000'000);
    load(vm, "m", "");
    EXPECT_EQ(failure_of(vm, code), kBudgetExceededText) << code;
    // The entry is over: no catcher swallows the refusal.
    EXPECT_EQ(failure_of(vm, "pcall(function() " + std::string(code) + " end) return 'swallowed'"), kBudgetExceededText)
        << code;
  }
}

// `next` is charged by the slots it reads from a table's head; should a Lua
// build lay its tables out otherwise, the charge would be lost unseen.
TEST(LibraryCosts, TheSlotsOfATableAreReadAsThisLuaLaysThemOut) {
  // A state without libraries is enough, since the question is how tables are laid out. When the
  // answer is no, next goes uncharged and the refused snippets built on it run to their end, so
  // this test names the cause.
  lua::State state;
  EXPECT_TRUE(table_head_known(state.get()));
}

// The expected texts are whole results, so a function that stopped early to save budget would fail
// as well. In the first scan the text is 20,000 pieces of five bytes: the finds read 100,000 bytes
// in all, while a charge for the rest of the text at each call would come to about 1,000,000,000.
TEST(LibraryCosts, OrdinaryUseFitsTheBudget) {
  ModVm vm = new_vm(2'000'000);
  load(vm, "m", "");
  // Scanning a long text piece by piece costs what it scans, not the length
  // of the text at every call.
  EXPECT_EQ(eval_ok(vm, "m",
                    "local s = string.rep('word,', 20000) local n, at = 0, 1 "
                    "while true do local i = s:find(',', at, true) if not i then break end n = n + 1 at = i + 1 end "
                    "return n"),
            "20000");
  // The text has 100,000 bytes and 50,000 of each letter. A step of gmatch reads two bytes, an a
  // and the b it finds; charged for the whole text instead, 50,000 steps would cost 5,000,000,000.
  EXPECT_EQ(eval_ok(vm, "m", "local s = string.rep('ab', 50000) local n = 0 for c in s:gmatch('b') do n = n + 1 end "
                             "return n .. ' ' .. select(2, s:gsub('a', 'x'))"),
            "50000 50000");
  // The numbers have 9 + 180 + 2700 + 36,000 + 5 = 38,894 digits, and 9999 commas between them
  // make 48,893.
  EXPECT_EQ(eval_ok(vm, "m", "local t = {} for i = 1, 10000 do t[i] = i end return #table.concat(t, ',')"), "48893");
  // A traversal pays for the slots it crosses once, however it is nested or
  // cleared on the way; asking whether a table is empty costs its slots.
  EXPECT_EQ(eval_ok(vm, "m",
                    "local t = {} for i = 1, 100000 do t[i] = i end local n = 0 "
                    "for k, v in pairs(t) do n = n + v t[k] = nil end return n"),
            "5000050000");
  // The sum is 300 times 210, the total of 1 to 20. The loop that breaks at once starts a new
  // traversal of `outer` on each of 300 rounds; even if each start paid for the whole table, 512
  // slots for 300 keys, that is 153,600 slots.
  EXPECT_EQ(eval_ok(vm, "m",
                    "local outer = {} for i = 1, 300 do local inner = {} for j = 1, 20 do inner['k' .. j] = j end "
                    "outer['o' .. i] = inner end local n = 0 "
                    "for _, inner in pairs(outer) do for _, v in pairs(inner) do n = n + v end "
                    "for _ in pairs(outer) do break end end return n"),
            "63000");
  // A table of 1000 string keys has 1024 slots. Charged for all of them, 1000 calls come to
  // 1,024,000 slots, so the budget leaves less than two instructions for a slot.
  EXPECT_EQ(eval_ok(vm, "m",
                    "local t = {} for i = 1, 1000 do t['k' .. i] = i end local n = 0 "
                    "for i = 1, 1000 do if next(t) ~= nil then n = n + 1 end end return n"),
            "1000");
  // Sorting and shifting lists of ordinary sizes, with and without a
  // comparator, and through a proxy whose length is true.
  EXPECT_EQ(eval_ok(vm, "m",
                    "local t = {} for i = 1, 2000 do t[i] = (i * 7919) % 2003 end table.sort(t) "
                    "table.sort(t, function(a, b) return a > b end) "
                    "for i = 1, 20 do table.insert(t, 1, i) table.remove(t, 1) end "
                    "local p = setmetatable({}, {__index = t, __newindex = t, __len = function() return #t end}) "
                    "table.sort(p) local sorted = true for i = 2, #t do sorted = sorted and t[i - 1] <= t[i] end "
                    "return tostring(sorted) .. ' ' .. #t"),
            "true 2000");
  // Building a text by appending to it, and the varargs idioms, on ordinary sizes.
  EXPECT_EQ(eval_ok(vm, "m", "local s = '' for i = 1, 1000 do s = s .. 'line ' .. i .. '\\n' end return #s"), "8893");
  // Each round adds 3 for the unpacked values, 2 for the packed table, 2 for the two characters
  // and 1 for the number, so 10,000 rounds give 80,000.
  EXPECT_EQ(eval_ok(vm, "m",
                    "local function count(...) return select('#', ...) end local n = 0 "
                    "for i = 1, 10000 do n = n + count(table.unpack({1, 2, 3})) + #table.pack(i, i) "
                    "+ #string.char(65, 66) + tonumber(' 1 ') end return n"),
            "80000");
}

}  // namespace
}  // namespace varnok::script
