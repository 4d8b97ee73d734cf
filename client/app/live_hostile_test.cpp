// What a server can make the client keep and write, kind by kind, through the real session
// and App: each stream at its largest and then again and again. The session's total counts
// what is kept where it is allocated and never lets it past its limit, every frame keeps to
// its time as the App's clock measures it, and the log says each refusal once, not once a
// message.
#include "client/app/testing/live_session.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/chunk_blob.h"
#include "core/log.h"

namespace varnok::client {
namespace {

using namespace std::chrono_literals;
using S = wire::ServerMessage;
using testing::LiveSession;

constexpr uint64_t kLimit = uint64_t{8} << 20;
// The view the client asks for in these tests, and the box a server granting far more
// would fill: every position of it is sent.
constexpr ViewDistance kAsked{4, 2};
constexpr int32_t kBoxHorizontal = 8, kBoxVertical = 4;

std::vector<ChunkPos> granted_box() {
  std::vector<ChunkPos> out;
  for (int32_t x = -kBoxHorizontal - 2; x <= kBoxHorizontal + 2; ++x) {
    for (int32_t y = -kBoxVertical - 2; y <= kBoxVertical + 2; ++y) {
      for (int32_t z = -kBoxHorizontal - 2; z <= kBoxHorizontal + 2; ++z) out.push_back({x, y, z});
    }
  }
  return out;
}

// Two runs: the smallest payload that decodes to a full layer of values.
std::vector<uint8_t> two_runs(uint16_t first, uint16_t second) {
  return {1, 0x00, 0x08, static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8),
          0x00, 0x08, static_cast<uint8_t>(second), static_cast<uint8_t>(second >> 8)};
}

S held_chunk(ChunkPos pos) {
  const Chunk chunk = Chunk::uniform(pos, 1);
  return S{S::ChunkData{pos, chunk::encode_blob(chunk, MaterialTranslation::identity()).value(), {}, {}}};
}

// A chunk of a thousand materials, sent at every position of the view the client asked for.
std::vector<S> many_material_chunks() {
  Chunk chunk = Chunk::uniform({0, 0, 0}, 1);
  for (int32_t i = 0; i < 1024; ++i) {
    chunk.set_block({i % 16, i / 16 % 16, i / 256}, BlockState::uniform(static_cast<MaterialId>(2 + i)));
  }
  const std::vector<uint8_t> blob = chunk::encode_blob(chunk, MaterialTranslation::identity()).value();
  std::vector<S> m;
  for (int32_t x = -kAsked.horizontal; x <= kAsked.horizontal; ++x) {
    for (int32_t y = -kAsked.vertical; y <= kAsked.vertical; ++y) {
      for (int32_t z = -kAsked.horizontal; z <= kAsked.horizontal; ++z) m.push_back(S{S::ChunkData{{x, y, z}, blob, {}, {}}});
    }
  }
  return m;
}

struct Case {
  const char* name;
  // Said once before the rounds.
  std::vector<S> setup;
  // One round of the stream.
  std::function<std::vector<S>()> round;
  // What the meter must have grown by, at least, after the first round.
  uint64_t grows;
  // Log lines containing this, over every round: one.
  const char* told_once;
  uint64_t limit = kLimit;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"light at every position of a large grant", {S{S::GrantedViewDistance{32, 16}}},
                 [] {
                   std::vector<S> m;
                   for (ChunkPos p : granted_box()) m.push_back(S{S::ChunkLight{p, two_runs(0x1000, 0xF000)}});
                   return m;
                 },
                 kLimit / 2, "more light and fluid than the client holds"});
  out.push_back({"fluid at every position of a large grant", {S{S::GrantedViewDistance{32, 16}}},
                 [] {
                   std::vector<S> m;
                   for (ChunkPos p : granted_box()) {
                     m.push_back(S{S::ChunkFluid{p, two_runs(FluidWord::of(1, 5).bits, FluidWord::of(2, 27).bits)}});
                   }
                   return m;
                 },
                 kLimit / 2, "more light and fluid than the client holds"});
  out.push_back({"chunks of a thousand materials everywhere in the view", {}, many_material_chunks, kLimit / 2,
                 "more chunks than the client holds"});
  out.push_back({"the finest far terrain at every position of a large grant", {S{S::GrantedViewDistance{32, 16}}},
                 [] {
                   const std::vector<uint8_t> fine =
                       ChunkSummary::from_samples(1, std::vector<MaterialId>(4096, 1)).value().encode().value();
                   std::vector<S> m;
                   for (ChunkPos p : granted_box()) m.push_back(S{S::ChunkSummary{p, fine}});
                   return m;
                 },
                 kLimit / 2, "more far terrain than the client holds"});
  std::vector<S> every_chunk;
  for (ChunkPos p : granted_box()) every_chunk.push_back(held_chunk(p));
  out.push_back({"edits growing the held chunks", std::move(every_chunk),
                 [] {
                   // Each edit a cell of a new material in one of the held chunks, which come
                   // back to be grown again when dropped.
                   std::vector<S> m;
                   const std::vector<ChunkPos> box = granted_box();
                   for (uint32_t i = 0; i < 16384; ++i) {
                     const ChunkPos c = box[i * 7919 % box.size()];
                     const CellPos at{c.x * 48 + static_cast<int32_t>(i % 48), c.y * 48 + static_cast<int32_t>(i / 48 % 48),
                                      c.z * 48 + static_cast<int32_t>(i / 2304 % 48)};
                     m.push_back(S{S::BlockChanged{{wire::BlockChange::Cell{at, static_cast<MaterialId>(2 + i % 8000)}},
                                                   std::nullopt}});
                   }
                   return m;
                 },
                 0, "edits grew the world past", uint64_t{1} << 20});
  out.push_back({"inventory views of a thousand slots with long details", {},
                 [] {
                   std::vector<S> m;
                   wire::WireStack stack;
                   stack.material = 1;
                   stack.units = 1;
                   stack.detail = std::string(256, 'd');
                   for (int v = 0; v < 64; ++v) {
                     m.push_back(S{S::ViewSlots{"m:v" + std::to_string(v),
                                                std::vector<std::optional<wire::WireStack>>(1024, stack), std::nullopt}});
                   }
                   return m;
                 },
                 kLimit / 2, "inventory view refused"});
  out.push_back({"an action table of key conflicts, resent", {},
                 [] {
                   std::vector<S> m;
                   for (int round = 0; round < 20; ++round) {
                     S::ActionTable table;
                     for (int i = 0; i < 200; ++i) {
                       table.actions.push_back({"m:a" + std::to_string(i), "an action", "m", i % 2 ? "KeyF" : "NoKey"});
                     }
                     m.push_back(S{std::move(table)});
                   }
                   return m;
                 },
                 0, nullptr});
  out.push_back({"grants again and again", {},
                 [] {
                   std::vector<S> m;
                   for (int i = 0; i < 1000; ++i) m.push_back(S{S::GrantedViewDistance{32, 16}});
                   return m;
                 },
                 0, "capped the view distance"});
  out.push_back({"domain changes again and again", {},
                 [] {
                   std::vector<S> m;
                   for (int i = 0; i < 1000; ++i) m.push_back(S{S::DomainChanged{"m:cave"}});
                   return m;
                 },
                 0, "moved to another domain"});
  return out;
}

