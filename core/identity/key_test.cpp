/*
 * Runs IdentityKey::load_or_create against real files in test directories: first creation,
 * reloading, refusal of unusable paths and simultaneous first starts. The tests compare the result
 * with what lies on disk, since a key that is returned but not stored would be lost at the next
 * start. Files that do not hold a key must come through unchanged.
 */
#include "core/identity/key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "core/identity/test_keys.h"
#include "core/persist/test_dir.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;
using testing::from_hex;

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(IdentityKey, CreatesAnOwnerOnlySeedFileAndLoadsTheSameKeyAgain) {
  testing::TestDir dir;
  // The two directories in between are not created here, so load_or_create has to make them.
  fs::path path = dir.path() / "data" / "varnok" / "identity.key";

  auto created = IdentityKey::load_or_create(path);
  ASSERT_TRUE(created.ok()) << created.error().to_error();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32);
  // Masking with 0777 drops the file type bits; 0600 has to hold under any umask.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the key file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  // The file exists now, so this call takes the reading path and must not draw a new seed.
  auto loaded = IdentityKey::load_or_create(path);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->public_key(), created->public_key());
  EXPECT_EQ(loaded->player_uuid(), created->player_uuid());
}

TEST(IdentityKey, TheFileHoldsTheRawSeed) {
  // RFC 8032, first test vector: seed, public key and the signature of the
  // empty message.
  testing::TestDir dir;
  fs::path path = dir / "identity.key";
  // 64 hex digits give the 32 bytes a key file must hold.
  write_file(path, from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));

  auto key = IdentityKey::load_or_create(path);
  ASSERT_TRUE(key.ok()) << key.error().to_error();
  EXPECT_EQ(key->public_key(),
            testing::key_from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  ed25519::Signature sig = key->sign({});
  // Ed25519 signatures are deterministic, so the exact bytes can be compared.
  EXPECT_EQ(std::vector<uint8_t>(sig.begin(), sig.end()),
            from_hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
                     "6bd25bf5f0595bbe24655141438e7a100b"));
}

TEST(IdentityKey, AFileOfTheWrongSizeIsRefusedAndLeftAlone) {
  // 31 and 33 sit on either side of the right size. For 4096 the error must name the full file
  // size, though reading would stop after 33 bytes.
  for (std::size_t size : {0, 31, 33, 4096}) {
    testing::TestDir dir;
    fs::path path = dir / "identity.key";
    std::vector<uint8_t> bytes(size, 0x5a);
    write_file(path, bytes);

    auto key = IdentityKey::load_or_create(path);
    ASSERT_FALSE(key.ok()) << size;
    EXPECT_EQ(key.error(), IdentityError::key_file_size(path, size));
    EXPECT_EQ(key.error().message(),
              "identity key file at `" + path.string() + "` is " + std::to_string(size) + " bytes, expected 32");
    EXPECT_EQ(read_file(path), bytes) << size;
  }
}

TEST(IdentityKey, PathsThatCannotHoldAKeyGiveKeyFileWithTheCause) {
  testing::TestDir dir;
  write_file(dir / "plain", {1, 2, 3});
  fs::create_directory(dir / "a-directory");
  // The first path fails to open with ENOTDIR rather than ENOENT, so it does not count as absent.
  // The second can be opened for reading and is refused only after fstat shows a directory.
  const std::vector<fs::path> cases = {
      dir / "plain" / "identity.key",  // the parent is an ordinary file
      dir / "a-directory",             // the key path itself is a directory
  };
  for (const fs::path& path : cases) {
    auto key = IdentityKey::load_or_create(path);
    ASSERT_FALSE(key.ok()) << path;
    EXPECT_EQ(key.error().kind, IdentityError::Kind::KeyFile) << path;
    std::string text = key.error().to_error().to_string();
    EXPECT_TRUE(text.starts_with("could not access the identity key file at `" + path.string() + "`\n  caused by: "))
        << text;
  }
  EXPECT_EQ(read_file(dir / "plain"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(fs::is_empty(dir / "a-directory"));
}

TEST(IdentityKey, ClientsStartingAtOnceAgreeOnOneKey) {
  // Two first starts racing must never both write a key: one of them would
  // then use a seed that is no longer on disk.
  for (int round = 0; round < 20; ++round) {
    // A new directory each round makes every round a first start.
    testing::TestDir dir;
    fs::path path = dir / "identity.key";
    constexpr int kClients = 4;
    // Each thread writes only its own slot, so no lock is needed; a failed client leaves its slot
    // empty for the check after the joins.
    std::vector<std::optional<identity::PublicKey>> keys(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
      threads.emplace_back([&, i] {
        auto key = IdentityKey::load_or_create(path);
        if (key.ok()) keys[i] = key->public_key();
      });
    for (auto& t : threads) t.join();

    // This call finds the winner's file and so tells which key landed.
    auto on_disk = IdentityKey::load_or_create(path);
    ASSERT_TRUE(on_disk.ok());
    for (int i = 0; i < kClients; ++i) {
      ASSERT_TRUE(keys[i].has_value()) << "client " << i << " failed";
      EXPECT_EQ(*keys[i], on_disk->public_key()) << "client " << i;
    }
  }
}

}  // namespace
}  // namespace varnok
