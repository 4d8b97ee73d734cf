/*
 * Runs Lua patterns over strings and charges the work to a WorkMeter while it happens. The string
 * functions build a Matcher from subject and pattern and call attempt() at successive start
 * positions; match() walks the pattern and re-enters itself through the expand and capture helpers
 * when the rest must succeed before a choice is settled. Captures live in the Matcher, so they
 * have to be pushed before the next attempt resets them. A find for plain text goes through
 * find_plain() instead. gmatch keeps its position between calls in a userdata, while the others
 * finish within one call.
 */
#include "core/script/string_patterns.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "core/script/budget.h"
#include "core/script/library_costs.h"

namespace varnok::script {

namespace {

constexpr char kEscape = '%';
constexpr int kMaxCaptures = 32;
// Nesting of the matcher's own calls: one per pattern item at most.
constexpr int kMaxDepth = 200;
// Both markers sit in Capture::len. They are negative so that they can't collide with a real
// length, which is zero or more.
constexpr ptrdiff_t kUnfinished = -1;
constexpr ptrdiff_t kPosition = -2;
// When a pattern holds none of these bytes, find searches for it as plain text and builds no
// Matcher.
constexpr std::string_view kSpecials = "^$*+?.([%-";

// The ctype functions need a value in the unsigned char range; a plain char may be negative for
// bytes above 127.
unsigned char byte_at(const char* p) { return static_cast<unsigned char>(*p); }

// Tests `c` against the letter after a '%'. An upper-case class letter negates the answer, so 'D'
// accepts whatever 'd' refuses.
bool in_class(unsigned char c, unsigned char cl) {
  bool res;
  switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'g': res = std::isgraph(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = c == 0; break;  // the zero byte, as Lua 5.1 wrote it
    // A byte that names no class stands for itself, so "%." matches only a dot. The return skips
    // the negation below.
    default: return cl == c;
  }
  return std::isupper(cl) ? !res : res;
}

// One match attempt over a subject; the subject and pattern are Lua strings,
// so a byte may be read at their ends (the terminating zero).
class Matcher {
 public:
  // Keeps pointers into the subject and pattern without copying, so both strings must outlive the
  // Matcher. `pattern` comes without its leading '^' where the caller treats that as an anchor.
  Matcher(lua_State* L, std::string_view subject, std::string_view pattern, WorkMeter& meter)
      : L_(L), src_(subject.data()), src_end_(subject.data() + subject.size()),
        p_end_(pattern.data() + pattern.size()), meter_(meter) {}

  // Starts a fresh attempt at `s`.
  const char* attempt(const char* s, const char* p) {
    // One Matcher serves many start positions, so whatever the last attempt captured is dropped
    // here. Once this returns a match, level_ and captures_ describe it until the next call.
    level_ = 0;
    depth_ = kMaxDepth;
    return match(s, p);
  }

  const char* subject() const { return src_; }
  const char* subject_end() const { return src_end_; }
  int level() const { return level_; }

  // Pushes capture `i`, or the whole match [s, e) when there are no captures.
  void push_capture(int i, const char* s, const char* e) {
    // With no captures, index 0 stands for the whole match, which is how "%1" works in a gsub
    // replacement for a pattern without parentheses. Other indexes past the last capture raise an
    // error.
    if (i >= level_) {
      if (i != 0) luaL_error(L_, "invalid capture index %%%d", i + 1);
      lua_pushlstring(L_, s, static_cast<size_t>(e - s));
      return;
    }
    ptrdiff_t len = captures_[i].len;
    if (len == kUnfinished) luaL_error(L_, "unfinished capture");
    if (len == kPosition) {
      // A position capture answers a one-based offset: "()" matched at the subject's first byte
      // gives 1.
      lua_pushinteger(L_, static_cast<lua_Integer>(captures_[i].init - src_) + 1);
    } else {
      lua_pushlstring(L_, captures_[i].init, static_cast<size_t>(len));
    }
  }

  // Pushes every capture (the whole match when there are none and `s` is
  // given) and answers how many.
  int push_captures(const char* s, const char* e) {
    // find passes a null `s` because it has already pushed the bounds; a pattern without captures
    // then adds nothing here.
    int count = (level_ == 0 && s != nullptr) ? 1 : level_;
    luaL_checkstack(L_, count, "too many captures");
    for (int i = 0; i < count; ++i) push_capture(i, s, e);
    return count;
  }

