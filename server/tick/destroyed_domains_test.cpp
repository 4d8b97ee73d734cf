/*
 * Runs the destruction of queued domain instances and the writing of the domain records as one
 * tick, then checks what is left in the store, the registry and `TickMemory`. The fixture creates
 * one instance of the instanced domain `mine`, and that creation still counts as a change until a
 * test takes it. SQLite triggers make a delete or an insert fail. The retry state lives in
 * `memory`, which carries over from one run to the next within a test.
 */
#include "server/tick/destroyed_domains.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "server/tick/testing/phase_rig.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;

class DestroyedDomainsTest : public testing::PhaseRig {
 protected:
  DestroyedDomainsTest() {
    EXPECT_TRUE(registry->registry.register_domain("mine", [] {
      DomainSpec spec;
      spec.instanced = true;
      return spec;
    }()).ok());
    instance = domain_host.create_instance_at("mine", "1", DomainPosition{1.5, -2, 3}).value();
  }

  // Gives the instance a stored chunk.
  void store_a_chunk() {
    ASSERT_TRUE(the_world().ensure_chunk(instance, {0, 0, 0}, generator).ok());
    the_world().save_chunk_batch(std::chrono::seconds(1));
    // Proves that a row exists, so a later count of 0 means it was deleted and not that it was
    // never stored.
    ASSERT_EQ(rows(), "1");
  }
  std::string rows() { return query("SELECT count(*) FROM chunks WHERE domain = '" + instance + "'").at(0); }
  std::vector<std::string> domain_records() { return query("SELECT key FROM meta WHERE key LIKE 'domain_%' ORDER BY key"); }
  // The order matters: destroying comes first, so the records written in the same tick no longer
  // list the instance.
  void destroy_and_write(uint64_t tick = 1) {
    run(tick, [](TickContext& c, TickFrame& f) {
      destroy_domains(c, f);
      write_domain_records(c, f);
    });
  }

  std::string instance;
};

TEST_F(DestroyedDomainsTest, AnEmptyInstanceLosesItsRowsAndTheRecordsAreWrittenInTheSameTick) {
  store_a_chunk();
  (void)domain_host.take_changed();
  // The creation's change has been taken, so the records checked below can only come from the
  // destruction.
  ASSERT_TRUE(domain_host.destroy_domain(instance));
  destroy_and_write();

  EXPECT_EQ(rows(), "0");
  EXPECT_FALSE(registry->registry.instances().contains(instance));
  EXPECT_EQ(domain_records(),
            (std::vector<std::string>{"domain_instances", "domain_makers", "domain_positions", "domain_skies"}));
  EXPECT_TRUE(the_world().store().load_domain_instances().value().empty());
  bool timed = false;
  for (const auto& call : the_world().store_calls().take()) timed |= std::string(call.name) == "domain instances";
  EXPECT_TRUE(timed);
}

TEST_F(DestroyedDomainsTest, AnInstanceWithSomebodyInsideSurvivesWithAWarning) {
  place_player(player(1), instance, {0, 0, 0}, {1, 1, 1});
  spawn(instance, {0, 0, 0}, {2, 2, 2});
  ASSERT_TRUE(domain_host.destroy_domain(instance));
  log::Capture capture;
  destroy_and_write();

  auto warned = capture.with_message("a domain was not destroyed; something is still in it");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("domain"), instance);
  EXPECT_EQ(warned[0].field("bodies"), "1");
  EXPECT_EQ(warned[0].field("players"), "1");
  EXPECT_TRUE(registry->registry.instances().contains(instance));
  // The positions record carries whole blocks.
  auto positions = the_world().store().load_domain_positions().value();
  ASSERT_EQ(positions.size(), 1u);
  // The 1.5 given for x when the instance was made is stored as 1, while -2 and 3 were whole
  // already.
  EXPECT_EQ(positions[0], (DomainPositionEntry{instance, 1, -2, 3}));
}

TEST_F(DestroyedDomainsTest, ASecondRequestForTheSameInstanceNamesItsRealReason) {
  ASSERT_TRUE(domain_host.destroy_domain(instance));
  // Queuing succeeds twice because the instance exists until the tick runs; the first request then
  // destroys it and the second finds no such domain.
  ASSERT_TRUE(domain_host.destroy_domain(instance));
  log::Capture capture;
  destroy_and_write();
  EXPECT_TRUE(capture.with_message("a domain was not destroyed; something is still in it").empty());
  EXPECT_EQ(capture.with_message("a domain was not destroyed: there is no domain `" + instance + "`").size(), 1u);
}

