/*
 * Exercises the removal of a domain and the meta records that describe domains and options. The
 * removal tests fill each per-chunk table for two domains, delete one, and compare both the rows
 * left and the store's cached summary count. The record tests save and load through the store,
 * then write handmade bytes with put_meta to reach what the save methods do not produce. Text
 * records skip lines that do not parse but refuse a value that is not UTF-8, while the binary sky
 * record fails as a whole.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/persist/store.h"
#include "core/persist/test_world.h"
#include "core/wire/compact.h"

namespace varnok {
namespace {

using WorldDomains = testing::TestWorld;
using WorldRecords = testing::TestWorld;

constexpr ChunkPos kPos{1, -2, 3};

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// ---- Removing a domain ------------------------------------------------------

class DomainRows : public WorldDomains {
 protected:
  // Rows of every per-chunk table in "ship" and in "overworld": two chunks'
  // summaries in the ship, one in the overworld.
  WorldStore world_with_rows() {
    WorldStore store = open({});
    // A one-byte value is enough for the data columns, since delete_domain removes rows by domain
    // and does not decode them.
    for (const char* domain : {"ship", "overworld"}) {
      std::string d = std::string("'") + domain + "'";
      exec("INSERT INTO chunks (domain, x, y, z, version, data) VALUES (" + d + ", 1, -2, 3, 1, x'00');"
           "INSERT INTO chunk_fluid (domain, x, y, z, data) VALUES (" + d + ", 1, -2, 3, x'00');"
           "INSERT INTO entities (domain, chunk_x, chunk_y, chunk_z, version, data) VALUES (" + d + ", 1, -2, 3, 4, x'00');");
    }
    std::vector<ChunkSummary> two{ChunkSummary::from_samples(5, {kAir}).value(),
                                  ChunkSummary::from_samples(4, std::vector<MaterialId>(8)).value()};
    // Each summary in the list becomes a row: 2 and 1 for the ship and 1 for the overworld make
    // the 4 that the tests expect.
    EXPECT_TRUE(store.put_summary("ship", kPos, two).ok());
    EXPECT_TRUE(store.put_summary("ship", ChunkPos{0, 0, 0}, std::span(two).first(1)).ok());
    EXPECT_TRUE(store.put_summary("overworld", kPos, std::span(two).first(1)).ok());
    EXPECT_TRUE(store.save_domain_instances({{"ship", "m:ship"}}).ok());
    return store;
  }

  // Lists "table:domain" in the order of the table array, then by domain name. Expected lists must
  // keep that order, as vectors are compared element by element.
  std::vector<std::string> domains_left() {
    std::vector<std::string> out;
    for (const char* table : {"chunks", "chunk_fluid", "entities", "chunk_summaries"}) {
      for (const std::string& d : query(std::string("SELECT DISTINCT domain FROM ") + table + " ORDER BY domain")) {
        out.push_back(std::string(table) + ":" + d);
      }
    }
    return out;
  }

  const std::vector<std::string> everything_{"chunks:overworld",      "chunks:ship",      "chunk_fluid:overworld",
                                             "chunk_fluid:ship",      "entities:overworld", "entities:ship",
                                             "chunk_summaries:overworld", "chunk_summaries:ship"};
};

TEST_F(DomainRows, DeletingADomainRemovesItsRowsFromEveryTable) {
  WorldStore store = world_with_rows();
  ASSERT_EQ(store.summary_rows(), 4u);
  ASSERT_TRUE(store.delete_domain("ship").ok());
  EXPECT_EQ(domains_left(), (std::vector<std::string>{"chunks:overworld", "chunk_fluid:overworld",
                                                      "entities:overworld", "chunk_summaries:overworld"}));
  // The ship's 3 summary rows came off the count of 4.
  EXPECT_EQ(store.summary_rows(), 1u);
  // The domain records are the caller's to rewrite.
  EXPECT_EQ(store.load_domain_instances().value(), (TextPairs{{"ship", "m:ship"}}));

  // A domain with no rows at all.
  ASSERT_TRUE(store.delete_domain("ship").ok());
  // The second delete matches no rows, so it succeeds and takes nothing off the count.
  EXPECT_EQ(store.summary_rows(), 1u);
}

// The name is refused before a transaction begins, so neither the tables nor the count can have
// changed.
TEST_F(DomainRows, TheOverworldCannotBeDeleted) {
  WorldStore store = world_with_rows();
  auto deleted = store.delete_domain("overworld");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().kind, StoreError::Kind::OverworldIsNotDestroyable);
  EXPECT_EQ(deleted.error().to_error().to_string(),
            "`overworld` cannot be destroyed: it is the domain every chunk written before domains existed belongs to, "
            "so deleting it means deleting the world");
  EXPECT_EQ(domains_left(), everything_);
  EXPECT_EQ(store.summary_rows(), 4u);
}

TEST_F(DomainRows, AFailedDeleteKeepsEveryRow) {
  WorldStore store = world_with_rows();
  // The third of the four deletes fails, after two tables were emptied.
  exec("CREATE TRIGGER keep_entities BEFORE DELETE ON entities BEGIN SELECT RAISE(ABORT, 'kept'); END");
  // The trigger aborts the delete on entities, and delete_domain returns without committing. The
  // rows already removed from chunks and chunk_fluid must come back, and the count stays at 4
  // because it is lowered only after a commit.
  auto deleted = store.delete_domain("ship");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().kind, StoreError::Kind::Sql);
  EXPECT_EQ(domains_left(), everything_);
  EXPECT_EQ(store.summary_rows(), 4u);
}

// ---- Text records -----------------------------------------------------------

TEST_F(WorldRecords, WorldOptionsRoundTripThroughAReopen) {
  // The three values cover an empty one, one containing the field separator, and a plain one. The
  // tab in "left\tright" survives because a line is split at its first tab only.
  const TextPairs options{{"m:empty", ""}, {"m:tabbed", "left\tright"}, {"m:plain", "yes"}};
  {
    WorldStore store = open({});
    EXPECT_TRUE(store.load_world_options().value().empty());
    ASSERT_TRUE(store.save_world_options(options).ok());
  }
  EXPECT_EQ(query("SELECT CAST(value AS TEXT) FROM meta WHERE key = 'world_options'"),
            std::vector<std::string>{"m:empty\t\nm:tabbed\tleft\tright\nm:plain\tyes"});
  WorldStore store = open({});
  EXPECT_EQ(store.load_world_options().value(), options);
  // No options are saved as an empty text, which the parser sees as one line without a tab and
  // therefore as no pair.
  ASSERT_TRUE(store.save_world_options({}).ok());
  EXPECT_TRUE(store.load_world_options().value().empty());
}

TEST_F(WorldRecords, TextRecordLinesThatDoNotParseAreSkipped) {
  WorldStore store = open({});
  // Of the six lines, "no tab" and the blank one lack a separator and "\tempty key" has nothing
  // before it. "k2\t" has an empty value, which is fine for an option but not for an instance, so
  // the two results differ only in k2.
  const std::string text = "k\tv\nno tab\n\tempty key\nk2\t\n\nk3\ta\tb";
  ASSERT_TRUE(store.put_meta("world_options", bytes_of(text)).ok());
  ASSERT_TRUE(store.put_meta("domain_instances", bytes_of(text)).ok());
  EXPECT_EQ(store.load_world_options().value(), (TextPairs{{"k", "v"}, {"k2", ""}, {"k3", "a\tb"}}));
  // An instance needs its template.
  EXPECT_EQ(store.load_domain_instances().value(), (TextPairs{{"k", "v"}, {"k3", "a\tb"}}));
}

TEST_F(WorldRecords, DomainPositionsRoundTripAndSkipBadLines) {
  WorldStore store = open({});
  // The extremes matter because the parser reads the magnitude unsigned: the minimum has magnitude
  // 2^63, one more than the largest positive value.
  const int64_t lo = std::numeric_limits<int64_t>::min();
  const int64_t hi = std::numeric_limits<int64_t>::max();
  const std::vector<DomainPositionEntry> positions{{"a", 0, -1, 1}, {"m:ship/17", lo, hi, 123456789}};
  ASSERT_TRUE(store.save_domain_positions(positions).ok());
  EXPECT_EQ(store.load_domain_positions().value(), positions);

  // Each line is named after what it tests. "over" is 2^63 and too large without a minus, "low" is
  // the same magnitude with one and fits, and "under" is one beyond it. After one sign only digits
  // may follow, which rules out "+", "+-1" and " 1", while leading zeros and signed zeros are read
  // as plain numbers. A rejected coordinate drops its whole line.
  const std::string lines =
      "d\t100\t-5\t+7\n"
      "two\t1\t2\n"
      "letter\t1\t2\tz\n"
      "over\t9223372036854775808\t0\t0\n"
      "under\t-9223372036854775809\t0\t0\n"
      "low\t-9223372036854775808\t0\t0\n"
      "\t1\t2\t3\n"
      "sign\t+\t1\t2\n"
      "signs\t+-1\t1\t2\n"
      "space\t 1\t2\t3\n"
      "extra\t1\t2\t3\tjunk\tmore\n"
      "padded\t007\t-0\t+0";
  ASSERT_TRUE(store.put_meta("domain_positions", bytes_of(lines)).ok());
  EXPECT_EQ(store.load_domain_positions().value(),
            (std::vector<DomainPositionEntry>{
                {"d", 100, -5, 7}, {"low", lo, 0, 0}, {"extra", 1, 2, 3}, {"padded", 7, 0, 0}}));
}

TEST_F(WorldRecords, UnreadableRecordsAreErrorsAndStayStored) {
  WorldStore store = open({});
  // The key and the tab are well formed, so a parser that skipped the UTF-8 check would return a
  // pair here instead of an error.
  const std::vector<uint8_t> not_utf8{'a', '\t', 0xFF, 0xFE};
  for (const char* key : {"world_options", "domain_instances", "domain_positions"}) {
    ASSERT_TRUE(store.put_meta(key, not_utf8).ok());
  }
  // The errors are collected up front because each record has its own load method; the checks on
  // them are then the same.
  struct Case {
    const char* key;
    StoreError error;
  };
  const Case cases[] = {
      {"world_options", store.load_world_options().error()},
      {"domain_instances", store.load_domain_instances().error()},
      {"domain_positions", store.load_domain_positions().error()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind, StoreError::Kind::UnreadableRecord);
    EXPECT_EQ(c.error.to_error().to_string(),
              std::string("the world's `") + c.key + "` record cannot be read\n  caused by: its value is not valid UTF-8");
    // A failed load must not clear or rewrite the record, so the stored bytes are compared with
    // what was put in.
    EXPECT_EQ(store.get_meta(c.key).value(), not_utf8);
  }
}

// ---- Domain skies -----------------------------------------------------------

std::vector<DomainSkyEntry> two_skies() {
  // Nearly all fields get a value of their own, so a field that is lost or swapped in the encoding
  // shows up in the comparison.
  SkyKeyframe dawn;
  dawn.time = 0.25f;
  dawn.sky = {0.5f, 0.25f, 1.0f};
  dawn.sun = {1.0f, 0.75f, 0.5f};
  dawn.intensity = 0.8f;
  dawn.grade.exposure = 1.5f;
  dawn.grade.tint = {0.9f, 1.0f, 1.1f};
  dawn.grade.offset = {0.01f, -0.02f, 0.03f};
  dawn.grade.contrast = 1.2f;
  dawn.grade.saturation = 0.7f;
  dawn.grade.gamma = 2.2f;
  dawn.stars = 0.1f;
  SkyKeyframe noon = dawn;
  noon.time = 0.5f;
  // The second entry has no keyframes at all, only fog, which is the shortest form of a sky.
  return {DomainSkyEntry{"m:ship/17", DomainSkySpec{{dawn, noon}, {0.1f, 0.2f, 0.3f}}},
          DomainSkyEntry{"bare", DomainSkySpec{{}, {0.0f, 0.0f, 1.0f}}}};
}

// A keyframe is 19 floats, hence 76 bytes. The first entry takes 1 + 9 + 1 + 152 + 12 = 175 bytes
// and the second 18, which with the leading count makes a record of 194.
TEST_F(WorldRecords, DomainSkiesRoundTrip) {
  {
    WorldStore store = open({});
    EXPECT_TRUE(store.load_domain_skies().value().empty());
    ASSERT_TRUE(store.save_domain_skies(two_skies()).ok());
  }
  // Count, then per entry: id, keyframe count, 76 bytes per keyframe, 12 of fog.
  EXPECT_EQ(query("SELECT length(value) FROM meta WHERE key = 'domain_skies'"),
            std::vector<std::string>{std::to_string(1 + (1 + 9 + 1 + 2 * 76 + 12) + (1 + 4 + 1 + 12))});
  WorldStore store = open({});
  EXPECT_EQ(store.load_domain_skies().value(), two_skies());

  // Bytes after the last entry belong to nothing.
  std::vector<uint8_t> stored = store.get_meta("domain_skies").value().value();
  stored.push_back(0x55);
  ASSERT_TRUE(store.put_meta("domain_skies", stored).ok());
  EXPECT_EQ(store.load_domain_skies().value(), two_skies());
}

TEST_F(WorldRecords, ASkyRecordThatDoesNotDecodeIsAnError) {
  WorldStore store = open({});
  ASSERT_TRUE(store.save_domain_skies(two_skies()).ok());
  std::vector<uint8_t> whole = store.get_meta("domain_skies").value().value();

  // Reserving room for 2^40 entries would exhaust memory. decode_skies also limits the reservation
  // by the bytes left: the two after the count give 2 / 14, which is 0 entries.
  wire::Writer huge;  // a count no bytes back up
  huge.write_list_len(uint64_t{1} << 40);
  huge.write_string("x");
  // 0xC0 0x80 is an overlong encoding that UTF-8 forbids. It is written as raw bytes with a
  // length, which the decoder then reads as a string.
  wire::Writer bad_id;  // an id that is not UTF-8
  bad_id.write_list_len(1);
  bad_id.write_bytes(std::vector<uint8_t>{0xC0, 0x80});

  struct Case {
    const char* name;
    std::vector<uint8_t> value;
  };
  // The 40-byte cut keeps the 12 bytes before the first keyframe and 28 of its 76. The empty value
  // is a record that exists but lacks even the count, so it is an error, unlike an absent record.
  const Case cases[] = {
      {"cut one byte short", {whole.begin(), whole.end() - 1}},
      {"cut inside a keyframe", {whole.begin(), whole.begin() + 40}},
      {"no count", {}},
      {"count past the bytes", {huge.bytes().begin(), huge.bytes().end()}},
      {"id not UTF-8", {bad_id.bytes().begin(), bad_id.bytes().end()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store.put_meta("domain_skies", c.value).ok());
    auto skies = store.load_domain_skies();
    ASSERT_FALSE(skies.ok());
    EXPECT_EQ(skies.error().kind, StoreError::Kind::UnreadableRecord);
    EXPECT_EQ(skies.error().key, "domain_skies");
    EXPECT_EQ(skies.error().message(), "the world's `domain_skies` record cannot be read");
  }
}

}  // namespace
}  // namespace varnok
