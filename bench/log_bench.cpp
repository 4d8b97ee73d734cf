// Log lines a second: one event with two fields formatted and written whole to standard error
// and to a log file, as the client logs (standard error goes to /dev/null while measuring).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "core/log.h"
#include "core/log_file.h"

namespace {

using namespace varnok;

void BM_LogLineToStderrAndFile(benchmark::State& state) {
  char path[] = "/tmp/varnok-log-bench-XXXXXX";
  int file = ::mkstemp(path);
  int null = ::open("/dev/null", O_WRONLY);
  int saved_stderr = ::dup(2);
  if (file < 0 || null < 0 || saved_stderr < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  ::dup2(null, 2);
  log::init_with_file(log::Filter::info(), file);
  uint64_t n = 0;
  for (auto _ : state) {
    log::info("client::net", "chunk arrived", {{"pos", "12,-3,40"}, {"bytes", ++n}});
  }
  log::init(log::Filter::info(), log::Options{});
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  ::close(null);
  ::unlink(path);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLineToStderrAndFile);

// A line the filter drops costs only the check.
void BM_LogLineFilteredOut(benchmark::State& state) {
  log::init(log::Filter::info(), log::Options{});
  for (auto _ : state) log::debug("client::net", "chunk arrived", {{"pos", "12,-3,40"}});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLineFilteredOut);

}  // namespace
