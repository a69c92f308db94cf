/*
 * Checks the launcher's file services on real files: temporary names, atomic writes and their
 * failures, the user's folders, free space, directory walks, renames and links. An atomic write is
 * judged by what it leaves on the disk, which is the target's content and whether the temporary
 * file is still there. Tests that turn on POSIX modes, owners or environment variables are left
 * out on Windows, and the one with an unpaired surrogate is built only there.
 */
#include "shell/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/path_text.h"
#include "support/links.h"
#include "support/temp_home.h"

namespace zv {
namespace {

using Files = testing::TempHome;

// Only the last dot counts, so `a.b.c` keeps `a.b`, and the lone dot ending `name.` is itself
// replaced. A leading dot starts no extension, so `.hidden` keeps its whole name.
TEST(AtomicWrite, TemporaryNameReplacesTheExtension) {
  struct Case {
    const char8_t* target;
    const char8_t* temp;
  } cases[] = {
      {u8"/d/config.json", u8"/d/config.zornivel-tmp"},
      {u8"/d/input.settings", u8"/d/input.zornivel-tmp"},
      {u8"/d/.zornivel-hash.json", u8"/d/.zornivel-hash.zornivel-tmp"},
      {u8"/d/.hidden", u8"/d/.hidden.zornivel-tmp"},
      {u8"/d/README", u8"/d/README.zornivel-tmp"},
      {u8"/d/a.b.c", u8"/d/a.b.zornivel-tmp"},
      {u8"/d/name.", u8"/d/name.zornivel-tmp"},
      {u8"/Олександр/Ґ😀.json", u8"/Олександр/Ґ😀.zornivel-tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(atomic_temp_path(c.target), fs::path(c.temp)) << path_text(c.target);
}

TEST_F(Files, AtomicWriteCreatesFoldersAndReplacesTheTarget) {
  fs::path target = root() / "a/b/config.json";
  // An error code converts to true when it holds an error, so ASSERT_FALSE here asks for success.
  ASSERT_FALSE(write_atomic(target, "first"));
  EXPECT_EQ(slurp(target), "first");
  ASSERT_FALSE(write_atomic(target, "second"));
  EXPECT_EQ(slurp(target), "second");
  EXPECT_FALSE(fs::exists(root() / "a/b/config.zornivel-tmp"));
}

TEST_F(Files, FailedRenameKeepsTheOldContentAndTheTemporaryFile) {
  fs::path target = write("d/config.json", "old");
  // A folder in the way of the rename makes it fail after the temporary write.
  fs::remove(target);
  // The folder is given content, so it cannot pass for an empty one that a rename might replace.
  fs::create_directories(target / "inner");
  EXPECT_TRUE(write_atomic(target, "new"));
  EXPECT_EQ(slurp(root() / "d/config.zornivel-tmp"), "new");
  fs::remove_all(target);
  // The temporary file of the failed write still stands at its name. The next write has to replace
  // it rather than stop at it.
  ASSERT_FALSE(write_atomic(target, "newer"));
  EXPECT_EQ(slurp(target), "newer");
  EXPECT_FALSE(fs::exists(root() / "d/config.zornivel-tmp"));
}

TEST_F(Files, FailedFolderCreationWritesNothing) {
  write("blocker", "a file where a folder should be");
  // The parent is a regular file, so the write returns the error of the folder step and never gets
  // to its temporary file.
  EXPECT_TRUE(write_atomic(root() / "blocker/config.json", "x"));
}

#ifdef _WIN32
// A Windows name is UTF-16 units, not always a text: a write to one with an
// unpaired surrogate answers like any other, where it names its lock too.
TEST_F(Files, AtomicWriteTakesANameWithoutATextForm) {
  const fs::path target = root() / std::wstring(L"queue-\xD800.json");
  std::error_code written;
  ASSERT_NO_THROW(written = write_atomic(target, "x"));
  // The system may refuse such a name, so an error is accepted too. Only an exception fails the
  // test.
  if (!written) {
    EXPECT_EQ(slurp(target), "x");
  }
}
#endif

TEST_F(Files, FoldersFollowTheUsersKnownFolders) {
  EXPECT_EQ(app_data_dir(), root() / "home/.config/zornivel");
  EXPECT_EQ(config_path(), root() / "home/.config/zornivel/config.json");
  EXPECT_EQ(game_documents_dir(), root() / "home/Documents/The Witcher 3");
}

TEST_F(Files, ConcurrentSavesOfOneTargetNeverTearIt) {
  const fs::path target = memory_folder() / "data/queue.json";
  // The second writer spells the path another way: the lock is the file's.
  const fs::path same = memory_folder() / "data/../data/./queue.json";
  // The lengths and letters differ so that a mixture shows: 40000 b's written over the start of
  // the longer text would leave 60000 bytes equal to neither.
  const std::string a(60000, 'a'), b(40000, 'b');
  // The time is looked at between rounds, so a slow disk ends the test early with fewer rounds
  // instead of failing it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int round = 0; round < 300 && std::chrono::steady_clock::now() < deadline; ++round) {
    // Each writer counts itself in and spins until both have arrived, so the two writes start as
    // close together as possible. The counter is new in every round.
    std::atomic<int> ready = 0;
    auto save = [&](const fs::path& path, const std::string& bytes) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      return write_atomic(path, bytes);
    };
    // The launch policy matters: a deferred call would not start before get(), and the save on
    // this thread would wait for it forever.
    auto first = std::async(std::launch::async, save, std::cref(target), std::cref(a));
    std::error_code second = save(same, b);
    ASSERT_FALSE(first.get()) << "round " << round;
    ASSERT_FALSE(second) << "round " << round << ": " << second.message();
    const std::string now = slurp(target);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": a torn file of " << now.size() << " bytes";
  }
  EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
}

TEST_F(Files, ALinkPlantedAtTheTemporaryNameIsNeverFollowed) {
  struct Case {
    const char* name;
    bool folder;
    bool dangling;
  } cases[] = {
      {"a link to another file", false, false},
      {"a dangling link", false, true},
      {"a link to a folder", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root() / "d");
    fs::create_directories(root() / "d");
    const fs::path victim = root() / "victim";
    fs::remove_all(victim);
    // For a link to a folder, the content at risk is a file inside it. In the dangling case
    // nothing is written, so the path must still be missing afterwards.
    const fs::path victims_file = c.folder ? victim / "file" : victim;
    if (!c.dangling) write(victims_file, "another program's file");
    if (!testing::make_symbolic_link(victim, root() / "d/config.zornivel-tmp", c.folder)) {
      GTEST_SKIP() << "this system makes no symbolic link here";
    }

    ASSERT_FALSE(write_atomic(root() / "d/config.json", "settings"));
    // Writing through a dangling link would have created its target, so a file appearing there
    // counts as following the link.
    EXPECT_EQ(fs::exists(victims_file), !c.dangling);
    if (!c.dangling) {
      EXPECT_EQ(slurp(victims_file), "another program's file");
    }
    // The entry's own type is asked for because a rename could have moved the planted link itself
    // onto the target, and reading through it would still give the right bytes.
    EXPECT_EQ(platform::entry_type(root() / "d/config.json"), fs::file_type::regular);
    EXPECT_EQ(slurp(root() / "d/config.json"), "settings");
  }
}

#ifndef _WIN32
// The POSIX form's own: the XDG user folders, the rights of the files and
// folders it makes and its folder in the shared temporary folder. (On Windows
// they take the rights of the user's profile.)
TEST_F(Files, DocumentsFollowTheXdgUserFolders) {
  // With the variable unset, the answer has to come from the user-dirs.dirs file written next.
  set_env("XDG_DOCUMENTS_DIR", std::nullopt);
  write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Документи\"\n");
  EXPECT_EQ(game_documents_dir(), root() / "home/Документи/The Witcher 3");
  set_env("XDG_CONFIG_HOME", std::nullopt);
  set_env("HOME", std::nullopt);
  EXPECT_EQ(game_documents_dir(), std::nullopt);
  // Without a home there is no Documents folder to name, but the data folder still gets a path
  // from its fallbacks.
  EXPECT_EQ(app_data_dir().filename(), "zornivel");
}

mode_t mode_of(const fs::path& path) {
  // lstat describes a link itself, not what it points to. The mask 07777 keeps the set-id and
  // sticky bits beside the nine permission bits.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(Files, TheDataFolderAndItsFilesAreThePlayersAloneWhateverTheUmask) {
  // A umask can be read only by setting another, so this call serves to learn the old one.
  const mode_t saved = ::umask(0);
  // 0000 takes no right away, so the modes must be asked for exactly. 0277 takes even the owner's
  // write: a file asked for as 0600 would come out as 0400, and a folder asked for as 0700 as
  // 0500.
  for (mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    ::umask(mask);
    // Removed so that the folders are made anew under this round's mask.
    fs::remove_all(root() / "home/.config");
    ASSERT_FALSE(write_atomic(config_path(), "{}"));
    EXPECT_EQ(mode_of(app_data_dir()), 0700u);
    EXPECT_EQ(mode_of(config_path()), 0600u);

    // As an earlier version left them: open to every local user.
    ::chmod(app_data_dir().c_str(), 0755);
    ::chmod(config_path().c_str(), 0644);
    // The folder now exists, so this write has to tighten it rather than create it. The file gets
    // its mode from the fresh one renamed over it.
    ASSERT_FALSE(write_atomic(config_path(), "{}"));
    ASSERT_FALSE(write_atomic(app_data_dir() / "queue.json", "{}"));
    EXPECT_EQ(mode_of(app_data_dir()), 0700u);
    EXPECT_EQ(mode_of(config_path()), 0600u);
    EXPECT_EQ(mode_of(app_data_dir() / "queue.json"), 0600u);
  }
  ::umask(saved);
}

TEST_F(Files, WithoutAConfigHomeTheDataFolderIsAPrivateFolderOfTheUser) {
  set_env("HOME", std::nullopt);
  set_env("XDG_CONFIG_HOME", std::nullopt);
  const fs::path tmp = root() / "tmp";
  fs::create_directories(tmp);
  ::chmod(tmp.c_str(), 01777);
  set_env("TMPDIR", tmp.string());
  const std::string own = "zornivel-" + std::to_string(::getuid());

  // A link planted where the data folder used to be.
  const fs::path victim = write("victim", "another program's file");
  fs::create_directories(tmp / "zornivel");
  fs::create_symlink(victim, tmp / "zornivel/config.zornivel-tmp");
  // Names another user could have taken first: open to all, a link, another owner's.
  std::vector<fs::path> taken = {tmp / own, tmp / (own + "-1")};
  fs::create_directories(taken[0]);
  ::chmod(taken[0].c_str(), 0777);
  fs::create_directories(root() / "elsewhere");
  ::chmod((root() / "elsewhere").c_str(), 0700);
  fs::create_directory_symlink(root() / "elsewhere", taken[1]);
  // Only root may give a folder to another owner, so this third name is taken only when the test
  // runs as root.
  if (::geteuid() == 0) {
    taken.push_back(tmp / (own + "-2"));
    fs::create_directories(taken[2]);
    ::chmod(taken[2].c_str(), 0700);
    ASSERT_EQ(::chown(taken[2].c_str(), 65534, 65534), 0);
  }
  // The first candidate has no number and the next ones count from 1, so two taken names lead to
  // the suffix `-2`, and three to `-3`.
  const fs::path expected = tmp / (own + "-" + std::to_string(taken.size()));

  EXPECT_EQ(app_data_dir(), expected / "zornivel");
  ASSERT_FALSE(write_atomic(config_path(), "settings"));
  EXPECT_EQ(slurp(expected / "zornivel/config.json"), "settings");
  EXPECT_EQ(mode_of(expected), 0700u);
  EXPECT_EQ(slurp(victim), "another program's file");
  EXPECT_TRUE(fs::is_empty(root() / "elsewhere"));
  // The expected folder exists by now, and it has to be recognised as the user's own instead of
  // being passed over as taken.
  EXPECT_EQ(app_data_dir(), expected / "zornivel") << "the same folder on every call";
}
#endif

TEST_F(Files, FreeSpaceCountsWholeClusters) {
  VolumeSpace space;
  ASSERT_FALSE(free_space(root(), space));
  // Asserted first because the remainders below divide by it.
  ASSERT_GT(space.cluster_bytes, 0u);
  EXPECT_EQ(space.available_bytes, space.free_bytes);
  EXPECT_EQ(space.total_bytes % space.cluster_bytes, 0u);
  EXPECT_EQ(space.free_bytes % space.cluster_bytes, 0u);
  EXPECT_TRUE(free_space(root() / "missing", space));
}

TEST_F(Files, DirectoryWalkReportsLinksWithoutFollowingThem) {
  const std::optional<fs::path> linked = testing::make_linked_tree(root());
  ASSERT_TRUE(linked) << "no link could be made here";
  DirListing listing(*linked / "tree");
  // A map, because a directory gives its entries in no set order.
  std::map<std::string, fs::file_type> seen;
  while (auto entry = next_dir_entry(listing)) seen[entry->name] = entry->type;
  EXPECT_EQ(seen, (std::map<std::string, fs::file_type>{{"plain.txt", fs::file_type::regular},
                                                        {"link", fs::file_type::symlink},
                                                        {"sub", fs::file_type::directory}}));
  // The loop has already met the end once, so this asks a finished listing again.
  EXPECT_EQ(next_dir_entry(listing), std::nullopt);

  fs::create_directories(root() / "empty");
  DirListing empty(root() / "empty");
  EXPECT_EQ(next_dir_entry(empty), std::nullopt);
  EXPECT_EQ(next_dir_entry(empty), std::nullopt);
  // The constructor reports no error: a folder that cannot be opened gives a listing that has
  // already ended.
  DirListing missing(root() / "missing");
  EXPECT_EQ(next_dir_entry(missing), std::nullopt);
}

TEST_F(Files, RenameNeverReplacesAnExistingTarget) {
  fs::create_directories(root() / "from");
  fs::create_directories(root() / "to");
  // Both folders are empty, the very case in which a plain POSIX rename would succeed and replace
  // the target.
  EXPECT_EQ(platform::rename_no_replace(root() / "from", root() / "to"), std::errc::file_exists);
  EXPECT_TRUE(fs::exists(root() / "from"));
  EXPECT_FALSE(platform::rename_no_replace(root() / "from", root() / "fresh"));
  EXPECT_TRUE(fs::exists(root() / "fresh"));
}

TEST_F(Files, LinkOrCopyGivesTheSameBytes) {
  fs::path source = write("source", "bytes");
  ASSERT_FALSE(platform::link_or_copy(source, root() / "linked"));
  EXPECT_EQ(slurp(root() / "linked"), "bytes");
  // Two names for one file show that a hard link was made here and not a copy, which would leave
  // the count at 1.
  EXPECT_EQ(link_count(source), 2u);
}

}  // namespace
}  // namespace zv
