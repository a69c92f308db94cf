// The headless host as its own process, the way scripts and browsers drive
// it: built for the system the tests run on (under Wine for Windows), it
// starts, opens its bridge and fetches a release from a loopback server.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "shell/files.h"
#include "shell/settings.h"
#include "support/host_process.h"
#include "support/release_server.h"
#include "support/temp_home.h"

namespace zv::testing {
namespace {

using namespace std::chrono_literals;

class HeadlessHostProcess : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
#ifdef _WIN32
    // A child's known folders cannot be moved as HOME moves them on Linux:
    // the host keeps its settings in the user's own folder, and a player's
    // real settings are never touched.
    use_system_known_folders();
    if (entry_exists(app_data_dir())) GTEST_SKIP() << "the launcher's data folder of this user exists";
    made_data_folder_ = true;
#endif
  }
  void TearDown() override {
    if (made_data_folder_) (void)platform::remove_tree(app_data_dir());
    TempHome::TearDown();
  }

  bool made_data_folder_ = false;
};

TEST_F(HeadlessHostProcess, AnswersFetchManifestFromALoopbackServer) {
  ReleaseServer release;
  set_env("ZORNIVEL_BETA_MANIFEST",
          release.put("/launcher/beta/manifest.json",
                      R"({"version":"1.2","date":"2026-12-01","channel":"beta","build":"20261201-1200",)"
                      R"("changes":["Нові репліки"],"components":[{"id":"voice","dir":"modZornivel","version":"1.2",)"
                      R"("size":3,"files":[{"path":"a.txt","size":3,"sha256":)"
                      R"("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",)"
                      R"("url":"http://127.0.0.1:9/a"}]}]})"));
  PersistedSettings settings = default_settings();
  settings.autostart = false;
  ASSERT_FALSE(write_atomic(config_path(), settings_to_text(settings)));

  HostProcess host;
  ASSERT_TRUE(host.start(60s)) << "the host did not open its bridge";
  const auto [ok, answer] = host.invoke("fetch_manifest");
  EXPECT_TRUE(ok) << answer;
  EXPECT_NE(answer.find(R"("version":"1.2")"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("Нові репліки")"), std::string::npos) << answer;
  EXPECT_EQ(release.requests("/launcher/beta/manifest.json"), 1);
  host.end();
}

}  // namespace
}  // namespace zv::testing