std::size_t lines_containing(const log::Capture& capture, std::string_view part) {
  std::size_t n = 0;
  for (const log::Event& e : capture.events()) n += e.message.find(part) != std::string::npos ? 1 : 0;
  return n;
}

class LiveSessionHostile : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LiveSessionHostile, TheStreamIsMeteredHeldToTheTotalAndToldOnce) {
  constexpr int kRounds = 2;
  std::shared_ptr<net::ContentTotal> total;
  {
    Case c = std::move(cases()[GetParam()]);
    SCOPED_TRACE(c.name);
    LiveSession s({}, script::HudConfig{}, c.limit);
    total = s.total;
    s.app->requested_view = kAsked;
    s.say(std::move(c.setup));
    ASSERT_TRUE(s.settle());
    const uint64_t before = s.total->held();
    log::Capture capture;
    // Each reading of the App's clock takes a little time: the frame's budgets run out as
    // they would on a slow machine, and what a frame took is what its clock moved.
    *s.step = 50us;
    App::Clock::duration slowest{};
    std::size_t lines_after_first = 0;
    for (int round = 0; round < kRounds; ++round) {
      s.say(c.round());
      const double mark = s.mark_end();
      ASSERT_TRUE(s.await([&] {
        const App::Clock::time_point start = *s.now;
        s.frame();
        slowest = std::max(slowest, *s.now - start);
        // Events waiting in the channel are held beside the total's limit, by a share of their own.
        EXPECT_LE(s.total->held(), s.total->limit() + net::kEventBytes);
        return s.reached(mark);
      }));
      EXPECT_LE(s.total->held(), s.total->limit()) << "with nothing waiting, the total holds";
      if (round == 0) {
        lines_after_first = capture.events().size();
        EXPECT_GE(s.total->held(), before + c.grows) << "the meter sees what the stream keeps";
      }
    }
    EXPECT_LE(s.total->held(), s.total->limit());
    EXPECT_LE(s.app->granted_view.value_or(kAsked).horizontal, kAsked.horizontal);
    EXPECT_LT(slowest, App::Clock::duration(50ms));
    EXPECT_LE(capture.events().size(), lines_after_first + 2) << "the rounds after the first add no lines";
    EXPECT_LE(lines_after_first, 210u);
    if (c.told_once != nullptr) {
      EXPECT_EQ(lines_containing(capture, c.told_once), 1u);
    }
  }
  EXPECT_EQ(total->allocated(), 0u) << "the session ends with every byte it kept given back";
}

INSTANTIATE_TEST_SUITE_P(EveryKind, LiveSessionHostile, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name;
                           for (char ch : std::string(cases()[info.param].name)) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

}  // namespace
}  // namespace varnok::client