 private:
  // Returns the byte just past one pattern item, where a repeat suffix would stand. From the '['
  // of "[%d_]+" it returns the '+'.
  const char* class_end(const char* p) {
    char c = *p++;
    if (c == kEscape) {
      if (p == p_end_) luaL_error(L_, "malformed pattern (ends with '%%')");
      return p + 1;
    }
    if (c == '[') {
      if (*p == '^') ++p;
      // The first byte of a set is taken as it is, so "[]]" holds ']'.
      do {
        if (p == p_end_) luaL_error(L_, "malformed pattern (missing ']')");
        // The byte after '%' is skipped along with it, so the "%]" in "[%]a]" does not close the
        // set.
        if (*(p++) == kEscape && p < p_end_) ++p;
      } while (*p != ']');
      return p + 1;
    }
    return p;
  }

  // `p` at the '[' of a set, `end` at its ']'.
  static bool in_set(unsigned char c, const char* p, const char* end) {
    // `found` is the answer for a byte that is listed; a leading '^' flips it, and falling off the
    // end of the set gives the opposite.
    bool found = true;
    if (*(p + 1) == '^') {
      found = false;
      ++p;
    }
    while (++p < end) {
      if (*p == kEscape) {
        ++p;
        if (in_class(c, byte_at(p))) return found;
      } else if (*(p + 1) == '-' && p + 2 < end) {
        // A range needs a byte after its '-' and before the ']'. In "[a-]" there is none, so the
        // '-' is compared as an ordinary byte.
        p += 2;
        if (byte_at(p - 2) <= c && c <= byte_at(p)) return found;
      } else if (byte_at(p) == c) {
        return found;
      }
    }
    return !found;
  }

  // Whether the one subject byte at `s` fits the item [p, ep). Nothing fits at the subject's end,
  // which is what stops the repeat loops.
  bool single(const char* s, const char* p, const char* ep) const {
    if (s >= src_end_) return false;
    unsigned char c = byte_at(s);
    switch (*p) {
      case '.': return true;
      case kEscape: return in_class(c, byte_at(p + 1));
      case '[': return in_set(c, p, ep - 1);
      default: return byte_at(p) == c;
    }
  }

  // Handles "%b", with `p` at the two delimiters. For "()" on "(a(b)c)d" the depth goes 1, 2, 1, 0
  // and the result points at 'd'.
  const char* balance(const char* s, const char* p) {
    if (p >= p_end_ - 1) luaL_error(L_, "malformed pattern (missing arguments to '%%b')");
    if (s >= src_end_ || *s != *p) return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int depth = 1;
    const char* start = s;
    while (++s < src_end_) {
      // The closer is tested before the opener, so when both delimiters are the same byte the
      // second one ends the match instead of nesting deeper.
      if (*s == close) {
        if (--depth == 0) {
          meter_.spend_bytes(static_cast<size_t>(s - start));
          return s + 1;
        }
      } else if (*s == open) {
        ++depth;
      }
    }
    meter_.spend_bytes(static_cast<size_t>(s - start));
    return nullptr;
  }

  const char* max_expand(const char* s, const char* p, const char* ep) {
    // Counts how far the item can repeat, then tries the rest of the pattern from the far end
    // back. For "a*ab" on "aaab", i reaches 3, "ab" fails there, and i = 2 succeeds.
    ptrdiff_t i = 0;
    while (single(s + i, p, ep)) {
      ++i;
      meter_.spend(1);
    }
    // Longest first, giving back one at a time.
    for (; i >= 0; --i) {
      if (const char* res = match(s + i, ep + 1)) return res;
    }
    return nullptr;
  }

  const char* min_expand(const char* s, const char* p, const char* ep) {
    for (;;) {
      // Shortest first: the rest of the pattern is tried before another byte is taken. Each round
      // is paid for inside match(), which spends at least one step.
      if (const char* res = match(s, ep + 1)) return res;
      if (!single(s, p, ep)) return nullptr;
      ++s;
    }
  }

