// Whatever starts the client tests, they run headless: no display and no sound card, unless
// the caller's environment names a driver.
#include <cstdlib>

namespace {

const bool kHeadless = [] {
  ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  return true;
}();

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's defaults for the test program; ASAN_OPTIONS still has the last word.
// Its tracking of the thread-local blocks of libraries loaded at run time (the GL driver's)
// misreads glibc's blocks at some heap addresses, and the leak check at exit then crashes
// reading them. Static thread-locals, which are all of this program's own, are still scanned.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
