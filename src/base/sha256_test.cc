#include "base/sha256.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(Sha256Test, KnownDigestsAndSnapshots) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  Sha256 state;
  state.update("a");
  Sha256 snapshot = state;  // restoring it forgets what came after
  state.update("bc");
  EXPECT_EQ(state.hex(), sha256_hex("abc"));
  EXPECT_EQ(state.hex(), sha256_hex("abc"));  // reading the digest does not end the state
  state.update("d");
  EXPECT_EQ(state.hex(), sha256_hex("abcd"));
  state = snapshot;
  state.update("x");
  EXPECT_EQ(state.hex(), sha256_hex("ax"));
}

TEST(Sha256Test, DigestTextsCompareIgnoringAsciiCaseOnly) {
  EXPECT_TRUE(same_digest("ABCdef01", "abcDEF01"));
  EXPECT_FALSE(same_digest("abc", "abcd"));
  EXPECT_FALSE(same_digest("abc", "abd"));
  EXPECT_FALSE(same_digest("\xC3\x89", "\xC3\xA9"));  // É and é are not ASCII
}

}  // namespace
}  // namespace zv
