#include "server/tick/chunk_requests.h"

#include <utility>

namespace varnok::tick {

namespace {

// Holds the connection's reply slot while serving has the request, so that a
// request put back can be queued again with the same slot.
class SlotReply final : public world::ChunkReply {
 public:
  explicit SlotReply(ReplySender<varnok::ChunkReply> sender) : sender_(std::move(sender)) {}
  void send(std::optional<world::ChunkPayload> answer) override {
    if (answer) {
      sender_.fill(to_chunk_answer(std::move(*answer)));
    } else {
      sender_.fill(std::nullopt);
    }
  }
  ReplySender<varnok::ChunkReply> release() { return std::move(sender_); }

 private:
  ReplySender<varnok::ChunkReply> sender_;
};

}  // namespace

ChunkAnswer to_chunk_answer(world::ChunkPayload payload) {
  ChunkAnswer answer;
  answer.data = std::move(payload.blob);
  // A summary carries no fluid at all; a chunk always has its layer, dry or not.
  if (!payload.fluid.empty()) answer.fluid = std::move(payload.fluid);
  answer.tint = wire::Rgb8{payload.tint.r, payload.tint.g, payload.tint.b};
  answer.fog = std::move(payload.fog);
  answer.sealed = payload.dark;
  answer.light = std::move(payload.light);
  return answer;
}

std::vector<world::ChunkRequest> SharedChunkRequests::take_chunk_requests() {
  std::vector<ChunkRequest> taken = shared_.take_chunk_requests();
  std::vector<world::ChunkRequest> out;
  out.reserve(taken.size());
  for (ChunkRequest& r : taken) {
    out.push_back(world::ChunkRequest{std::move(r.domain), std::make_unique<SlotReply>(std::move(r.reply)), r.pos,
                                      r.summary, r.level});
  }
  return out;
}

void SharedChunkRequests::requeue_chunk_requests(std::vector<world::ChunkRequest> requests) {
  std::vector<ChunkRequest> back;
  back.reserve(requests.size());
  for (world::ChunkRequest& r : requests) {
    auto* slot = dynamic_cast<SlotReply*>(r.reply.get());
    if (!slot) continue;
    back.push_back(ChunkRequest{std::move(r.domain), slot->release(), r.pos, r.summary, r.level});
  }
  shared_.requeue_chunk_requests(std::move(back));
}

}  // namespace varnok::tick
