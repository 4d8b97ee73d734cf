/*
 * Runs each start-up step against a world directory of the test's own and checks both what it
 * returns and what it logs. Expected values are mostly worked out by hand, such as a tag hashed
 * from a joined string, so a change in byte order or layout shows up here. The last test feeds
 * several steps into the assembled state and reads the derived tables back. A log capture has to
 * exist before the call it observes.
 */
#include "server/startup/shared_setup.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/log.h"
#include "core/persist/test_world.h"

namespace varnok::startup {
namespace {

struct SharedSetup : varnok::testing::TestWorld {};

TEST_F(SharedSetup, TwoStartsOnOneWorldPinTheSameCertificate) {
  std::string first;
  // The first pass makes the certificate and the second has to load the one left on disk; a newly
  // made one would no longer match what clients pinned.
  for (int start = 0; start < 2; ++start) {
    log::Capture capture;
    auto certificate = load_certificate(std::nullopt, dir_.path());
    ASSERT_TRUE(certificate.ok()) << certificate.error().message();
    auto ready = capture.with_message("server certificate ready — clients pin this on first connection");
    ASSERT_EQ(ready.size(), 1u);
    const std::string fingerprint = *ready[0].field("fingerprint");
    EXPECT_EQ(fingerprint, cert::fingerprint_hex(*certificate));
    EXPECT_EQ(fingerprint.size(), 64u);
    if (start == 0) first = fingerprint;
    EXPECT_EQ(fingerprint, first);
  }
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "server-cert.pem"));
  // A certificate directory of its own gets a certificate of its own.
  auto elsewhere = load_certificate(dir_.path() / "certs", dir_.path());
  ASSERT_TRUE(elsewhere.ok());
  EXPECT_NE(cert::fingerprint_hex(*elsewhere), first);
}

TEST_F(SharedSetup, OperatorTextsThatAreNotUuidsAreLoggedAndSkipped) {
  const std::string lower(64, 'a');
  const std::string upper(64, 'A');
  // Three of the six texts parse, but `lower` and `upper` are the same UUID in different case, so
  // the set holds 2. The rejects are too short (3 and 63 characters) or, at the right length of
  // 64, end in a non-hex "g".
  const std::vector<std::string> texts = {"abc", lower, std::string(63, 'b'), std::string(63, 'c') + "g", upper,
                                          std::string(64, '1')};
  log::Capture capture;
  std::set<PlayerUuid> operators = parse_operators(texts);
  EXPECT_EQ(operators.size(), 2u);
  EXPECT_TRUE(operators.contains(PlayerUuid::parse(lower).value()));
  std::vector<std::string> ignored;
  for (const log::Event& e : capture.with_message("operator is not a UUID and was ignored")) {
    ignored.push_back(*e.field("operator"));
  }
  EXPECT_EQ(ignored, (std::vector<std::string>{"abc", texts[2], texts[3]}));
}

TEST_F(SharedSetup, TheModSetTagFollowsEveryIdVersionAndDigest) {
  // Byte 0 is the lowest: a digest starting 01 02 and then six zeros gives 0x0201, or 513. Each
  // byte is widened to 64 bits before the shift, which reaches 56 and would overflow an int.
  const auto tag_of = [](const blake3::Digest& d) {
    uint64_t tag = 0;
    for (size_t i = 0; i < 8; ++i) tag |= uint64_t{d[i]} << (8 * i);
    return tag;
  };
  EXPECT_EQ(mod_set_tag({}), tag_of(blake3::hash("varnok:mod-set:v1")));

  std::vector<wire::WelcomeMod> mods = {{"a", "1.0.0", {}}, {"b", "2.0.0", {}}};
  mods[1].digest[0] = 7;
  // The zero bytes are added as counted strings because a zero inside a plain literal would end it
  // early.
  std::string joined = "varnok:mod-set:v1a1.0.0" + std::string(32, '\0') + "b2.0.0" + '\7' + std::string(31, '\0');
  const uint64_t tag = mod_set_tag(mods);
  EXPECT_EQ(tag, tag_of(blake3::hash(joined)));
  EXPECT_EQ(mod_set_tag(mods), tag);
  mods[1].digest[31] = 1;
  EXPECT_NE(mod_set_tag(mods), tag);
  // Undoes the digest change, so that the version alone can make the next tag differ.
  mods[1].digest[31] = 0;
  mods[0].version = "1.0.1";
  EXPECT_NE(mod_set_tag(mods), tag);
}

TEST_F(SharedSetup, TheSeedIsTheConfiguredOneOrRandom) {
  EXPECT_EQ(choose_world_seed(42).value(), 42u);
  EXPECT_NE(choose_world_seed(std::nullopt).value(), choose_world_seed(std::nullopt).value());
}

TEST_F(SharedSetup, TheSharedStateCarriesWhatTheStartBuilt) {
  WorldStore store = open({});
  log::Capture capture;
  auto identities = load_identities(store, 4096);
  ASSERT_TRUE(identities.ok());
  auto loaded = capture.with_message("identity registry loaded");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].field("identities"), "0");
  EXPECT_EQ(loaded[0].field("names"), "0");

  SharedStateParts parts;
  parts.identities = std::move(identities).value();
  parts.world_seed = 99;
  parts.mods = {{"a", "1.0.0", {}}};
  parts.sky.start_of_day = 6000;
  parts.operators = parse_operators(std::vector<std::string>{std::string(64, 'a')});
  parts.allowlist.on = true;
  parts.max_players = 3;
  // Materials 6 and 7 are whole shapes and only 7 sweeps, which leaves 6 as the one non-sweeping
  // material expected below.
  parts.rules.items = {5};
  parts.rules.whole_shapes = {{6, kOccupancyFull}, {7, kOccupancyFull}};
  parts.rules.sweeping = {7};
  parts.breaking.slot_grain = 9;
  auto state = assemble_shared_state(std::move(parts));
  EXPECT_EQ(state->world_seed.load(), 99u);
  EXPECT_EQ(state->sky_clock.load(), 6000u);
  EXPECT_EQ(state->tables.join.mod_set, mod_set_tag(std::vector<wire::WelcomeMod>{{"a", "1.0.0", {}}}));
  EXPECT_EQ(state->tables.operators.size(), 1u);
  EXPECT_TRUE(state->allowlist.lock().value()->on);
  EXPECT_EQ(state->tables.player_limit, 3u);
  EXPECT_EQ(state->tables.item_materials, std::set<MaterialId>{5});
  EXPECT_EQ(state->tables.non_sweeping_materials, std::set<MaterialId>{6});
  EXPECT_EQ(state->tables.slot_grain, 9u);
  EXPECT_TRUE(state->connected_players().empty());
}

}  // namespace
}  // namespace varnok::startup
