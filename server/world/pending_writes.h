// Rows the tick made but has not written yet: the summaries it built for
// clean chunks and the fluid of chunks it generated. The saving phase writes
// them in batches with the dirty chunks, so the tick never waits on the
// database for them; until then reads of these rows are answered from here.
//
// Pending summaries mirror the stored ones: whatever deletes a chunk's stored
// summaries (writing its chunk row or its fluid row) drops its pending ones,
// and the written ones it keeps in `written_summaries`.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/fluid.h"
#include "core/pos.h"
#include "server/world/summary_cache.h"
#include "server/world/summary_pyramid.h"

namespace varnok::world {

class PendingWrites {
 public:
  struct Domain {
    std::map<ChunkPos, SummaryPyramid> summaries;
    std::map<ChunkPos, FluidLayer> fluid;
  };

  // Replaces what was pending for the chunk.
  void put_summaries(std::string_view domain, ChunkPos pos, SummaryPyramid pyramid);
  void put_fluid(std::string_view domain, ChunkPos pos, FluidLayer layer);
  const SummaryPyramid* summaries(std::string_view domain, ChunkPos pos) const;
  const FluidLayer* fluid(std::string_view domain, ChunkPos pos) const;

  // The chunk's row was written: its pending summaries describe the old one.
  void chunk_written(std::string_view domain, ChunkPos pos);
  // The chunk's fluid row was written: it replaces the pending layer, and the
  // summaries built over the old fluid go.
  void fluid_written(std::string_view domain, ChunkPos pos);
  void forget_domain(std::string_view domain);

  // The encodings of summaries that were written or read back, for as long as
  // their rows stand.
  SummaryCache& written_summaries() { return written_summaries_; }
  const SummaryCache& written_summaries() const { return written_summaries_; }

  // Summaries and fluid layers waiting, over all domains.
  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::map<std::string, Domain, std::less<>>& domains() { return domains_; }
  // Call after taking entries out of `domains()` directly.
  void recount();

 private:
  Domain* find(std::string_view domain);
  const Domain* find(std::string_view domain) const;

  std::map<std::string, Domain, std::less<>> domains_;
  uint64_t size_ = 0;
  SummaryCache written_summaries_;
};

}  // namespace varnok::world
