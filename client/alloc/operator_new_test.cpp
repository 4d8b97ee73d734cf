#include "core/alloc_account.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varnok::alloc {
namespace {

// Every form of new, inside and outside an account's scope: the account sees each block at
// least at its size, the pointer keeps the alignment asked for, and each form of delete
// gives the block back.
TEST(AllocAccount, EveryFormOfNewIsChargedToTheScopesAccountAndGivenBack) {
  struct Form {
    const char* name;
    std::size_t alignment;
    void* (*make)(std::size_t);
    void (*free)(void*, std::size_t);
  };
  const std::vector<Form> forms = {
      {"new", 16, [](std::size_t n) { return ::operator new(n); }, [](void* p, std::size_t) { ::operator delete(p); }},
      {"new[] and sized delete[]", 16, [](std::size_t n) { return ::operator new[](n); },
       [](void* p, std::size_t n) { ::operator delete[](p, n); }},
      {"nothrow", 16, [](std::size_t n) { return ::operator new(n, std::nothrow); },
       [](void* p, std::size_t) { ::operator delete(p, std::nothrow); }},
      {"aligned 64", 64, [](std::size_t n) { return ::operator new(n, std::align_val_t{64}); },
       [](void* p, std::size_t n) { ::operator delete(p, n, std::align_val_t{64}); }},
      {"aligned 4096 array, nothrow", 4096,
       [](std::size_t n) { return ::operator new[](n, std::align_val_t{4096}, std::nothrow); },
       [](void* p, std::size_t) { ::operator delete[](p, std::align_val_t{4096}, std::nothrow); }},
      {"aligned new, plain delete", 256, [](std::size_t n) { return ::operator new(n, std::align_val_t{256}); },
       [](void* p, std::size_t) { ::operator delete(p); }},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{24}, std::size_t{100000}}) {
      Account account;
      ASSERT_NE(account.token(), 0u);
      void* outside = f.make(size);
      void* inside = nullptr;
      {
        const Scope scope(&account);
        inside = f.make(size);
      }
      ASSERT_NE(inside, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(inside) % f.alignment, 0u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(outside) % f.alignment, 0u);
      const uint64_t charged = account.bytes();
      EXPECT_GE(charged, size) << "the block inside the scope";
      EXPECT_LE(charged, size + 2 * f.alignment + 16) << "and only that block";
      f.free(outside, size);
      EXPECT_EQ(account.bytes(), charged) << "a block charged to nobody takes nothing back";
      f.free(inside, size);
      EXPECT_EQ(account.bytes(), 0u);
    }
  }
}

// A kind of store nobody told the account about is counted as it grows and given back when
// it goes, whichever thread frees it; scopes nest and come back in order.
TEST(AllocAccount, AnyStoreFilledInTheScopeIsCountedWithoutBeingListed) {
  Account session;
  Account other;
  std::optional<std::map<std::string, std::vector<uint64_t>>> store;
  {
    const Scope scope(&session);
    store.emplace();
    for (int i = 0; i < 100; ++i) (*store)["key " + std::to_string(i) + std::string(40, 'k')].assign(100, 1);
    {
      const Scope inner(&other);
      EXPECT_EQ(current_token(), other.token());
      auto elsewhere = std::make_unique<std::vector<uint64_t>>(1000);
      EXPECT_GE(other.bytes(), 8000u);
    }
    EXPECT_EQ(current_token(), session.token());
    EXPECT_EQ(other.bytes(), 0u);
    {
      const Scope none(nullptr);
      std::vector<uint64_t> uncharged(1000);
      EXPECT_LT(session.bytes(), 100 * (800 + 64 + 64 + 64) + 1000 * 8);
    }
  }
  EXPECT_EQ(current_token(), 0u);
  EXPECT_GE(session.bytes(), 100 * (800 + 40)) << "every value and key the map keeps";
  std::thread([&] { store.reset(); }).join();
  EXPECT_EQ(session.bytes(), 0u) << "freed on another thread, still given back to its account";
}

// A block that outlives its account is freed without touching the account's slot: a later
// account in the same slot (every slot is used once before any comes back) keeps its count.
TEST(AllocAccount, ABlockFreedAfterItsAccountEndedLeavesLaterAccountsAlone) {
  std::vector<std::unique_ptr<std::vector<char>>> survivors;
  uint32_t first_token = 0;
  {
    Account gone;
    first_token = gone.token();
    const Scope scope(&gone);
    for (int i = 0; i < 4; ++i) survivors.push_back(std::make_unique<std::vector<char>>(4096));
  }
  // Round the table until the freed slot is open again under a later account.
  std::optional<Account> later;
  for (uint32_t i = 0; i < 2 * kAccountSlots; ++i) {
    later.emplace();
    if ((later->token() & (kAccountSlots - 1)) == (first_token & (kAccountSlots - 1))) break;
  }
  ASSERT_EQ(later->token() & (kAccountSlots - 1), first_token & (kAccountSlots - 1));
  ASSERT_NE(later->token(), first_token);
  std::vector<char> kept;
  {
    const Scope scope(&*later);
    kept.assign(1000, 'k');
  }
  const uint64_t before = later->bytes();
  ASSERT_GE(before, 1000u);
  std::thread([&] { survivors.clear(); }).join();
  EXPECT_EQ(later->bytes(), before) << "the old account's blocks are not the new one's";
  // A scope still naming an account that has ended charges nobody.
  const uint32_t stale = later->token();
  kept = {};
  later.reset();
  const Scope scope(stale);
  auto block = std::make_unique<std::vector<char>>(100);
  Account next;
  EXPECT_EQ(next.bytes(), 0u);
}

}  // namespace
}  // namespace varnok::alloc
