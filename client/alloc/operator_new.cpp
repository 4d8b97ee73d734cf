// The replacement of every form of the global operator new and delete, which
// charges each block to the allocation account current on its thread (see
// core/alloc_account.h). It is compiled once and linked into each client
// program, test program and benchmark as an object of its own (see
// client/CMakeLists.txt): the operators must be in the program itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/alloc_account.h"

namespace {

namespace alloc = varnok::alloc;

// Before every block: what it was charged, to whom, and how far the block
// starts before the pointer handed out. Sixteen bytes keep the default
// alignment of what follows.
struct Header {
  uint64_t bytes;
  uint32_t token;
  uint32_t offset;
};
static_assert(sizeof(Header) == __STDCPP_DEFAULT_NEW_ALIGNMENT__);

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  const std::size_t offset = alignment <= sizeof(Header) ? sizeof(Header) : alignment;
  if (size > SIZE_MAX - 2 * offset) return nullptr;
  void* base = nullptr;
  if (alignment <= sizeof(Header)) {
    base = std::malloc(size + offset);
  } else {
    // aligned_alloc wants a size that is a multiple of the alignment.
    base = std::aligned_alloc(alignment, (size + offset + alignment - 1) / alignment * alignment);
  }
  if (base == nullptr) return nullptr;
  auto* user = static_cast<std::byte*>(base) + offset;
  Header* header = reinterpret_cast<Header*>(user) - 1;
  header->bytes = size + offset;
  header->offset = static_cast<uint32_t>(offset);
  const uint32_t token = alloc::current_token();
  header->token = token != 0 && alloc::detail::add(token, header->bytes) ? token : 0;
  return user;
}

void deallocate(void* p) noexcept {
  if (p == nullptr) return;
  const Header* header = static_cast<const Header*>(p) - 1;
  if (header->token != 0) alloc::detail::take(header->token, header->bytes);
  std::free(static_cast<std::byte*>(p) - header->offset);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (void* p = allocate(size, alignment)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
  try {
    return allocate_or_throw(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size, 0); }
void* operator new(std::size_t size, std::align_val_t al) {
  return allocate_or_throw(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
  return allocate_or_throw(size, static_cast<std::size_t>(al));
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(al));
}

// Every block says where it starts, so each form of delete frees the same way.
void operator delete(void* p) noexcept { deallocate(p); }
void operator delete[](void* p) noexcept { deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { deallocate(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { deallocate(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { deallocate(p); }
void operator delete(void* p, std::align_val_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::align_val_t) noexcept { deallocate(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { deallocate(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { deallocate(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { deallocate(p); }
