// BlockQueue: a FIFO stored in fixed-size blocks, for the dispatcher's
// requests. Pushing never copies what is queued already (a full block is
// followed by a new one), so a push costs the same whatever the backlog;
// blocks are given back as the consumer drains them, a few kept for reuse,
// so a burst does not hold its memory once it has been handled.
//
// Threading: none of its own; the owner guards the queue with its mutex. A
// Chain taken off the queue belongs to the taking thread alone.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace activitytracking::detail {

template <class Item, std::size_t kBlockSize = 256,
          std::size_t kCachedBlocks = 4>
class BlockQueue {
 public:
  struct Block {
    Block() { items.reserve(kBlockSize); }
    // Never grows past kBlockSize, so it never reallocates.
    std::vector<Item> items;
    Block* next = nullptr;
  };

  // Blocks taken off the queue, oldest first. Frees what is left of them.
  class Chain {
   public:
    Chain() = default;
    explicit Chain(Block* first) : head(first) {}
    Chain(Chain&& other) noexcept : head(std::exchange(other.head, nullptr)) {}
    Chain& operator=(Chain&& other) noexcept {
      if (this != &other) {
        clear();
        head = std::exchange(other.head, nullptr);
      }
      return *this;
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    ~Chain() { clear(); }

    bool empty() const { return head == nullptr; }
    std::unique_ptr<Block> popFront() {
      std::unique_ptr<Block> first(head);
      head = head->next;
      first->next = nullptr;
      return first;
    }
    // One block at a time: a long chain is not freed by recursion.
    void clear() {
      while (head) popFront();
    }

   private:
    Block* head = nullptr;
  };

  BlockQueue() = default;
  BlockQueue(const BlockQueue&) = delete;
  BlockQueue& operator=(const BlockQueue&) = delete;
  ~BlockQueue() {
    takeAll().clear();
    Chain(cache).clear();
  }

  bool empty() const { return head == nullptr; }

  void push(Item&& item) {
    if (!tail || tail->items.size() == kBlockSize) append(newBlock());
    tail->items.push_back(std::move(item));
  }

  // Everything queued, oldest first; the queue is empty afterwards.
  Chain takeAll() {
    Block* first = head;
    head = tail = nullptr;
    return Chain(first);
  }

  // Takes back a block the consumer has drained: kept for reuse while the
  // cache has room, freed otherwise. Its items must have been destroyed
  // already (outside the owner's lock).
  void recycle(std::unique_ptr<Block> block) {
    if (cachedBlocks == kCachedBlocks) return;
    block->items.clear();
    block->next = cache;
    cache = block.release();
    ++cachedBlocks;
  }

  // Blocks held now, queued and cached.
  std::size_t blocksHeld() const {
    std::size_t count = cachedBlocks;
    for (const Block* block = head; block; block = block->next) ++count;
    return count;
  }

 private:
  std::unique_ptr<Block> newBlock() {
    if (!cache) return std::make_unique<Block>();
    std::unique_ptr<Block> reused(cache);
    cache = cache->next;
    reused->next = nullptr;
    --cachedBlocks;
    return reused;
  }

  void append(std::unique_ptr<Block> block) {
    Block* added = block.release();
    if (tail) {
      tail->next = added;
    } else {
      head = added;
    }
    tail = added;
  }

  Block* head = nullptr;
  Block* tail = nullptr;
  Block* cache = nullptr;  // emptied blocks for reuse
  std::size_t cachedBlocks = 0;
};

}  // namespace activitytracking::detail
