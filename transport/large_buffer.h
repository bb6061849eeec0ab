// A growable buffer made of a chain of fixed-size blocks: appending never moves what is
// already stored, and memory grows one block at a time. Reset keeps the first block for
// the next use. A Cursor walks the stored elements block by block. One owner thread.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace pagora {

template <class T, std::size_t N>
class LargeBuffer {
  static_assert(N > 0);

  struct Block {
    std::unique_ptr<Block> next;
    std::array<T, N> data{};
  };

 public:
  static constexpr std::size_t kBlockSize = N;

  LargeBuffer() = default;
  ~LargeBuffer() { FreeAfter(first_.get()); }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  LargeBuffer(LargeBuffer&& other) noexcept { *this = std::move(other); }
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
      FreeAfter(first_.get());
      first_ = std::move(other.first_);
      last_ = other.last_;
      end_ = other.end_;
      size_ = other.size_;
      blocks_ = other.blocks_;
      other.last_ = nullptr;
      other.end_ = other.size_ = other.blocks_ = 0;
    }
    return *this;
  }

  void Append(T value) {
    if (last_ == nullptr || end_ == N) Grow();
    last_->data[end_++] = value;
    ++size_;
  }
  void Append(std::span<const T> values) {
    while (!values.empty()) {
      if (last_ == nullptr || end_ == N) Grow();
      const std::size_t n = values.size() < N - end_ ? values.size() : N - end_;
      for (std::size_t i = 0; i < n; ++i) last_->data[end_ + i] = values[i];
      end_ += n;
      size_ += n;
      values = values.subspan(n);
    }
  }

  // Frees every block but the first; the buffer is then empty.
  void Reset() {
    FreeAfter(first_.get());
    last_ = first_.get();
    end_ = 0;
    size_ = 0;
    blocks_ = first_ ? 1 : 0;
  }

  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  // Blocks allocated (memory held is about Blocks() * N elements).
  std::size_t Blocks() const { return blocks_; }

  // A read position: a block and an offset in it, bounded by the buffer's end at the
  // time the cursor is used. Appending does not invalidate a cursor; Reset does.
  class Cursor {
   public:
    Cursor() = default;
    bool AtEnd() const { return Left() == 0; }
    // Elements from the cursor to the end of the buffer.
    std::size_t Left() const { return buffer_ == nullptr ? 0 : buffer_->size_ - consumed_; }
    std::size_t Consumed() const { return consumed_; }
    // The elements from the cursor to the end of its block (or of the buffer).
    std::span<const T> Chunk() const {
      if (AtEnd()) return {};
      Normalize();
      const std::size_t in_block = N - pos_;
      const std::size_t n = Left() < in_block ? Left() : in_block;
      return std::span<const T>(block_->data.data() + pos_, n);
    }
    T Next() {
      Normalize();
      const T value = block_->data[pos_];
      Advance(1);
      return value;
    }
    // Moves on by count elements (at most Left()).
    void Advance(std::size_t count) {
      if (count > Left()) count = Left();
      if (count == 0) return;
      Normalize();
      consumed_ += count;
      pos_ += count;
      Normalize();
    }

   private:
    friend class LargeBuffer;
    explicit Cursor(const LargeBuffer* buffer) : buffer_(buffer) {}
    // Steps onto the block that holds the position; blocks appended after the cursor
    // was made are picked up here.
    void Normalize() const {
      if (block_ == nullptr) block_ = buffer_->first_.get();
      while (block_ != nullptr && pos_ >= N && block_->next) {
        pos_ -= N;
        block_ = block_->next.get();
      }
    }
    const LargeBuffer* buffer_ = nullptr;
    mutable const Block* block_ = nullptr;
    mutable std::size_t pos_ = 0;
    std::size_t consumed_ = 0;
  };

  Cursor Begin() const { return Cursor(this); }

 private:
  void Grow() {
    if (!first_) {
      first_ = std::make_unique<Block>();
      last_ = first_.get();
      blocks_ = 1;
    } else if (last_->next) {
      last_ = last_->next.get();  // not reached: blocks after last_ are always freed
    } else {
      last_->next = std::make_unique<Block>();
      last_ = last_->next.get();
      ++blocks_;
    }
    end_ = 0;
  }
  // Frees the chain after `block` one by one (a recursive unique_ptr teardown would
  // nest one call per block).
  static void FreeAfter(Block* block) {
    if (block == nullptr) return;
    std::unique_ptr<Block> next = std::move(block->next);
    while (next) next = std::move(next->next);
  }

  std::unique_ptr<Block> first_;
  Block* last_ = nullptr;
  std::size_t end_ = 0;  // position in last_
  std::size_t size_ = 0;
  std::size_t blocks_ = 0;
};

}  // namespace pagora
