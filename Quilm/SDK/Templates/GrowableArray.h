#pragma once

// An array of plain values that grows one element at a time without ever
// moving what it holds: elements live in blocks that double in size, and a
// full block is followed by a new one instead of being copied into a larger
// one. A table of a million entries is thus written once, and only the
// memory it ends up using is touched. Elements are found by index in
// constant time; iteration walks the blocks in order.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace Quilm {
namespace SDK {
namespace Templates {

template <typename T>
class GrowableArray {
  static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                "plain values only: elements are never destroyed one by one");

  // Block b holds FIRST << b elements and starts at element FIRST * (2^b - 1).
  static constexpr unsigned FIRST_BITS = 4;
  static constexpr std::size_t FIRST = std::size_t{1} << FIRST_BITS;
  static constexpr unsigned MAX_BLOCKS = 64 - FIRST_BITS;

 public:
  using value_type = T;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const T& operator*() const { return *element_; }
    const T* operator->() const { return element_; }
    const_iterator& operator++() {
      ++index_;
      if (++element_ == blockEnd_) {
        ++block_;
        element_ = block_ < owner_->blockCount_ ? owner_->blocks_[block_] : nullptr;
        blockEnd_ = element_ == nullptr ? nullptr : element_ + (FIRST << block_);
      }
      return *this;
    }
    const_iterator operator++(int) {
      const const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }
    bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

   private:
    friend class GrowableArray;
    const GrowableArray* owner_ = nullptr;
    std::size_t index_ = 0;
    unsigned block_ = 0;
    const T* element_ = nullptr;
    const T* blockEnd_ = nullptr;
  };

  GrowableArray() noexcept = default;
  GrowableArray(const GrowableArray& other) {
    for (const T& value : other) push_back(value);
  }
  GrowableArray(GrowableArray&& other) noexcept { swap(other); }
  GrowableArray& operator=(GrowableArray other) noexcept {
    swap(other);
    return *this;
  }
  ~GrowableArray() {
    for (unsigned b = 0; b < blockCount_; ++b) ::operator delete(blocks_[b]);
  }

  void swap(GrowableArray& other) noexcept {
    std::swap(blocks_, other.blocks_);
    std::swap(blockCount_, other.blockCount_);
    std::swap(size_, other.size_);
    std::swap(next_, other.next_);
    std::swap(blockEnd_, other.blockEnd_);
  }

  // A value-initialized element at the end, to be filled in place.
  T& emplace_back() {
    if (next_ == blockEnd_) addBlock();
    ++size_;
    return *new (next_++) T();
  }
  void push_back(const T& value) {
    if (next_ == blockEnd_) addBlock();
    *next_++ = value;
    ++size_;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const T& operator[](std::size_t i) const noexcept { return *locate(i); }
  T& operator[](std::size_t i) noexcept { return *const_cast<T*>(locate(i)); }
  const T& back() const noexcept { return next_[-1]; }

  const_iterator begin() const noexcept { return at(0, 0); }
  const_iterator end() const noexcept { return at(size_, blockCount_); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

 private:
  static std::size_t blockStart(unsigned b) { return FIRST * ((std::size_t{1} << b) - 1); }

  const T* locate(std::size_t i) const noexcept {
    const std::uint64_t q = (static_cast<std::uint64_t>(i) >> FIRST_BITS) + 1;
    const auto b = static_cast<unsigned>(63 - __builtin_clzll(q));
    return blocks_[b] + (i - blockStart(b));
  }

  const_iterator at(std::size_t index, unsigned block) const noexcept {
    const_iterator it;
    it.owner_ = this;
    it.index_ = index;
    it.block_ = block;
    if (block < blockCount_) {
      it.element_ = blocks_[block];
      it.blockEnd_ = it.element_ + (FIRST << block);
    }
    return it;
  }

  void addBlock() {
    if (blockCount_ == MAX_BLOCKS || (FIRST << blockCount_) > static_cast<std::size_t>(-1) / sizeof(T)) {
      throw std::bad_alloc();
    }
    const std::size_t count = FIRST << blockCount_;
    T* block = static_cast<T*>(::operator new(count * sizeof(T)));
    blocks_[blockCount_++] = block;
    next_ = block;
    blockEnd_ = block + count;
  }

  T* blocks_[MAX_BLOCKS] = {};
  unsigned blockCount_ = 0;
  std::size_t size_ = 0;
  T* next_ = nullptr;      // where the next element goes
  T* blockEnd_ = nullptr;  // end of the newest block
};

}  // namespace Templates
}  // namespace SDK
}  // namespace Quilm
