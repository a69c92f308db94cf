// Fetching the release manifest of one channel and checking it in a fixed
// order; the first failing check answers with its message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "release/manifest.h"
#include "shell/http_client.h"

namespace zv {

inline constexpr std::string_view kBuiltinBetaManifestUrl = "https://zornivel.org.ua/launcher/beta/manifest.json";

// The most of a manifest's body taken into memory: a real one, thousands of
// files with their parts and recipes, is a few megabytes.
inline constexpr std::size_t kMaxManifestBytes = 64 << 20;

// ZORNIVEL_BETA_MANIFEST exactly as set when it holds more than white space,
// else the built-in beta address. Read anew on every call.
std::string beta_manifest_url();

// The checks after reading, in order: the manifest's build, its own files,
// each component (rule, build, files) with its missing build, name and size
// filled in, that a manifest without a channel offers some file, and for the
// beta channel that the manifest says "beta".
Result<Manifest> check_release_manifest(Manifest manifest, bool beta);

// GETs the manifest at `url` through the shared client, reads and checks it.
// Blocks until the exchange ends: callers run it on the pool for blocking work.
Result<Manifest> fetch_release_manifest(const HttpClient& http, std::string_view url, bool beta);

// What a fetch that may find the manifest unchanged brings: the manifest,
// read and checked, or none when the server answered that the one tagged as
// asked is unchanged (304); and the entity tag the server gave, if any.
struct FetchedManifest {
  std::optional<Manifest> manifest;
  std::string etag;
};
// The same GET, asking the server (If-None-Match) whether the manifest it
// tagged `known_etag` has changed; an empty tag asks nothing.
Result<FetchedManifest> fetch_release_manifest(const HttpClient& http, std::string_view url, bool beta,
                                               const std::string& known_etag);

}  // namespace zv
