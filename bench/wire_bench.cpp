// Encoding and decoding a message-sized record with the compact encoding.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "core/wire/compact.h"

namespace {

using namespace varnok;
using namespace varnok::wire;

// Shaped like a typical gameplay message: ids, a tick, a name, a path of
// block positions, a world position and a look direction.
struct Sample {
  uint32_t entity = 0;
  uint64_t tick = 0;
  int32_t health = 0;
  std::string name;
  std::vector<BlockPos> path;
  double pos[3] = {};
  float yaw = 0;
  float pitch = 0;
  std::optional<std::string> detail;
};

// Values are fixed, so each run encodes the same bytes. The path runs from {100, 64, -2000} to
// {115, 49, -1955}, which brings negative coordinates in beside the negative health.
Sample make_sample() {
  Sample s;
  s.entity = 48213;
  s.tick = 9'876'543;
  s.health = -3;
  s.name = "granite_pickaxe";
  for (int i = 0; i < 16; ++i) s.path.push_back({100 + i, 64 - i, -2000 + 3 * i});
  s.pos[0] = 101.5;
  s.pos[1] = 63.25;
  s.pos[2] = -1998.75;
  s.yaw = 1.25f;
  s.pitch = -0.5f;
  s.detail = "engraved by someone";
  return s;
}

// Only values are written, with no field names, so decode must read the same types in the same
// order; a field added here needs its read at the same place there.
void encode(Writer& w, const Sample& s) {
  w.write_variant(12);
  w.write_u32(s.entity);
  w.write_u64(s.tick);
  w.write_i32(s.health);
  w.write_string(s.name);
  // The length goes before the elements because read_list in decode is told only how to read one
  // element, not how many there are.
  w.write_list_len(s.path.size());
  for (const BlockPos& p : s.path) encode_block_pos(w, p);
  for (double c : s.pos) w.write_f64(c);
  w.write_f32(s.yaw);
  w.write_f32(s.pitch);
  // Written even when detail is absent: decode reads this flag to learn whether a string follows.
  w.write_presence(s.detail.has_value());
  if (s.detail) w.write_string(*s.detail);
}

Result<Sample, WireError> decode(Reader& r) {
  Sample s;
  // The value read is not kept, but the read has to happen so that entity starts at the right
  // byte.
  VARNOK_TRY(r.read_variant(58));
  s.entity = VARNOK_TRY(r.read_u32());
  s.tick = VARNOK_TRY(r.read_u64());
  s.health = VARNOK_TRY(r.read_i32());
  s.name = VARNOK_TRY(r.read_string());
  s.path = VARNOK_TRY(r.read_list<BlockPos>(decode_block_pos));
  for (double& c : s.pos) c = VARNOK_TRY(r.read_f64());
  s.yaw = VARNOK_TRY(r.read_f32());
  s.pitch = VARNOK_TRY(r.read_f32());
  if (VARNOK_TRY(r.read_presence())) s.detail = VARNOK_TRY(r.read_string());
  return s;
}

// Each iteration starts with a fresh Writer, so any allocation it makes is part of the time,
// unlike in BM_VarintRoundTrip.
void BM_EncodeMessage(benchmark::State& state) {
  const Sample sample = make_sample();
  size_t bytes = 0;
  for (auto _ : state) {
    Writer w;
    encode(w, sample);
    bytes = w.size();
    benchmark::DoNotOptimize(w.bytes().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeMessage);

void BM_DecodeMessage(benchmark::State& state) {
  Writer w;
  encode(w, make_sample());
  // Encoded once, ahead of the loop, so only decoding is timed.
  const std::vector<uint8_t> body = w.take();
  for (auto _ : state) {
    auto decoded = decode_all(body, decode);
    if (!decoded.ok()) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeMessage);

void BM_VarintRoundTrip(benchmark::State& state) {
  // A spread of widths, from one byte to ten.
  std::vector<uint64_t> values;
  // Gives 22 values, from 1 + 5 = 6 at shift 0 to 2^63 + 5 at shift 63.
  for (int shift = 0; shift < 64; shift += 3) values.push_back((uint64_t{1} << shift) + 5);
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    buffer.clear();  // keeps its capacity: measure the varints, not the allocator
    Writer w(std::move(buffer));
    for (uint64_t v : values) w.write_u64(v);
    Reader r(w.bytes());
    uint64_t sum = 0;
    for (size_t i = 0; i < values.size(); ++i) sum += *r.read_u64();
    benchmark::DoNotOptimize(sum);
    // Hands the storage back for the next iteration. It must come after the last read, since the
    // Reader works on the Writer's bytes.
    buffer = w.take();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_VarintRoundTrip);

}  // namespace
