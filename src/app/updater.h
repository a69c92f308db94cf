// The self-updater: asks the feed for a newer launcher, downloads its package
// with progress, verifies it against the built-in minisign key before anything
// is written, and replaces the program file in one rename.
//
// The feed is JSON: {"version", "notes", "pub_date", "platforms": {<this
// system's kUpdatePlatform>: {"url", "signature"}}}, the signature being the
// Base64 of the package's minisign signature file. The signature's trusted
// comment names the version ("version:0.3.3"), so a package cannot be offered
// under another version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_config.h"
#include "app/minisign.h"
#include "base/result.h"
#include "shell/http_client.h"

namespace zv {

// The feed's name of this system's packages.
#ifdef _WIN32
inline constexpr std::string_view kUpdatePlatform = "windows-x86_64";
#else
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#endif

struct UpdateOffer {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string raw_json;  // the feed as received
  std::string url;
  std::string signature;  // the signature file's text
};

// A package whose signature verified; only these can be installed.
class VerifiedPackage {
 public:
  const std::string& bytes() const { return bytes_; }
  const std::string& version() const { return version_; }

 private:
  friend class Updater;
  VerifiedPackage(std::string bytes, std::string version) : bytes_(std::move(bytes)), version_(std::move(version)) {}
  std::string bytes_;
  std::string version_;
};

// -1, 0 or 1 as `a` is older, equal or newer than `b` (semantic versions,
// an optional leading "v"); nothing when either is not a version.
std::optional<int> compare_semver(std::string_view a, std::string_view b);

// The offer in a feed, or nothing when its version is not newer than `current`.
Result<std::optional<UpdateOffer>> read_update_feed(std::string_view feed, std::string_view current);

struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
  std::function<void()> finished;
};

// The answer of an installation asked for while another runs.
inline constexpr std::string_view kUpdateBusy = "the launcher is already being updated";

class Updater {
 public:
  Updater(std::shared_ptr<const HttpClient> http, UpdaterConfig config, std::string current_version,
          std::filesystem::path program_file);

  Result<std::optional<UpdateOffer>> check() const;
  // Downloads the package and verifies it against the configured key and the
  // offer's version. Nothing is written.
  Result<VerifiedPackage> download(const UpdateOffer& offer, const DownloadProgress& progress) const;
  // Replaces the program file: the new bytes fully written and flushed beside
  // it, then one rename. One installation at a time: while one runs, another
  // answers kUpdateBusy.
  Status install(const VerifiedPackage& package) const;
  // download() and install() as one step, which holds the one installation
  // from the download's start (a second request answers kUpdateBusy).
  Status download_and_install(const UpdateOffer& offer, const DownloadProgress& progress) const;

  // Verification alone, for the signature checks.
  Result<VerifiedPackage> verify(std::string bytes, const UpdateOffer& offer) const;

 private:
  Status replace_program(const VerifiedPackage& package) const;

  std::shared_ptr<const HttpClient> http_;
  UpdaterConfig config_;
  std::string current_version_;
  std::filesystem::path program_file_;
  mutable std::mutex installing_;
};

}  // namespace zv
