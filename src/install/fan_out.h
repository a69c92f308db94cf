// Hands one stream of bytes to several consumers at once. The bytes are copied
// into a small ring of large blocks; every consumer runs on a thread of its
// own and sees every block, in order. The downloader uses it so that
// receiving, writing and each digest proceed side by side rather than one
// after another on the receiving thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace zv {

class FanOut {
 public:
  // Answers false to stop: it is handed nothing more, and push() answers false.
  using Consumer = std::function<bool(std::string_view block)>;

  static constexpr std::size_t kBlockSize = 256 * 1024;
  static constexpr std::size_t kBlocks = 8;

  explicit FanOut(std::vector<Consumer> consumers, std::size_t block_size = kBlockSize);
  // Finishes the stream.
  ~FanOut();
  FanOut(const FanOut&) = delete;
  FanOut& operator=(const FanOut&) = delete;

  // Copies the bytes in, waiting while every block is still being consumed.
  // Answers false once a consumer has stopped.
  bool push(std::string_view bytes);
  // Hands over the last partial block and waits until every consumer has
  // seen everything. The consumers' results may be read afterwards.
  void finish();

 private:
  void consume(std::size_t consumer);
  void publish();
  std::uint64_t slowest() const;

  const std::size_t block_size_;
  std::vector<Consumer> consumers_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> filled_;  // bytes in each published block
  std::size_t filling_ = 0;          // bytes in the block being filled
  std::mutex mutex_;
  std::condition_variable published_cv_;  // a block was published, or the stream ended
  std::condition_variable released_cv_;   // a consumer is done with a block
  std::uint64_t published_ = 0;           // blocks handed over so far
  std::vector<std::uint64_t> seen_;       // blocks each consumer is done with
  bool ended_ = false;
  std::atomic<bool> stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zv
