#include "install/verify.h"

#include <chrono>

#include "base/os_error.h"
#include "base/sha256.h"
#include "install/stamp.h"
#include "platform/file.h"
#include "release/catalogue.h"
#include "release/relative_path.h"
#include "shell/app.h"
#include "shell/app_state.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBytes = 1 << 20;
constexpr std::chrono::milliseconds kEmitEvery{200};

// The file a stamp path names inside the copy, or nothing for a path that
// could leave it.
std::optional<fs::path> file_in_copy(const fs::path& copy, const std::string& path) {
  if (!is_safe_relative_path(path)) return std::nullopt;
  return join_relative(copy, path);
}

class CopyVerification {
 public:
  CopyVerification(const Stamp& stamp, std::string name, const ProgressSink& emit)
      : stamp_(stamp), name_(std::move(name)), emit_(emit) {}

  Result<CopyCheck> run(const fs::path& copy) {
    for (const auto& [path, digest] : stamp_.files) {
      platform::FileInfo info;
      if (auto file = file_in_copy(copy, path); file && !platform::file_info(*file, info)) total_ += info.size;
    }
    last_emit_ = Clock::now();
    CopyCheck check;
    for (const auto& [path, digest] : stamp_.files) {
      std::optional<fs::path> file = file_in_copy(copy, path);
      platform::FileInfo info;
      if (!file || platform::file_info(*file, info) || info.type != fs::file_type::regular) {
        check.missing.push_back(path);
        continue;
      }
      Result<std::string> hashed = hash(*file, path);
      if (!hashed) return fail("Не вдалося прочитати " + path + ": " + hashed.error());
      ++check.checked;
      if (!same_digest(*hashed, digest)) check.bad.push_back(path);
    }
    send(new_install_progress(stamp_.component, name_, "", total_, total_, phase::kVerified));
    return check;
  }

 private:
  Result<std::string> hash(const fs::path& file, const std::string& path) {
    platform::File in;
    if (auto ec = in.open_read(file)) return fail(os_error_text(ec));
    Sha256 digest;
    std::vector<char> buffer(kReadBytes);
    for (;;) {
      std::size_t got = 0;
      if (auto ec = in.read_some(buffer.data(), buffer.size(), got)) return fail(os_error_text(ec));
      if (got == 0) break;
      digest.update(buffer.data(), got);
      done_ += got;
      if (Clock::now() - last_emit_ > kEmitEvery) {
        send(new_install_progress(stamp_.component, name_, path, done_, total_, phase::kVerify));
        last_emit_ = Clock::now();
      }
    }
    return digest.hex();
  }

  void send(const InstallProgress& progress) {
    if (emit_) emit_(progress);
  }

  const Stamp& stamp_;
  const std::string name_;
  const ProgressSink& emit_;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  Clock::time_point last_emit_;
};

}  // namespace

json::Document verify_result_to_json(const VerifyResult& result) {
  json::Document doc = json::Document::object();
  doc["ok"] = result.ok;
  doc["checked"] = result.checked;
  doc["bad"] = result.bad;
  doc["missing"] = result.missing;
  return doc;
}

Result<CopyCheck> verify_copy(const fs::path& game, std::string_view dir, const std::string& name,
                              const ProgressSink& emit) {
  std::optional<Stamp> stamp = read_mod_stamp(game, dir);
  if (!stamp) return fail("Мод не встановлено лаунчером, перевіряти нема з чим");
  return CopyVerification(*stamp, name, emit).run(mod_folder(game, dir));
}

Result<VerifyResult> verify_installed_files(const std::vector<std::pair<std::string, std::string>>& copies,
                                            const fs::path& game, const ProgressSink& emit) {
  VerifyResult result;
  for (const auto& [dir, name] : copies) {
    Result<CopyCheck> check = verify_copy(game, dir, name, emit);
    if (!check) return fail(check.error());
    for (const std::string& path : check->bad) result.bad.push_back(name + ": " + path);
    for (const std::string& path : check->missing) result.missing.push_back(name + ": " + path);
    result.checked += check->checked;
  }
  result.ok = result.bad.empty() && result.missing.empty();
  return result;
}

Result<VerifyResult> verify_mod(const App& app, AppState& state) {
  Result<fs::path> game = check_game_dir(settings_snapshot(state));
  if (!game) return fail(game.error());
  std::vector<std::pair<std::string, std::string>> copies;
  for (const Component& component : component_list(state)) {
    if (read_mod_stamp(*game, component.dir)) copies.emplace_back(component.dir, component.name);
  }
  if (copies.empty()) return fail("Лаунчер ще нічого не встановив, перевіряти нема з чим");
  return verify_installed_files(copies, *game, page_progress_sink(app));
}

}  // namespace zv
