// The block storage under the dispatcher's queue: order across blocks, and
// memory given back as it drains.
#include "block_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace activitytracking::detail {
namespace {

using SmallQueue = BlockQueue<std::unique_ptr<int>, 4, 2>;

// Takes everything queued, in order, recycling each drained block.
std::vector<int> drain(SmallQueue& queue) {
  std::vector<int> values;
  SmallQueue::Chain chain = queue.takeAll();
  while (!chain.empty()) {
    std::unique_ptr<SmallQueue::Block> block = chain.popFront();
    for (auto& item : block->items) values.push_back(*item);
    block->items.clear();
    queue.recycle(std::move(block));
  }
  return values;
}

TEST(BlockQueue, KeepsOrderAcrossBlocksAndKeepsOnlyAFewForReuse) {
  SmallQueue queue;
  EXPECT_TRUE(queue.empty());
  for (int round = 0; round < 3; ++round) {
    std::vector<int> expected;
    for (int i = 0; i < 101; ++i) {
      queue.push(std::make_unique<int>(round * 1000 + i));
      expected.push_back(round * 1000 + i);
    }
    EXPECT_EQ(queue.blocksHeld(), 26u);  // the 2 kept ones reused
    EXPECT_EQ(drain(queue), expected);
    EXPECT_TRUE(queue.empty());
    // 26 blocks were in use; two are kept, the others freed.
    EXPECT_EQ(queue.blocksHeld(), 2u);
  }
}

TEST(BlockQueue, PushAfterTakingStartsAFreshChain) {
  SmallQueue queue;
  for (int i = 0; i < 6; ++i) queue.push(std::make_unique<int>(i));
  SmallQueue::Chain taken = queue.takeAll();
  queue.push(std::make_unique<int>(99));
  EXPECT_EQ(drain(queue), std::vector<int>{99});
  // What is left in a chain is freed with it (checked by the sanitizers).
  taken.clear();
  EXPECT_TRUE(taken.empty());
}

}  // namespace
}  // namespace activitytracking::detail
