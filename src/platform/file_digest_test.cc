/*
 * Compares the file hash with the in-memory hash of the same bytes, and checks the chunk sizes
 * passed to the callback and the error text for a missing file.
 */
#include "platform/file_digest.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "support/temp_home.h"

namespace zv {
namespace {

class Sha256FileTest : public testing::TempHome {};

TEST_F(Sha256FileTest, HashesAFileInMebibyteChunks) {
  // Five bytes more than one full buffer, so the callback must see 1048576 and then a short last
  // chunk of 5.
  std::string content((1 << 20) + 5, 'q');
  std::vector<std::size_t> chunks;
  auto digest = sha256_file(write("f.bin", content), [&](std::size_t n) { chunks.push_back(n); });
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(*digest, sha256_hex(content));
  EXPECT_EQ(chunks, (std::vector<std::size_t>{1 << 20, 5}));
#ifdef _WIN32
  const std::string missing = std::system_category().message(2) + " (os error 2)";  // the system's own words
#else
  const std::string missing = "No such file or directory (os error 2)";
#endif
  EXPECT_EQ(sha256_file(root() / "missing").error(), missing);
}

}  // namespace
}  // namespace zv
