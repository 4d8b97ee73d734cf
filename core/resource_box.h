// One object on the heap, taken from a memory resource and given back to the
// same one: what a layer of a chunk keeps its per-block values in, so that a
// store holding layers can count them at the allocator it hands them.
#pragma once

#include <memory_resource>
#include <new>
#include <utility>

namespace varnok {

template <typename T>
class ResourceBox {
 public:
  ResourceBox() = default;
  explicit ResourceBox(std::pmr::memory_resource* resource) : resource_(resource) {}
  ResourceBox(const ResourceBox&) = delete;
  ResourceBox& operator=(const ResourceBox&) = delete;
  // Takes the object and the resource it came from.
  ResourceBox(ResourceBox&& other) noexcept : resource_(other.resource_), p_(std::exchange(other.p_, nullptr)) {}
  // Keeps this box's resource: the object is taken over when it came from the
  // same one, copied into this one otherwise.
  ResourceBox& operator=(ResourceBox&& other) noexcept {
    if (this == &other) return *this;
    if (*resource_ == *other.resource_) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    } else if (other.p_ == nullptr) {
      reset();
    } else {
      emplace(*other.p_);
      other.reset();
    }
    return *this;
  }
  ~ResourceBox() { reset(); }

  // A new object in place of the held one, from this box's resource.
  template <typename... Args>
  T& emplace(Args&&... args) {
    void* raw = resource_->allocate(sizeof(T), alignof(T));
    T* made = ::new (raw) T(std::forward<Args>(args)...);
    reset();
    p_ = made;
    return *p_;
  }
  void reset() {
    if (p_ == nullptr) return;
    p_->~T();
    resource_->deallocate(p_, sizeof(T), alignof(T));
    p_ = nullptr;
  }

  T* get() const { return p_; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }
  std::pmr::memory_resource* resource() const { return resource_; }

 private:
  std::pmr::memory_resource* resource_ = std::pmr::get_default_resource();
  T* p_ = nullptr;
};

}  // namespace varnok
