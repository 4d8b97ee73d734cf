// Allocation accounts: the client's operator new (client/alloc/operator_new.cpp)
// charges every block to the account current on its thread, so that whatever a session's data is kept in
// (a vector, a map, a string, a store added next year) is counted where it is
// allocated and given back where it is freed, with nobody listing it.
//
// Each block carries a small header naming its account by slot and
// generation in a fixed table: a block freed on another thread, or after its
// account has closed, finds out from the table alone and never touches a
// later account in the same slot. With no account current, blocks are charged
// to nobody. In a program without the client's operators (the server's) an
// account counts nothing, and scopes cost a thread-local store.
#pragma once

#include <cstdint>

namespace varnok::alloc {

// One account's bytes: the live blocks charged to it, headers included. An
// account that found no free slot (more than kAccountSlots at once) counts
// nothing.
class Account {
 public:
  Account();
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  uint64_t bytes() const;
  // Zero for an account that counts nothing.
  uint32_t token() const { return token_; }

 private:
  uint32_t token_ = 0;
};

// How many accounts may be open at once.
inline constexpr uint32_t kAccountSlots = 1024;

// Blocks allocated on this thread while it lives are charged to `account`
// (none: to nobody); the scope before it comes back when it ends.
class Scope {
 public:
  explicit Scope(const Account* account) : Scope(account != nullptr ? account->token() : 0) {}
  explicit Scope(uint32_t token);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  uint32_t previous_;
};

// The account new blocks on this thread are charged to now (zero: none).
uint32_t current_token();

namespace detail {
// For the operators: adds `bytes` to the token's account while it is that
// account's generation (false, changing nothing, once it is not); takes them
// back under the same rule.
bool add(uint32_t token, uint64_t bytes);
void take(uint32_t token, uint64_t bytes);
}  // namespace detail

}  // namespace varnok::alloc