  const char* start_capture(const char* s, const char* p, ptrdiff_t what) {
    if (level_ >= kMaxCaptures) luaL_error(L_, "too many captures");
    // The capture is recorded before the rest is matched because a later ')' or back reference
    // looks it up. If the rest fails, lowering level_ takes it off again for the caller's next
    // alternative.
    captures_[level_] = {s, what};
    ++level_;
    const char* res = match(s, p);
    if (res == nullptr) --level_;
    return res;
  }

  const char* end_capture(const char* s, const char* p) {
    // A ')' closes the innermost capture still open. Position captures are never open, so the
    // search passes over them.
    int open = level_ - 1;
    while (open >= 0 && captures_[open].len != kUnfinished) --open;
    if (open < 0) luaL_error(L_, "invalid pattern capture");
    captures_[open].len = s - captures_[open].init;
    const char* res = match(s, p);
    // Opened again on failure, since backtracking may reach this ')' with a different end.
    if (res == nullptr) captures_[open].len = kUnfinished;
    return res;
  }

  const char* back_reference(const char* s, char digit) {
    // "%1" is capture 0. "%0" gives -1 and is refused, as is a reference to a capture that has not
    // closed yet.
    int i = digit - '1';
    if (i < 0 || i >= level_ || captures_[i].len == kUnfinished) {
      luaL_error(L_, "invalid capture index %%%d", i + 1);
    }
    if (captures_[i].len == kPosition) return nullptr;  // a position is no text to repeat
    size_t len = static_cast<size_t>(captures_[i].len);
    meter_.spend_bytes(len);
    // The remaining length is compared first, so memcmp never reads past the subject.
    if (static_cast<size_t>(src_end_ - s) >= len && std::memcmp(captures_[i].init, s, len) == 0) return s + len;
    return nullptr;
  }

  // The end of the match of pattern [p, p_end) at s, or null.
  const char* match(const char* s, const char* p) {
    // Counts nested calls, not pattern length: plain items are handled by the loop below without
    // nesting. Each normal way out passes the matching increment at the end.
    if (depth_-- == 0) luaL_error(L_, "pattern too complex");
    for (;;) {
      meter_.spend(1);
      if (p == p_end_) break;
      bool single_item = false;
      switch (*p) {
        case '(':
          // start_capture() and end_capture() match the whole rest of the pattern themselves, so
          // `s` is already the final answer and the loop ends.
          s = (*(p + 1) == ')') ? start_capture(s, p + 2, kPosition) : start_capture(s, p + 1, kUnfinished);
          break;
        case ')':
          s = end_capture(s, p + 1);
          break;
        case '$':
          // '$' anchors only as the pattern's last byte; elsewhere, as in "a$b", it is an ordinary
          // character.
          if (p + 1 != p_end_) {
            single_item = true;
            break;
          }
          s = (s == src_end_) ? s : nullptr;
          break;
        case kEscape:
          switch (*(p + 1)) {
            case 'b':
              s = balance(s, p + 2);
              if (s != nullptr) {
                // Skips '%', 'b' and the two delimiters.
                p += 4;
                continue;
              }
              break;
            case 'f': {
              p += 2;
              if (*p != '[') luaL_error(L_, "missing '[' after '%%f' in pattern");
              const char* ep = class_end(p);
              // A frontier takes no subject bytes: it holds where the byte before is outside the
              // set and the current one inside. Both ends of the subject count as a zero byte, so
              // "%f[%a]" can match at the very start of a word.
              unsigned char previous = (s == src_) ? '\0' : byte_at(s - 1);
              unsigned char current = (s < src_end_) ? byte_at(s) : '\0';
              if (!in_set(previous, p, ep - 1) && in_set(current, p, ep - 1)) {
                p = ep;
                continue;
              }
              s = nullptr;
              break;
            }
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
              s = back_reference(s, *(p + 1));
              if (s != nullptr) {
                p += 2;
                continue;
              }
              break;
            default:
              single_item = true;
              break;
          }
          break;
        default:
          single_item = true;
          break;
      }
      if (!single_item) break;

      const char* ep = class_end(p);
      if (!single(s, p, ep)) {
        if (*ep == '*' || *ep == '?' || *ep == '-') {
          p = ep + 1;  // the item may match nothing
          continue;
        }
        s = nullptr;
        break;
      }
      // For an item that ends the pattern, `ep` is at the terminating zero, so it lands in the
      // default case and is matched once.
      switch (*ep) {
        case '?':
          // Taking the byte is tried first; if the rest then fails, the loop goes on from the same
          // `s` without it.
          if (const char* res = match(s + 1, ep + 1)) {
            s = res;
          } else {
            p = ep + 1;
            continue;
          }
          break;
        // One byte is known to fit already, so the count starts after it and may fall back to zero
        // more.
        case '+': s = max_expand(s + 1, p, ep); break;
        case '*': s = max_expand(s, p, ep); break;
        case '-': s = min_expand(s, p, ep); break;
        default:
          ++s;
          p = ep;
          continue;
      }
      break;
    }
    ++depth_;
    return s;
  }

