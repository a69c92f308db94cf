/*
 * Plays both the running launcher and the later starts inside one test process. A test usually
 * takes the claim with first(), passes listen() a callback that records being told, then makes a
 * second claim of the same name, which must come back empty after reaching the holder. Other tests
 * put something in the way of the claim and expect an error instead of a second instance. The
 * POSIX part works on the lock file, the socket and the runtime folder directly, so it depends on
 * their names and error texts.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>

#include "support/blocked_instance_claim.h"
#include "support/temp_home.h"

#ifndef _WIN32
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace zv::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SingleInstance : public testing::TempHome {
 protected:
  // The first start's claim.
  static std::optional<InstanceClaim> first(std::string_view name = "zornivel-test") {
    Result<std::optional<InstanceClaim>> claim = InstanceClaim::claim(name);
    EXPECT_TRUE(claim) << claim.error();
    EXPECT_TRUE(claim && *claim) << "the instance should be free";
    // A failed claim becomes an empty optional, so the caller's own ASSERT_TRUE(running) ends the
    // test.
    return claim ? std::move(*claim) : std::nullopt;
  }
  // A later start, which should find the instance held and tell its holder.
  static void later(std::string_view name = "zornivel-test") {
    Result<std::optional<InstanceClaim>> claim = InstanceClaim::claim(name);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_FALSE(*claim) << "a second instance runs";
  }

  // The claim of `name` on a thread of its own, so a claim that hangs fails
  // the test instead of stopping it.
  static std::future<Result<std::optional<InstanceClaim>>> claim_on_a_thread(std::string name) {
    // The detached thread shares ownership of the promise, so a claim that outlasts the test still
    // has a place to put its answer. A future from std::async would not do, as its destructor
    // waits for the thread.
    auto answer = std::make_shared<std::promise<Result<std::optional<InstanceClaim>>>>();
    auto future = answer->get_future();
    std::thread([answer, name] { answer->set_value(InstanceClaim::claim(name)); }).detach();
    return future;
  }

#ifndef _WIN32
  // Returns a connected descriptor, which the caller closes, or -1. With SOCK_NONBLOCK a full
  // backlog gives -1 at once instead of a wait.
  static int connect_to(const fs::path& socket, int flags = 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
#endif
};

TEST_F(SingleInstance, ALaterStartReachesTheRunningOneEvenAfterAnUncleanEnd) {
  // The second round puts a plain file where the socket belongs. The claim of the first round is
  // released at the end of its loop body, so the name is free again.
  for (bool stale_socket : {false, true}) {
    if (stale_socket) write("run/zornivel-test.sock", "left by an instance that was killed");
    std::optional<InstanceClaim> running = first();
    ASSERT_TRUE(running);
    // A promise can be set only once, so just one later start may reach this callback.
    std::promise<void> told;
    running->listen([&] { told.set_value(); });

    later();
    EXPECT_EQ(told.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(first("zornivel-other")) << "another name is another instance";
  }
}

TEST_F(SingleInstance, AShortlyStartingInstanceIsToldOnceItListens) {
  std::optional<InstanceClaim> running = first();
  ASSERT_TRUE(running);
  auto second = std::async(std::launch::async, [] { return InstanceClaim::claim("zornivel-test"); });
  // Gives the second start time to find the claim held before anyone listens. Its result is
  // fetched only after listen(), since it may be waiting for the running one's answer.
  std::this_thread::sleep_for(100ms);  // the first is still preparing
  std::promise<void> told;
  running->listen([&] { told.set_value(); });
  Result<std::optional<InstanceClaim>> claim = second.get();
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_FALSE(*claim);
  EXPECT_EQ(told.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(SingleInstance, ANameInTheWayEndsEveryStartInsteadOfRunningUnguarded) {
  testing::BlockedInstanceClaim blocked("zornivel-test");
  // The second try shows that a failed start does not clear the way for the next one.
  for (int start = 0; start < 2; ++start) {
    Result<std::optional<InstanceClaim>> claim = InstanceClaim::claim("zornivel-test");
    EXPECT_FALSE(claim) << "start " << start << " ran unguarded";
  }
  EXPECT_FALSE(blocked.went_through());
}

#ifndef _WIN32
// The POSIX form's lock file, socket and runtime folder.
TEST_F(SingleInstance, ALinkAtTheLockEndsTheStartInsteadOfRunningUnguarded) {
  const fs::path elsewhere = write("elsewhere/lock", "");
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file");
    // Removes the link of the round before, not its target; in the first round there may be
    // nothing to remove.
    fs::remove(root() / "run/zornivel-test.lock");
    if (dangling) fs::remove(elsewhere);
    fs::create_symlink(elsewhere, root() / "run/zornivel-test.lock");
    for (int start = 0; start < 2; ++start) {
      Result<std::optional<InstanceClaim>> claim = InstanceClaim::claim("zornivel-test");
      ASSERT_FALSE(claim) << "start " << start << " ran unguarded";
      EXPECT_EQ(claim.error(), "cannot open the one-instance lock " + (root() / "run/zornivel-test.lock").string() +
                                   ": Too many levels of symbolic links; the launcher does not start");
    }
    // In the dangling round, opening through the link with creation allowed would have made the
    // target, so its absence shows that the link was not followed.
    EXPECT_EQ(fs::exists(elsewhere), !dangling) << "the link was followed";
  }
}

// Without XDG_RUNTIME_DIR the runtime folder is made under TMPDIR. Candidates that others can
// write to or own must be skipped and left empty, and the next numbered name used.
TEST_F(SingleInstance, AFallbackFolderAnotherUserCouldReachIsPassedOver) {
  set_env("XDG_RUNTIME_DIR", std::nullopt);
  const fs::path tmp = root() / "tmp";
  fs::create_directories(tmp);
  ::chmod(tmp.c_str(), 01777);
  set_env("TMPDIR", tmp.string());
  const std::string own = "zornivel-" + std::to_string(::getuid());
  std::vector<fs::path> taken = {tmp / own};
  // The mode is set by a separate chmod, because the umask would cut it down at creation.
  fs::create_directories(taken[0]);
  ::chmod(taken[0].c_str(), 0777);
  // Giving a folder to another user needs root, so only then is a second candidate taken.
  if (::geteuid() == 0) {
    taken.push_back(tmp / (own + "-1"));
    fs::create_directories(taken[1]);
    ::chmod(taken[1].c_str(), 0700);
    ASSERT_EQ(::chown(taken[1].c_str(), 65534, 65534), 0);
  }

  std::optional<InstanceClaim> running = first();
  ASSERT_TRUE(running);
  std::promise<void> told;
  running->listen([&] { told.set_value(); });
  later();
  EXPECT_EQ(told.get_future().wait_for(10s), std::future_status::ready);
  for (const fs::path& folder : taken) EXPECT_TRUE(fs::is_empty(folder)) << folder;
  // For user 1000 one folder is taken and `zornivel-1000-1` is expected; for root two are taken,
  // so it is `zornivel-0-2`.
  const fs::path fresh = tmp / (own + "-" + std::to_string(taken.size()));
  EXPECT_TRUE(fs::exists(fresh / "zornivel-test.lock"));
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_all);
}

TEST_F(SingleInstance, ASilentClientDoesNotKeepLaterStartsOut) {
  std::optional<InstanceClaim> running = first();
  ASSERT_TRUE(running);
  std::atomic<int> told = 0;
  running->listen([&] { ++told; });
  // Connects and sends nothing, and stays open while the later start makes its claim.
  const int silent = connect_to(root() / "run/zornivel-test.sock");
  ASSERT_GE(silent, 0);

  auto second = claim_on_a_thread("zornivel-test");
  ASSERT_EQ(second.wait_for(15s), std::future_status::ready) << "the later start hangs";
  Result<std::optional<InstanceClaim>> claim = second.get();
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_FALSE(*claim);
  // Exactly 1: the silent connection must not count as a start, and the later one must have been
  // reported by the time its claim returned.
  EXPECT_EQ(told, 1) << "the running one was not told";
  ::close(silent);
}

TEST_F(SingleInstance, ALaterStartThatCannotReachTheRunningOneSaysSo) {
  // A running instance that holds the lock but takes no connection, its
  // backlog full.
  const fs::path lock = write("run/zornivel-test.lock", "");
  const int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  // An flock lock belongs to the open file description, so a separate open of the file meets it
  // even within this process.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const fs::path socket = root() / "run/zornivel-test.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  const int stuck = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(stuck, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(stuck, 0), 0);
  std::vector<int> queued;
  while (queued.size() < 64) {
    // Nothing accepts these connections. They must not block, or the test itself would hang once
    // the backlog is full.
    const int fd = connect_to(socket, SOCK_NONBLOCK);
    if (fd < 0) break;  // the backlog is full
    queued.push_back(fd);
  }

  auto second = claim_on_a_thread("zornivel-test");
  ASSERT_EQ(second.wait_for(15s), std::future_status::ready) << "the later start hangs";
  Result<std::optional<InstanceClaim>> claim = second.get();
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), "the running launcher does not answer on " + socket.string() + "; this start ends");
  for (int fd : queued) ::close(fd);
  ::close(stuck);
  ::close(held);
}

TEST_F(SingleInstance, ARuntimeFolderTooLongForASocketAddressStillWorks) {
  // The part below the root alone is 1 + 60 + 1 + 60 + 1 + 18 = 141 characters, more than the 108
  // bytes of `sun_path` on Linux, while each name stays within the usual limit of 255.
  const fs::path deep = root() / "run" / std::string(60, 'r') / std::string(60, 'u');
  ASSERT_GT((deep / "zornivel-test.sock").native().size(), sizeof(sockaddr_un::sun_path));
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all);
  set_env("XDG_RUNTIME_DIR", deep.string());

  std::optional<InstanceClaim> running = first();
  ASSERT_TRUE(running);
  std::promise<void> told;
  running->listen([&] { told.set_value(); });
  later();
  EXPECT_EQ(told.get_future().wait_for(10s), std::future_status::ready);
  // The socket must lie in the long folder itself, not in some shorter one chosen instead.
  EXPECT_TRUE(fs::is_socket(deep / "zornivel-test.sock"));
}

#endif

}  // namespace
}  // namespace zv::platform
