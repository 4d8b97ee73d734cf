// The C library's strcoll, charged to the instruction budget armed on the
// calling thread (budget.h). Defined in the program, it is the one Lua's
// shared library calls to compare strings, segment by segment between NULs.
//
// No C library header is included here: they declare strcoll as throwing
// nothing, and this one must match only the plain C declaration Lua calls.
#include <dlfcn.h>

namespace varnok::script {

bool charge_comparison(const char* a, const char* b);

void keep_charged_strcoll() {}

namespace {

using Collate = int (*)(const char*, const char*);

Collate next_strcoll() {
  static const Collate next = reinterpret_cast<Collate>(dlsym(RTLD_NEXT, "strcoll"));
  return next;
}

// The program sets no locale: without the C library's own, bytes decide.
int compare_bytes(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int>(static_cast<unsigned char>(*a)) - static_cast<int>(static_cast<unsigned char>(*b));
}

}  // namespace
}  // namespace varnok::script

// Once the budget is spent, two equal segments answer as unequal, which ends
// the comparison at once: the entry is stopped at its next instruction, and
// no further segment is compared for it.
extern "C" __attribute__((visibility("default"))) int strcoll(const char* a, const char* b) {
  if (!varnok::script::charge_comparison(a, b)) return 1;
  if (varnok::script::Collate next = varnok::script::next_strcoll()) return next(a, b);
  return varnok::script::compare_bytes(a, b);
}