  struct Capture {
    const char* init;
    ptrdiff_t len;
  };

  lua_State* L_;
  const char* src_;
  const char* src_end_;
  const char* p_end_;
  WorkMeter& meter_;
  int level_ = 0;
  int depth_ = kMaxDepth;
  // Only the first level_ entries hold values; the rest are uninitialised.
  Capture captures_[kMaxCaptures];
};

// The view borrows the Lua string's bytes, so the argument has to stay on the stack while it is
// used. luaL_checklstring turns a number argument into a string in place.
std::string_view check_view(lua_State* L, int arg) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, arg, &length);
  return {text, length};
}

// A start position as Lua reads it: negative counts from the end, and
// anything before the start is the start. One-based.
size_t start_position(lua_Integer pos, size_t length) {
  if (pos > 0) return static_cast<size_t>(pos);
  if (pos == 0) return 1;
  if (pos < -static_cast<lua_Integer>(length)) return 1;
  // The unsigned sum wraps to the right place: for -2 and length 5 it gives 4, the second byte
  // from the end.
  return length + static_cast<size_t>(pos) + 1;
}

// Where `needle` first occurs in `hay`, scanning in blocks that are paid for
// before they are read.
const char* find_plain(std::string_view hay, std::string_view needle, WorkMeter& meter) {
  if (needle.empty()) return hay.data();
  if (needle.size() > hay.size()) return nullptr;
  constexpr size_t kBlock = 64 * 1024;
  size_t from = 0;
  // The last start that leaves room for the whole needle. With 10 bytes and a needle of 3 it is 7,
  // so memchr looks at offsets 0 to 7 and the memcmp after a hit stays inside `hay`.
  const size_t last = hay.size() - needle.size();
  while (from <= last) {
    size_t block_end = std::min(last + 1, from + kBlock);
    meter.reserve_bytes(block_end - from);
    while (from < block_end) {
      const void* hit = std::memchr(hay.data() + from, needle.front(), block_end - from);
      if (hit == nullptr) {
        meter.spend_bytes(block_end - from);
        from = block_end;
        break;
      }
      size_t at = static_cast<size_t>(static_cast<const char*>(hit) - hay.data());
      meter.spend_bytes(at - from + needle.size());
      if (std::memcmp(hay.data() + at + 1, needle.data() + 1, needle.size() - 1) == 0) return hay.data() + at;
      from = at + 1;
    }
  }
  return nullptr;
}

int find_or_match(lua_State* L, bool find) {
  std::string_view s = check_view(L, 1);
  std::string_view p = check_view(L, 2);
  size_t init = start_position(luaL_optinteger(L, 3, 1), s.size()) - 1;
  // A start just past the last byte is allowed, since an empty match can occur there: find("abc",
  // "", 4) answers 4 and 3.
  if (init > s.size()) {
    luaL_pushfail(L);
    return 1;
  }
  WorkMeter meter(L);
  if (find && (lua_toboolean(L, 4) || p.find_first_of(kSpecials) == std::string_view::npos)) {
    if (const char* at = find_plain(s.substr(init), p, meter)) {
      lua_pushinteger(L, static_cast<lua_Integer>(at - s.data()) + 1);
      lua_pushinteger(L, static_cast<lua_Integer>(at - s.data() + p.size()));
      return 2;
    }
    luaL_pushfail(L);
    return 1;
  }
  const bool anchor = !p.empty() && p.front() == '^';
  if (anchor) p.remove_prefix(1);
  Matcher m(L, s, p, meter);
  const char* at = s.data() + init;
  // At least one attempt runs, and the last is made at the subject's end, where a pattern such as
  // "$" can still match. An anchored pattern gets only the first.
  do {
    if (const char* end = m.attempt(at, p.data())) {
      if (find) {
        lua_pushinteger(L, static_cast<lua_Integer>(at - s.data()) + 1);
        lua_pushinteger(L, static_cast<lua_Integer>(end - s.data()));
        return m.push_captures(nullptr, nullptr) + 2;
      }
      return m.push_captures(at, end);
    }
  } while (at++ < m.subject_end() && !anchor);
  luaL_pushfail(L);
  return 1;
}

