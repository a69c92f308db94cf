/*
 * The pushing thread copies bytes into a ring of blocks, and one thread per consumer reads them
 * there without a second copy. Progress is kept as running counts, published_ for the producer and
 * seen_ for each consumer, and block n lives in slot n % kBlocks. The mutex covers the counts, not
 * the bytes: a slot is refilled only after slowest() shows that every consumer has left it.
 */
#include "install/fan_out.h"

#include <algorithm>
#include <cstring>

namespace zv {

FanOut::FanOut(std::vector<Consumer> consumers, std::size_t block_size)
    : block_size_(block_size), consumers_(std::move(consumers)), filled_(kBlocks), seen_(consumers_.size()) {
  // Left uninitialised: a small stream never touches most of the memory.
  for (std::size_t i = 0; i < kBlocks; ++i) blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
  for (std::size_t i = 0; i < consumers_.size(); ++i) threads_.emplace_back([this, i] { consume(i); });
}

FanOut::~FanOut() { finish(); }

bool FanOut::push(std::string_view bytes) {
  while (!bytes.empty() && !stopped_) {
    if (filling_ == 0) {  // wait until every consumer is done with the block's last round
      std::unique_lock lock(mutex_);
      // With eight blocks, published_ at 8 and slowest() at 0 has to wait, because block 8 would
      // overwrite slot 0; once every consumer has seen one block it goes on.
      released_cv_.wait(lock, [this] { return published_ - slowest() < kBlocks; });
    }
    char* block = blocks_[published_ % kBlocks].get();
    const std::size_t n = std::min(bytes.size(), block_size_ - filling_);
    std::memcpy(block + filling_, bytes.data(), n);
    filling_ += n;
    bytes.remove_prefix(n);
    if (filling_ == block_size_) publish();
  }
  return !stopped_;
}

void FanOut::finish() {
  if (threads_.empty()) return;
  // No wait is needed here: push() made sure the slot was free before its first byte went in.
  if (filling_ > 0) publish();
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  published_cv_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void FanOut::publish() {
  {
    std::lock_guard lock(mutex_);
    filled_[published_ % kBlocks] = filling_;
    ++published_;
  }
  filling_ = 0;
  published_cv_.notify_all();
}

// Called with mutex_ held. Without consumers it answers published_, so push() never waits.
std::uint64_t FanOut::slowest() const {
  return seen_.empty() ? published_ : *std::min_element(seen_.begin(), seen_.end());
}

void FanOut::consume(std::size_t consumer) {
  bool going = true;
  for (;;) {
    std::unique_lock lock(mutex_);
    published_cv_.wait(lock, [&] { return seen_[consumer] < published_ || ended_; });
    if (seen_[consumer] == published_) return;  // ended, and everything seen
    const std::size_t slot = seen_[consumer] % kBlocks;
    const std::string_view block(blocks_[slot].get(), filled_[slot]);
    lock.unlock();
    // A stopped consumer still moves along, so the producer never waits on it.
    if (going && !(going = consumers_[consumer](block))) stopped_ = true;
    lock.lock();
    ++seen_[consumer];
    lock.unlock();
    // Only push() waits on this, so waking one thread is enough.
    released_cv_.notify_one();
  }
}

}  // namespace zv
