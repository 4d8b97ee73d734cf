// What the client's operator new costs for the small blocks every store is made of: outside
// any allocation account, and inside a session's, where each block is charged and given back.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/alloc_account.h"

namespace {

// Called through pointers the compiler cannot see through, so the pair is not elided.
void* (*volatile make)(std::size_t) = &::operator new;
void (*volatile drop)(void*) noexcept = &::operator delete;

void NewDelete(benchmark::State& state, bool in_account) {
  varnok::alloc::Account account;
  const varnok::alloc::Scope scope(in_account ? &account : nullptr);
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = make(size);
    static_cast<volatile char*>(p)[0] = 1;
    drop(p);
  }
}

void BM_NewDeleteOutside(benchmark::State& state) { NewDelete(state, false); }
void BM_NewDeleteInAccount(benchmark::State& state) { NewDelete(state, true); }
BENCHMARK(BM_NewDeleteOutside)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_NewDeleteInAccount)->Arg(16)->Arg(64)->Arg(256);

// A store of many small nodes, filled and emptied, as a table the game keeps would be.
void FillMap(benchmark::State& state, bool in_account) {
  varnok::alloc::Account account;
  const varnok::alloc::Scope scope(in_account ? &account : nullptr);
  for (auto _ : state) {
    std::map<int, std::string> m;
    for (int i = 0; i < 1024; ++i) m.emplace(i, std::string(40, 'x'));
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}

void BM_MapOutside(benchmark::State& state) { FillMap(state, false); }
void BM_MapInAccount(benchmark::State& state) { FillMap(state, true); }
BENCHMARK(BM_MapOutside);
BENCHMARK(BM_MapInAccount);

// Several threads charging one account at once: they share its one word.
void BM_NewDeleteInAccountThreads(benchmark::State& state) {
  static varnok::alloc::Account account;
  const varnok::alloc::Scope scope(&account);
  for (auto _ : state) {
    std::vector<int>* v = new std::vector<int>(8);
    benchmark::DoNotOptimize(v);
    delete v;
  }
}
BENCHMARK(BM_NewDeleteInAccountThreads)->Threads(1)->Threads(4);

}  // namespace