int str_find(lua_State* L) { return find_or_match(L, true); }
int str_match(lua_State* L) { return find_or_match(L, false); }

// The state of one gmatch iteration, kept in a userdata beside the subject
// and the pattern.
struct GmatchState {
  size_t next = 0;        // where the next attempt starts
  // Starts at -1, which no end offset can equal, so an empty match at offset 0 is accepted.
  ptrdiff_t last = -1;    // where the last match ended, or -1
};

std::string_view view_at(lua_State* L, int idx) {
  size_t length = 0;
  const char* text = lua_tolstring(L, idx, &length);
  return {text, length};
}

int gmatch_step(lua_State* L) {
  std::string_view s = view_at(L, lua_upvalueindex(1));
  std::string_view p = view_at(L, lua_upvalueindex(2));
  auto* state = static_cast<GmatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
  WorkMeter meter(L);
  Matcher m(L, s, p, meter);
  for (const char* at = s.data() + state->next; at <= m.subject_end(); ++at) {
    const char* end = m.attempt(at, p.data());
    // A match ending where the last one ended is refused. "%a*" on "abc" gives "abc" and then
    // stops, instead of adding an empty match at offset 3.
    if (end != nullptr && end - s.data() != state->last) {
      state->next = static_cast<size_t>(end - s.data());
      state->last = end - s.data();
      return m.push_captures(at, end);
    }
  }
  // One past the subject's end, so further calls make no attempt and keep answering nothing.
  state->next = s.size() + 1;
  return 0;
}

int str_gmatch(lua_State* L) {
  std::string_view s = check_view(L, 1);
  // Called for its check and for the in-place conversion of a number: the step function reads both
  // upvalues as strings.
  check_view(L, 2);
  size_t init = start_position(luaL_optinteger(L, 3, 1), s.size()) - 1;
  // Drops the start argument so that subject, pattern and state become upvalues 1, 2 and 3, in the
  // order gmatch_step() reads them. As upvalues the strings also stay alive between steps.
  lua_settop(L, 2);
  auto* state = static_cast<GmatchState*>(lua_newuserdatauv(L, sizeof(GmatchState), 0));
  *state = GmatchState{};
  state->next = init > s.size() ? s.size() + 1 : init;
  lua_pushcclosure(L, &gmatch_step, 3);
  return 1;
}

void add_replacement_text(lua_State* L, Matcher& m, luaL_Buffer& b, const char* s, const char* e,
                          WorkMeter& meter) {
  size_t length = 0;
  const char* text = lua_tolstring(L, 3, &length);
  std::string_view rest(text, length);
  // Each round copies the text up to the next '%' and then handles the code after it. With "ab" as
  // capture 1, "%1-%%" becomes "ab-%".
  for (;;) {
    size_t escape = rest.find(kEscape);
    size_t plain = escape == std::string_view::npos ? rest.size() : escape;
    meter.spend_bytes(plain);
    luaL_addlstring(&b, rest.data(), plain);
    if (escape == std::string_view::npos) return;
    char code = rest.data()[escape + 1];  // the terminating zero past the end
    if (code == kEscape) {
      luaL_addchar(&b, kEscape);
    } else if (code == '0') {
      meter.spend_bytes(static_cast<size_t>(e - s));
      luaL_addlstring(&b, s, static_cast<size_t>(e - s));
    } else if (std::isdigit(static_cast<unsigned char>(code))) {
      m.push_capture(code - '1', s, e);
      // A position capture is an integer, so it is converted to text first; the original is then
      // removed, leaving one value on top for luaL_addvalue to pop.
      luaL_tolstring(L, -1, nullptr);
      lua_remove(L, -2);
      meter.spend_bytes(lua_rawlen(L, -1));
      luaL_addvalue(&b);
    } else {
      luaL_error(L, "invalid use of '%c' in replacement string", kEscape);
    }
    rest.remove_prefix(std::min(rest.size(), escape + 2));
  }
}

