// The QUIC endpoint's per-datagram bookkeeping on the network thread: reading
// what waits on the UDP socket (one system call per datagram against one per
// batch), finding the datagram's connection by its id (the endpoint's open
// table against a node-based map) and moving a connection's deadline among
// many, as every packet does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/transport/cid_table.h"
#include "core/transport/datagram_batch.h"
#include "core/transport/timer_heap.h"

namespace {

using varnok::transport::detail::CidKey;
using varnok::transport::detail::CidTable;
using varnok::transport::detail::DatagramBatch;
using varnok::transport::detail::TimerHeap;

// A loopback socket pair: one side sends `count` datagrams of `size` bytes
// to the other, which is what the readers then take.
struct Loopback {
  int to = -1;
  int from = -1;
  sockaddr_in address{};

  Loopback() {
    to = ::socket(AF_INET, SOCK_DGRAM, 0);
    from = ::socket(AF_INET, SOCK_DGRAM, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(to, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(to, reinterpret_cast<sockaddr*>(&address), &size);
    const int buffer = 4 << 20;
    ::setsockopt(to, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  ~Loopback() {
    ::close(to);
    ::close(from);
  }
  void send(std::size_t count, std::size_t size) const {
    std::vector<std::uint8_t> bytes(size, 0x5a);
    for (std::size_t i = 0; i < count; ++i) {
      ::sendto(from, bytes.data(), size, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
  }
};

constexpr std::size_t kDatagram = 120;  // a small state update with its headers

void BM_ReceiveOneByOne(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Loopback pair;
  std::array<std::uint8_t, 65536> buffer;
  for (auto _ : state) {
    state.PauseTiming();
    pair.send(count, kDatagram);
    state.ResumeTiming();
    // As a reader of one datagram per call does: until the socket says none waits.
    for (;;) {
      sockaddr_storage sender;
      socklen_t size = sizeof sender;
      const ssize_t n = ::recvfrom(pair.to, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&sender), &size);
      if (n < 0) break;
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_ReceiveOneByOne)->Arg(1)->Arg(8)->Arg(64);

void BM_ReceiveBatched(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Loopback pair;
  DatagramBatch batch(32, 65536);
  for (auto _ : state) {
    state.PauseTiming();
    pair.send(count, kDatagram);
    state.ResumeTiming();
    // As the endpoint does: a batch less than full means none is left.
    for (;;) {
      const std::size_t n = batch.receive(pair.to);
      benchmark::DoNotOptimize(batch.bytes(0).data());
      if (n < batch.capacity()) break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_ReceiveBatched)->Arg(1)->Arg(8)->Arg(64);

// Random 18-byte connection ids, as the endpoint issues them, in the order
// datagrams then look them up.
struct Ids {
  std::vector<CidKey> ids;
  std::vector<std::size_t> lookups;
  explicit Ids(std::size_t count) {
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i < count; ++i) {
      std::array<std::uint8_t, 18> bytes;
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
      ids.push_back(varnok::transport::detail::cid_key(bytes.data(), bytes.size()));
    }
    for (std::size_t i = 0; i < 4096; ++i) lookups.push_back(random() % count);
  }
};

void BM_CidLookupTable(benchmark::State& state) {
  const Ids ids(static_cast<std::size_t>(state.range(0)));
  std::vector<int> owners(ids.ids.size());
  CidTable table;
  for (std::size_t i = 0; i < ids.ids.size(); ++i) table.insert(ids.ids[i], &owners[i]);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.find(ids.ids[ids.lookups[next]]));
    next = (next + 1) & 4095;
  }
}
BENCHMARK(BM_CidLookupTable)->Arg(768)->Arg(49152);

void BM_CidLookupNodeMap(benchmark::State& state) {
  struct Hash {
    std::size_t operator()(const CidKey& key) const { return std::hash<std::string_view>{}(key.view()); }
  };
  const Ids ids(static_cast<std::size_t>(state.range(0)));
  std::vector<int> owners(ids.ids.size());
  std::unordered_map<CidKey, void*, Hash> map;
  for (std::size_t i = 0; i < ids.ids.size(); ++i) map[ids.ids[i]] = &owners[i];
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(ids.ids[ids.lookups[next]]));
    next = (next + 1) & 4095;
  }
}
BENCHMARK(BM_CidLookupNodeMap)->Arg(768)->Arg(49152);

// Every connection's deadline moves with each packet: mostly a little later
// (the next pacing or loss deadline), now and then far (the idle timeout).
// The second argument puts each wait inside an owner the size of a
// connection's state, allocated on its own, as the endpoint's waits are.
void BM_TimerHeapMoveDeadline(benchmark::State& state) {
  const auto connections = static_cast<std::size_t>(state.range(0));
  const bool apart = state.range(1) != 0;
  struct Owner {
    TimerHeap::Entry wait;
    std::array<std::uint8_t, 1024> rest;
  };
  std::vector<std::unique_ptr<Owner>> apart_owners;
  std::vector<TimerHeap::Entry> packed;
  std::vector<TimerHeap::Entry*> waits;
  if (apart) {
    for (std::size_t i = 0; i < connections; ++i) waits.push_back(&apart_owners.emplace_back(new Owner)->wait);
  } else {
    packed.resize(connections);
    for (auto& wait : packed) waits.push_back(&wait);
  }
  TimerHeap heap;
  std::mt19937_64 random(7);
  std::uint64_t now = 1'000'000'000;
  for (auto* wait : waits) heap.set(*wait, now + random() % 50'000'000);
  std::size_t next = 0;
  for (auto _ : state) {
    now += 10'000;
    TimerHeap::Entry& wait = *waits[next];
    next = next + 1 == connections ? 0 : next + 1;
    const std::uint64_t ahead = (random() & 15) == 0 ? 30'000'000'000 : 1'000'000 + random() % 30'000'000;
    heap.set(wait, now + ahead);
    while (TimerHeap::Entry* due = heap.pop_due(now)) heap.set(*due, now + 25'000'000);
    benchmark::DoNotOptimize(heap.earliest());
  }
}
BENCHMARK(BM_TimerHeapMoveDeadline)->Args({256, 0})->Args({4096, 0})->Args({256, 1})->Args({4096, 1});

}  // namespace
