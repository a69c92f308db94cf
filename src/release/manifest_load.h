// The release the launcher works on: loading the manifest of the chosen
// channel into the shared state, and the view of it the page is answered.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/writer.h"
#include "release/catalogue.h"
#include "release/component_state.h"
#include "release/manifest.h"

namespace zv {

struct AppState;

// The manifest as the shared state holds it: one read-only copy.
using HeldManifest = std::shared_ptr<const Manifest>;

// Fetches the manifest of the settings' channel and holds it. Of two loads
// that overlap, the one started later is held. Blocks on the network.
Result<HeldManifest> load_manifest(AppState& state);
// Whether the manifest asks for a newer launcher than this one.
bool launcher_too_old(const Manifest& manifest);

struct ManifestView {
  HeldManifest manifest;
  bool launcher_too_old = false;
  std::vector<ComponentState> components;
};

// File entries as the manifest document writes them.
json::Document serialize_file_entries(const std::vector<FileEntry>& files);
// The view with what the page shows of the manifest: every field but the
// file lists (`files` and `components`).
json::Document serialize_manifest_view(const ManifestView& view);

}  // namespace zv