void add_replacement(lua_State* L, Matcher& m, luaL_Buffer& b, const char* s, const char* e, int kind,
                     WorkMeter& meter) {
  if (kind == LUA_TFUNCTION) {
    lua_pushvalue(L, 3);
    int n = m.push_captures(s, e);
    lua_call(L, n, 1);
  } else if (kind == LUA_TTABLE) {
    // The key is the first capture, or the whole match when the pattern has none.
    m.push_capture(0, s, e);
    // A key the table lacks is looked up through its `__index` tables, in C,
    // where no count hook fires: each match pays for the chain its lookup
    // may walk, and for the walk that measures it. Measured at each match:
    // Lua code that runs on the way (a function at the chain's end) may
    // make the chain longer for the next one.
    if (lua_getmetatable(L, 3)) {
      lua_pop(L, 1);
      meter.spend(2 * lookup_chain_cost(L, 3, "__index"));
    }
    lua_gettable(L, 3);
  } else {
    add_replacement_text(L, m, b, s, e, meter);
    return;
  }
  if (!lua_toboolean(L, -1)) {
    // false or nil keeps the match as it was
    lua_pop(L, 1);
    meter.spend_bytes(static_cast<size_t>(e - s));
    luaL_addlstring(&b, s, static_cast<size_t>(e - s));
    return;
  }
  if (!lua_isstring(L, -1)) luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  meter.spend_bytes(lua_rawlen(L, -1));
  luaL_addvalue(&b);
}

int str_gsub(lua_State* L) {
  std::string_view s = check_view(L, 1);
  std::string_view p = check_view(L, 2);
  const int kind = lua_type(L, 3);
  // A match can end at each of size + 1 offsets and no end is used twice in a row, so this default
  // never cuts the work short. Zero or less returns the subject unchanged.
  const lua_Integer max_count = luaL_optinteger(L, 4, static_cast<lua_Integer>(s.size()) + 1);
  luaL_argexpected(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                   "string/function/table");
  const bool anchor = !p.empty() && p.front() == '^';
  if (anchor) p.remove_prefix(1);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  WorkMeter meter(L);
  Matcher m(L, s, p, meter);
  const char* at = s.data();
  const char* last = nullptr;
  lua_Integer count = 0;
  while (count < max_count) {
    const char* end = m.attempt(at, p.data());
    // An empty match right where the last one ended is not replaced again; one byte is copied and
    // the scan moves on. gsub("ab", "", "-") therefore gives "-a-b-" and 3.
    if (end != nullptr && end != last) {
      ++count;
      meter.spend(kPieceCost);
      add_replacement(L, m, b, at, end, kind, meter);
      at = last = end;
    } else if (at < m.subject_end()) {
      luaL_addchar(&b, *at++);
    } else {
      break;
    }
    if (anchor) break;
  }
  meter.spend_bytes(static_cast<size_t>(m.subject_end() - at));
  luaL_addlstring(&b, at, static_cast<size_t>(m.subject_end() - at));
  luaL_pushresult(&b);
  lua_pushinteger(L, count);
  return 2;
}

}  // namespace

void set_pattern_functions(lua_State* L, int idx) {
  // Each function is pushed before it is stored, which would shift what a negative index refers
  // to.
  idx = lua_absindex(L, idx);
  const luaL_Reg functions[] = {
      {"find", &str_find}, {"match", &str_match}, {"gmatch", &str_gmatch}, {"gsub", &str_gsub}, {nullptr, nullptr}};
  for (const luaL_Reg* f = functions; f->name != nullptr; ++f) {
    lua_pushcfunction(L, f->func);
    lua_setfield(L, idx, f->name);
  }
}

}  // namespace varnok::script
