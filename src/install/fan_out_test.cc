/*
 * Runs the fan-out with 1000-byte blocks and two consumers, once to the end of the stream and once
 * with a consumer that stops early. The consumers write to plain locals from their own threads, so
 * the results are compared only after finish() has joined them.
 */
#include "install/fan_out.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // Mixing in i >> 8 keeps the bytes from repeating every 256: index 0 gives 0, index 256 gives 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 8));
  return bytes;
}

// Many more blocks than the ring holds, pushed in pieces that straddle the
// block edges, with a tail shorter than a block.
TEST(FanOutTest, EveryConsumerSeesEveryByteInOrder) {
  // 40,123 bytes: forty full blocks and a tail of 123.
  const std::string stream = pattern(FanOut::kBlocks * 5 * 1000 + 123);
  std::string first, second;
  std::size_t largest = 0;
  {
    FanOut fan_out({[&](std::string_view block) {
                      first.append(block);
                      largest = std::max(largest, block.size());
                      return true;
                    },
                    [&](std::string_view block) {
                      second.append(block);
                      return true;
                    }},
                   1000);
    for (std::size_t at = 0; at < stream.size(); at += 777) {
      ASSERT_TRUE(fan_out.push(std::string_view(stream).substr(at, 777)));
    }
    fan_out.finish();
    EXPECT_EQ(first, stream);
    EXPECT_EQ(second, stream);
  }
  EXPECT_EQ(largest, 1000u);
}

TEST(FanOutTest, AStoppedConsumerEndsThePushingWithoutHoldingUpTheOthers) {
  // A hundred blocks are enough to be sure of the stop: the eleventh cannot be filled until the
  // first consumer is done with its third, which is where it answers false.
  const std::string stream = pattern(100'000);
  std::size_t handed = 0;
  std::string other;
  FanOut fan_out({[&](std::string_view block) {
                    handed += block.size();
                    return handed < 3000;
                  },
                  [&](std::string_view block) {
                    other.append(block);
                    return true;
                  }},
                 1000);
  bool accepted = true;
  std::size_t pushed = 0;
  for (; accepted && pushed < stream.size(); pushed += 100) {
    accepted = fan_out.push(std::string_view(stream).substr(pushed, 100));
  }
  fan_out.finish();
  EXPECT_FALSE(accepted);
  EXPECT_EQ(handed, 3000u);                          // nothing after it stopped
  EXPECT_EQ(other, stream.substr(0, other.size()));  // the rest still in order
  // The third block was published before the first consumer could stop on it, and finish() lets
  // the other one drain whatever was published.
  EXPECT_GE(other.size(), 3000u);
}

}  // namespace
}  // namespace zv
