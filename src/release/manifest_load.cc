/*
 * Loads the chosen channel's manifest into the shared state and writes release data as JSON for
 * the page. A load takes a ticket, asks the server with the tag kept for the same address and
 * channel, and reuses the kept manifest when nothing has changed. The held manifest, its tag and
 * its ticket change together under one lock. That lock is not held during the network call, so
 * loads may overlap and the tickets decide between them.
 */
#include "release/manifest_load.h"

#include "release/catalogue.h"
#include "release/manifest_fetch.h"
#include "shell/app_state.h"

namespace zv {
namespace {

json::Document part_to_json(const Part& part) {
  return {{"url", part.url}, {"size", part.size}, {"sha256", part.sha256}};
}

json::Document patch_to_json(const Patch& patch) {
  return {{"from_sha256", patch.from_sha256}, {"url", patch.url}, {"size", patch.size}, {"sha256", patch.sha256}};
}

json::Document recipe_to_json(const Assemble& recipe) {
  // The return type is written out because a lambda cannot deduce one from a braced list.
  json::Document sources = json::array_of(recipe.sources, [](const Source& source) -> json::Document {
    return {{"path", source.path}, {"size", source.size}};
  });
  return {{"url", recipe.url}, {"size", recipe.size}, {"sha256", recipe.sha256}, {"sources", sources}};
}

template <class Item, class Write>
json::Document optional_array_of(const std::optional<std::vector<Item>>& items, Write write) {
  // Keeps an absent list apart from an empty one: the first becomes null, the second an empty
  // array.
  return items ? json::array_of(*items, write) : json::Document(nullptr);
}

json::Document file_to_json(const FileEntry& file) {
  json::Document doc = json::Document::object();
  doc["path"] = file.path;
  doc["size"] = file.size;
  doc["sha256"] = file.sha256;
  doc["url"] = json::or_null(file.url);
  doc["parts"] = optional_array_of(file.parts, part_to_json);
  doc["patches"] = optional_array_of(file.patches, patch_to_json);
  doc["from_game"] = json::or_null(file.from_game);
  doc["assemble"] = json::array_of(file.assemble, recipe_to_json);
  // The key has no underscore; the member needs one because `requires` is a C++ keyword.
  doc["requires"] = file.requires_;
  doc["unless"] = file.unless;
  doc["link"] = json::or_null(file.link);
  return doc;
}

// The release as the page shows it: its headline, changes and flags. The
// files stay out: the page shows none of them, and a large release's files
// written out would cost many times the manifest itself.
json::Document manifest_to_json(const Manifest& m) {
  json::Document doc = json::Document::object();
  doc["version"] = m.version;
  doc["date"] = json::or_null(m.date);
  doc["min_game"] = json::or_null(m.min_game);
  doc["min_launcher"] = json::or_null(m.min_launcher);
  doc["changes"] = m.changes;
  doc["channel"] = json::or_null(m.channel);
  doc["build"] = json::or_null(m.build);
  doc["force"] = m.force;
  return doc;
}

// Holds the manifest unless a load started later has already been held.
void hold_manifest(AppState& state, AppState::TaggedManifest tagged, std::uint64_t ticket) {
  auto held = state.manifest.lock();
  // If load 2 finishes first, load 1 finds 1 < 2 and leaves the state alone, though its own caller
  // still gets the manifest it fetched.
  if (ticket < state.manifest_held_load) return;
  state.manifest_held_load = ticket;
  *held = tagged.manifest;
  // Without a tag the old record is dropped too, so the next load asks for the whole manifest.
  state.tagged_manifest = tagged.etag.empty() ? AppState::TaggedManifest{} : std::move(tagged);
}

// The manifest last tagged for this address and channel, and its tag.
AppState::TaggedManifest tagged_for(AppState& state, const std::string& url, bool beta) {
  auto held = state.manifest.lock();
  const AppState::TaggedManifest& tagged = state.tagged_manifest;
  // The channel must match as well as the address, since a manifest checked for the release
  // channel has not passed the beta's test.
  return tagged.url == url && tagged.beta == beta ? tagged : AppState::TaggedManifest{};
}

}  // namespace

Result<HeldManifest> load_manifest(AppState& state) {
  const std::uint64_t ticket = ++state.manifest_loads;
  const PersistedSettings settings = settings_snapshot(state);
  const bool beta = settings.channel == "beta";
  const std::string url = beta ? beta_manifest_url() : settings.manifest_url;
  // A copy, so the manifest behind the tag stays alive even if another load replaces the record
  // meanwhile.
  const AppState::TaggedManifest known = tagged_for(state, url, beta);
  Result<FetchedManifest> fetched = fetch_release_manifest(*state.http, url, beta, known.etag);
  if (!fetched) return fail(fetched.error());
  // No manifest means a 304, which passes only when a tag was sent, and that tag came from
  // `known`.
  HeldManifest manifest =
      fetched->manifest ? std::make_shared<const Manifest>(std::move(*fetched->manifest)) : known.manifest;
  hold_manifest(state, {url, beta, fetched->etag, manifest}, ticket);
  return manifest;
}

bool launcher_too_old(const Manifest& manifest) {
  // A manifest that names no minimum suits every launcher, and a version equal to the minimum is
  // not too old.
  return manifest.min_launcher &&
         compare_versions(launcher_version(), *manifest.min_launcher) == std::strong_ordering::less;
}

json::Document serialize_file_entries(const std::vector<FileEntry>& files) {
  return json::array_of(files, file_to_json);
}

// The view must hold a manifest, as it is dereferenced untested.
json::Document serialize_manifest_view(const ManifestView& view) {
  json::Document doc = json::Document::object();
  doc["manifest"] = manifest_to_json(*view.manifest);
  doc["launcher_too_old"] = view.launcher_too_old;
  serialize_components_field(doc, view.components);
  return doc;
}

}  // namespace zv
