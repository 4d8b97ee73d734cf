/*
 * Holds unwritten rows per domain and keeps `size_` equal to the entries of both maps over all
 * domains. Each put, written or forget call adjusts the count by what it really added or removed;
 * code that takes entries through `domains()` bypasses this and has to end with `recount`.
 */
#include "server/world/pending_writes.h"

#include <utility>

namespace varnok::world {

PendingWrites::Domain* PendingWrites::find(std::string_view domain) {
  auto it = domains_.find(domain);
  return it == domains_.end() ? nullptr : &it->second;
}

const PendingWrites::Domain* PendingWrites::find(std::string_view domain) const {
  auto it = domains_.find(domain);
  return it == domains_.end() ? nullptr : &it->second;
}

// Searches by view first, so a `std::string` key is built only when the domain is new.
static PendingWrites::Domain& entry(std::map<std::string, PendingWrites::Domain, std::less<>>& domains,
                                    std::string_view domain) {
  auto it = domains.find(domain);
  if (it == domains.end()) it = domains.emplace(std::string(domain), PendingWrites::Domain{}).first;
  return it->second;
}

void PendingWrites::put_summaries(std::string_view domain, ChunkPos pos, SummaryPyramid pyramid) {
  // `second` is false when an entry was replaced, which leaves the number of waiting rows as it
  // was.
  if (entry(domains_, domain).summaries.insert_or_assign(pos, std::move(pyramid)).second) ++size_;
}

void PendingWrites::put_fluid(std::string_view domain, ChunkPos pos, FluidLayer layer) {
  if (entry(domains_, domain).fluid.insert_or_assign(pos, std::move(layer)).second) ++size_;
}

const SummaryPyramid* PendingWrites::summaries(std::string_view domain, ChunkPos pos) const {
  const Domain* d = find(domain);
  if (d == nullptr) return nullptr;
  auto it = d->summaries.find(pos);
  return it == d->summaries.end() ? nullptr : &it->second;
}

const FluidLayer* PendingWrites::fluid(std::string_view domain, ChunkPos pos) const {
  const Domain* d = find(domain);
  if (d == nullptr) return nullptr;
  auto it = d->fluid.find(pos);
  return it == d->fluid.end() ? nullptr : &it->second;
}

void PendingWrites::chunk_written(std::string_view domain, ChunkPos pos) {
  written_summaries_.forget(domain, pos);
  // `erase` answers 0 or 1, so an absent entry costs nothing. A pending fluid layer stays, as a
  // chunk row does not carry it.
  if (Domain* d = find(domain)) size_ -= d->summaries.erase(pos);
}

void PendingWrites::fluid_written(std::string_view domain, ChunkPos pos) {
  written_summaries_.forget(domain, pos);
  if (Domain* d = find(domain)) size_ -= d->summaries.erase(pos) + d->fluid.erase(pos);
}

void PendingWrites::forget_domain(std::string_view domain) {
  written_summaries_.forget_domain(domain);
  if (auto it = domains_.find(domain); it != domains_.end()) {
    size_ -= it->second.summaries.size() + it->second.fluid.size();
    domains_.erase(it);
  }
}

void PendingWrites::recount() {
  size_ = 0;
  for (auto it = domains_.begin(); it != domains_.end();) {
    size_ += it->second.summaries.size() + it->second.fluid.size();
    // Emptied domains go too; `erase` hands back the next iterator, as the erased one is no longer
    // valid.
    if (it->second.summaries.empty() && it->second.fluid.empty()) it = domains_.erase(it);
    else ++it;
  }
}

}  // namespace varnok::world