// The failure is an error line once; later tries spread out and stay quiet
// until one succeeds.
TEST_F(DestroyedDomainsTest, RowsThatCouldNotBeDeletedAreDeletedByALaterTickWithBackOff) {
  store_a_chunk();
  // A delete trigger fires once per row, so it needs the chunk stored above to make the deletion
  // fail.
  exec("CREATE TRIGGER keep BEFORE DELETE ON chunks BEGIN SELECT RAISE(ABORT, 'the disk is read-only'); END;");
  ASSERT_TRUE(domain_host.destroy_domain(instance));
  log::Capture capture;
  // Counts over everything captured so far, so an unchanged 1 after later ticks means that the
  // retries logged no further error.
  auto errors = [&] {
    size_t n = 0;
    for (const auto& e : capture.events()) {
      if (e.level != log::Level::Error || !e.message.starts_with("could not remove a destroyed domain: ")) continue;
      EXPECT_NE(e.message.find("the disk is read-only"), std::string::npos) << e.message;
      EXPECT_EQ(e.field("domain"), instance);
      ++n;
    }
    return n;
  };
  destroy_and_write(1);
  EXPECT_EQ(errors(), 1u);
  EXPECT_EQ(rows(), "1");
  using Entry = TickMemory::DomainToDelete;
  // The two numbers are the next tick to try and the wait: a failure at tick 1 waits 1 and is due
  // at 2, the one at tick 2 waits 2 and is due at 4.
  EXPECT_EQ(memory.domains_to_delete, (std::vector<Entry>{{instance, 2, 1}}));

  destroy_and_write(2);  // tried again, quietly, and put off for longer
  EXPECT_EQ(memory.domains_to_delete, (std::vector<Entry>{{instance, 4, 2}}));
  destroy_and_write(3);  // not yet
  EXPECT_EQ(memory.domains_to_delete, (std::vector<Entry>{{instance, 4, 2}}));
  // With the wait doubling, tries fall on ticks 4, 8, 16, 32, 64 and 128; the last leaves a wait
  // of 128 and the next try at 256, past the loop's end.
  for (uint64_t tick = 4; tick < 200; ++tick) destroy_and_write(tick);
  EXPECT_EQ(errors(), 1u);
  EXPECT_EQ(memory.domains_to_delete.size(), 1u);
  EXPECT_EQ(memory.domains_to_delete[0].wait, 128u);

  exec("DROP TRIGGER keep;");
  // An earlier tick would pass the entry over, as tick 3 did, so the test jumps to the tick it is
  // due.
  destroy_and_write(memory.domains_to_delete[0].next_tick);
  EXPECT_EQ(rows(), "0");
  EXPECT_TRUE(memory.domains_to_delete.empty());
  EXPECT_EQ(capture.with_message("removed a destroyed domain at last").size(), 1u);
}

// A write of the records that fails is said, and a later tick writes the
// registry as it is then even though nothing changed it since.
TEST_F(DestroyedDomainsTest, AFailedWriteOfTheRecordsIsWrittenAgainByALaterTick) {
  log::Capture capture;
  exec("CREATE TRIGGER no_domains BEFORE INSERT ON meta WHEN NEW.key = 'domain_instances' "
       "BEGIN SELECT RAISE(FAIL, 'disk says no'); END;");
  destroy_and_write(1);
  // The trigger rejects a single key, yet none of the four records may be left behind.
  EXPECT_TRUE(domain_records().empty());
  bool said = false;
  for (const log::Event& e : capture.events())
    said |= e.message.starts_with("could not write the world's domain instances: ");
  EXPECT_TRUE(said);

  exec("DROP TRIGGER no_domains");
  destroy_and_write(2);
  EXPECT_EQ(domain_records(),
            (std::vector<std::string>{"domain_instances", "domain_makers", "domain_positions", "domain_skies"}));
  EXPECT_EQ(the_world().store().load_domain_instances().value().size(), 1u);
}

TEST_F(DestroyedDomainsTest, NothingChangedWritesNoRecords) {
  (void)domain_host.take_changed();
  destroy_and_write();
  EXPECT_TRUE(domain_records().empty());
}

}  // namespace
}  // namespace varnok::tick
