/*
 * Turns one HTTP exchange into a checked release manifest or a single message. The body is
 * streamed into memory by two callbacks that leave the status, the tag and the too-long mark in
 * locals, and these are judged once the stream has ended. Only then is the text read and passed
 * through the checks, which also fill in what components left out, so a manifest taken straight
 * from the reader is not yet complete.
 */
#include "release/manifest_fetch.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "json/reader.h"
#include "release/catalogue.h"
#include "shell/env_address.h"

namespace zv {
namespace {

// For a manifest without a channel: its components', or the legacy form's own.
bool offers_some_file(const Manifest& manifest) {
  if (manifest.components.empty()) return !manifest.files.empty();
  return std::any_of(manifest.components.begin(), manifest.components.end(),
                     [](const Component& component) { return !component.files.empty(); });
}

Status check_component(Component& component, const std::optional<std::string>& manifest_build) {
  if (Status valid = validate_component(component); !valid) return valid;
  if (Status valid = validate_build(component.build); !valid) return valid;
  if (Status valid = validate_file_entries(component.files); !valid) return valid;
  // Filled in only after the component's own tests. The manifest's build was validated before any
  // component, so the inherited one needs no second test.
  if (!component.build) component.build = manifest_build;
  if (component.name.empty()) component.name = catalogue_name(component.id);
  // Files of 5 and 7 bytes give 12; a component without files stays at 0.
  if (component.size == 0) component.size = total_size(component.files);
  return {};
}

}  // namespace

std::string beta_manifest_url() { return address_from_env("ZORNIVEL_BETA_MANIFEST", kBuiltinBetaManifestUrl); }

Result<Manifest> check_release_manifest(Manifest manifest, bool beta) {
  if (Status valid = validate_build(manifest.build); !valid) return fail(valid.error());
  if (Status valid = validate_file_entries(manifest.files); !valid) return fail(valid.error());
  for (Component& component : manifest.components) {
    if (Status valid = check_component(component, manifest.build); !valid) return fail(valid.error());
  }
  if (!manifest.channel && !offers_some_file(manifest)) return fail("У маніфесті нема файлів");
  // An absent channel compares unequal to "beta", so a manifest without one is refused here too.
  if (beta && manifest.channel != "beta") return fail("Маніфест бети пошкоджений");
  return manifest;
}

Result<Manifest> fetch_release_manifest(const HttpClient& http, std::string_view url, bool beta) {
  Result<FetchedManifest> fetched = fetch_release_manifest(http, url, beta, "");
  if (!fetched) return fail(fetched.error());
  // Set on every success: with an empty tag a 304 does not pass as a status, so no answer comes
  // back without a manifest.
  return std::move(*fetched->manifest);
}

Result<FetchedManifest> fetch_release_manifest(const HttpClient& http, std::string_view url, bool beta,
                                               const std::string& known_etag) {
  // Streaming shows the status before the body has arrived, so a failing
  // status is answered as such even when its body is cut short.
  std::optional<int> status;
  std::string body, etag;
  bool too_long = false;
  const bool asked = !known_etag.empty();
  // A 304 makes sense only as the reply to a tag; unasked, it is an ordinary failing status.
  auto unchanged = [&](int code) { return asked && code == 304; };
  auto status_passes = [&](int code) { return (code >= 200 && code <= 299) || unchanged(code); };
  HttpStreamHandler handler{
      [&](const HttpResponse& head) {
        status = head.status;
        etag = head.header("etag").value_or("");
        if (!status_passes(head.status)) return false;
        // Room for the whole body at once: a large manifest, grown as it
        // arrives, would be copied again and again.
        if (auto length = head.content_length()) body.reserve(std::min<std::uint64_t>(*length, kMaxManifestBytes));
        return true;
      },
      [&](std::string_view bytes) {
        // The body never grows past the bound, so the subtraction cannot wrap. A body of exactly
        // the bound still fits; the first byte beyond it sets the mark and returns false.
        if (bytes.size() > kMaxManifestBytes - body.size()) return !(too_long = true);
        body.append(bytes);
        return true;
      },
  };
  HttpRequest request;
  request.url = std::string(url);
  if (asked) request.headers.emplace_back("If-None-Match", known_etag);
  Result<HttpResponse> answer = http.stream(request, handler);
  // With no status the exchange failed before any head arrived. A failure after the head is
  // reported further down, once the status has been judged.
  if (!answer && !status) return fail("Немає зв'язку з сервером релізів: " + answer.error());
  int code = status ? *status : answer->status;
  if (beta && (code == 403 || code == 404)) return fail("Бета зараз недоступна");
  if (!status_passes(code)) return fail("Сервер релізів відповів " + status_text(code));
  if (!answer) return fail(answer.error());
  // No manifest is that long: the answer is not one.
  if (too_long) return fail("Маніфест релізу пошкоджений: " + answer_too_long(url, kMaxManifestBytes));
  // A 304 may come without a tag; the known one is kept so that the next fetch can ask again.
  if (unchanged(code)) return FetchedManifest{std::nullopt, etag.empty() ? known_etag : etag};

  Result<Manifest> manifest = read_manifest(body);
  if (!manifest) return fail("Маніфест релізу пошкоджений: " + manifest.error());
  Result<Manifest> checked = check_release_manifest(std::move(*manifest), beta);
  if (!checked) return fail(checked.error());
  return FetchedManifest{std::move(*checked), etag};
}

}  // namespace zv
