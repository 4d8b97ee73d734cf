// Three C library functions as Lua's shared library calls them, defined in the
// program so that Lua's calls reach these first:
//
// * strcoll, charged to the instruction budget armed on the calling thread
//   (budget.h): Lua compares strings with it, segment by segment between NULs.
// * memcmp, by which Lua tells whether two long strings of one length are
//   equal: one `==` that may read hundreds of megabytes. Asked from Lua's
//   library about a long stretch, it charges the bytes, a piece at a time,
//   to the same budget.
// * strchr, through which the collector reads a weak table's mode: asked from
//   Lua's library whether a mode holds 'k', it answers no unless the mode is
//   the engine's own (`engine_weak_keys_mode`). Mods may not make keys weak
//   (sandbox.h), and setmetatable refuses a metatable that does; but a
//   metatable can be given its __mode afterwards, and the collector reads the
//   mode at every cycle. This makes such a table hold its keys strongly (and
//   "kv" weak values only), so no chain of them can make a cycle's end
//   quadratic, whenever and however its mode was written.
//
// No C library header is included here: they declare these as throwing
// nothing, or as C++ overloads, and these must match only the plain C
// declarations Lua calls.
#include <dlfcn.h>
#include <link.h>

#include <sys/random.h>

#include <atomic>
#include <cstdint>

#include "core/script/collate.h"

namespace varnok::script {

bool charge_comparison(const char* a, const char* b);
bool charge_compared_bytes(size_t bytes);

void keep_charged_strcoll() {}

namespace {

// Where Lua's library keeps its code: the executable segment that holds
// `lua_address`. Empty when it cannot be told (then strchr only passes on).
struct CodeRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
};

CodeRange code_range_of(const void* lua_address) {
  struct Search {
    uintptr_t address;
    CodeRange found;
  } search{reinterpret_cast<uintptr_t>(lua_address), {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
          const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
          if (s->address >= begin && s->address < begin + segment.p_memsz) {
            s->found = CodeRange{begin, begin + segment.p_memsz};
            return 1;
          }
        }
        return 0;
      },
      &search);
  return search.found;
}

// Published once the first Lua state is made; until then strchr only passes on.
CodeRange found_lua_code;
std::atomic<const CodeRange*> lua_code{nullptr};

bool called_from_lua(const void* return_address) {
  const CodeRange* range = lua_code.load(std::memory_order_acquire);
  const uintptr_t address = reinterpret_cast<uintptr_t>(return_address);
  return range != nullptr && address >= range->begin && address < range->end;
}

// "k" and then random letters: no mod can know it, or reach a table that has
// it (the engine's weak-keyed tables live in the registry).
const char* engine_mode() {
  static const auto mode = [] {
    struct Mode {
      char text[20] = "k";
    } m;
    unsigned char random[18] = {};
    // Should the kernel give nothing, the letters still make a mode no mod
    // can reach; only guessing gets easier.
    (void)getrandom(random, sizeof random, 0);
    // No 'v' among them: that would make the values weak too.
    constexpr char kLetters[] = "abcdefghijklmnopqrstuwxyz";
    for (int i = 1; i < 19; ++i) m.text[i] = kLetters[random[i - 1] % (sizeof kLetters - 1)];
    m.text[19] = '\0';
    return m;
  }();
  return mode.text;
}

bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

using Find = char* (*)(const char*, int);

// The C library's own functions, looked up when the first Lua state is made,
// never from inside a call: until then the byte loops below stand in.
std::atomic<Find> c_strchr{nullptr};

char* find_byte(const char* s, int c) {
  for (;; ++s) {
    if (*s == static_cast<char>(c)) return const_cast<char*>(s);
    if (*s == '\0') return nullptr;
  }
}

using Compare = int (*)(const void*, const void*, size_t);

std::atomic<Compare> c_memcmp{nullptr};

int compare_memory(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
  }
  return 0;
}

int pass_on_compare(const void* a, const void* b, size_t n) {
  if (Compare next = c_memcmp.load(std::memory_order_relaxed)) return next(a, b, n);
  return compare_memory(a, b, n);
}

// Lua's short strings are at most 40 bytes and never compared this way at
// length; below this nothing is charged.
constexpr size_t kChargedCompare = 256;
constexpr size_t kComparePiece = 64 * 1024;

using Collate = int (*)(const char*, const char*);

std::atomic<Collate> c_strcoll{nullptr};

// The program sets no locale: without the C library's own, bytes decide.
int compare_bytes(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int>(static_cast<unsigned char>(*a)) - static_cast<int>(static_cast<unsigned char>(*b));
}

}  // namespace

void note_lua_code(const void* address) {
  (void)engine_mode();
  // Found once, by whichever thread makes the first state.
  static const bool noted = [address] {
    c_strchr.store(reinterpret_cast<Find>(dlsym(RTLD_NEXT, "strchr")));
    c_strcoll.store(reinterpret_cast<Collate>(dlsym(RTLD_NEXT, "strcoll")));
    c_memcmp.store(reinterpret_cast<Compare>(dlsym(RTLD_NEXT, "memcmp")));
    found_lua_code = code_range_of(address);
    lua_code.store(&found_lua_code, std::memory_order_release);
    return true;
  }();
  (void)noted;
}

const char* engine_weak_keys_mode() { return engine_mode(); }

}  // namespace varnok::script

// Once the budget is spent, two equal segments answer as unequal, which ends
// the comparison at once: the entry is stopped at its next instruction, and
// no further segment is compared for it.
extern "C" __attribute__((visibility("default"))) int strcoll(const char* a, const char* b) {
  if (!varnok::script::charge_comparison(a, b)) return 1;
  if (varnok::script::Collate next = varnok::script::c_strcoll.load(std::memory_order_relaxed)) return next(a, b);
  return varnok::script::compare_bytes(a, b);
}

extern "C" __attribute__((visibility("default"))) char* strchr(const char* s, int c) {
  if (c == 'k' && varnok::script::called_from_lua(__builtin_return_address(0)) &&
      !varnok::script::same_text(s, varnok::script::engine_mode())) {
    return nullptr;
  }
  if (varnok::script::Find next = varnok::script::c_strchr.load(std::memory_order_relaxed)) return next(s, c);
  return varnok::script::find_byte(s, c);
}

// Once the budget is spent, the rest answers as unequal, which ends the
// comparison at once, as strcoll's does.
extern "C" __attribute__((visibility("default"))) int memcmp(const void* a, const void* b, size_t n) {
  if (n < varnok::script::kChargedCompare || !varnok::script::called_from_lua(__builtin_return_address(0))) {
    return varnok::script::pass_on_compare(a, b, n);
  }
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t done = 0; done < n;) {
    const size_t piece = n - done < varnok::script::kComparePiece ? n - done : varnok::script::kComparePiece;
    if (!varnok::script::charge_compared_bytes(piece)) return 1;
    if (int order = varnok::script::pass_on_compare(x + done, y + done, piece); order != 0) return order;
    done += piece;
  }
  return 0;
}
