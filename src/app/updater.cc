/*
 * Decides whether a feed offers a newer version, fetches the package into memory and swaps the
 * program file. check() passes a feed's text to read_update_feed, which makes an UpdateOffer;
 * download() streams the offer's url and hands the bytes to verify(), whose VerifiedPackage is
 * what install() takes. The version is compared with current_version_ both when the feed is read
 * and again in verify(). installing_ is the one member that changes after construction; it guards
 * installations, not check() or a plain download().
 */
#include "app/updater.h"

#include <charconv>
#include <map>
#include <tuple>
#include <vector>

#include "base/path_text.h"
#include "json/record.h"
#include "shell/files.h"

namespace zv {
namespace {

// A downloaded package larger than this is refused, so a broken feed cannot
// exhaust the memory.
constexpr std::size_t kMaxPackageBytes = 512u * 1024 * 1024;

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // empty for a release
};

// The whole text must be digits, without a spare leading zero, and fit 64 bits: "0" and "10" pass,
// while "", "01", "1a" and "-1" give nothing. compare_pre takes nothing to mean a word.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || (s.size() > 1 && s[0] == '0')) {
    return std::nullopt;
  }
  return value;
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Cut before the search for a dash, so "1.2.3+a-b" is the release 1.2.3 and not a pre-release.
  text = text.substr(0, text.find('+'));  // build metadata does not order
  Version v;
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    // "1.2.3-" is refused, since an empty pre would make it pass for a release.
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    std::optional<std::uint64_t> n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

// Pre-release identifiers compare field by field, numbers below words.
int compare_pre(std::string_view a, std::string_view b) {
  // An empty text stands for a release, which ranks above its pre-releases: "" against "rc.1"
  // gives 1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  while (true) {
    std::string_view fa = a.substr(0, a.find('.')), fb = b.substr(0, b.find('.'));
    std::optional<std::uint64_t> na = number(fa), nb = number(fb);
    int c = 0;
    if (na && nb) {
      // For "rc.2" and "rc.10" the first fields tie, then 2 < 10 gives -1; compared as text, "10"
      // would come first.
      c = *na < *nb ? -1 : *na > *nb;
    } else if (na || nb) {
      c = na ? -1 : 1;
    } else {
      c = fa < fb ? -1 : fa > fb;
    }
    if (c != 0) return c;
    bool more_a = fa.size() < a.size(), more_b = fb.size() < b.size();
    // The fields so far are equal, so the text with more of them is the newer: "rc.1" ranks above
    // "rc".
    if (!more_a || !more_b) return more_a == more_b ? 0 : (more_a ? 1 : -1);
    // Both texts go on here, so the extra 1 removes a dot that is known to be there.
    a.remove_prefix(fa.size() + 1);
    b.remove_prefix(fb.size() + 1);
  }
}

struct FeedPlatform {
  std::string url;
  std::string signature;
};

struct Feed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, FeedPlatform> platforms;
};

FeedPlatform read_platform(json::Reader& r) {
  static constexpr json::RecordSpec<FeedPlatform, 2> spec{
      "struct Platform",
      "struct Platform with 2 elements",
      {{
          {"url", true, [](json::Reader& in, FeedPlatform& p) { p.url = in.read_string(); }},
          {"signature", true, [](json::Reader& in, FeedPlatform& p) { p.signature = in.read_string(); }},
      }}};
  return json::read_record<FeedPlatform>(r, spec);
}

Feed read_feed(json::Reader& r) {
  static constexpr json::RecordSpec<Feed, 4> spec{
      "struct Feed",
      "struct Feed with 4 elements",
      {{
          {"version", true, [](json::Reader& in, Feed& f) { f.version = in.read_string(); }},
          {"notes", false, [](json::Reader& in, Feed& f) { f.notes = json::read_optional_string(in); }},
          {"pub_date", false, [](json::Reader& in, Feed& f) { f.pub_date = json::read_optional_string(in); }},
          {"platforms", true,
           [](json::Reader& in, Feed& f) { f.platforms = json::read_map<FeedPlatform>(in, read_platform); }},
      }}};
  return json::read_record<Feed>(r, spec);
}

// The version must stand as a whole word between blanks or the ends of the text, so
// "version:0.3.3" is not found in "version:0.3.30". A partial hit does not end the search, as a
// whole one may follow.
bool names_version(std::string_view trusted_comment, std::string_view version) {
  std::string token = "version:" + std::string(version);
  std::size_t at = 0;
  while ((at = trusted_comment.find(token, at)) != std::string_view::npos) {
    std::size_t end = at + token.size();
    bool starts = at == 0 || trusted_comment[at - 1] == ' ' || trusted_comment[at - 1] == '\t';
    bool ends = end == trusted_comment.size() || trusted_comment[end] == ' ' || trusted_comment[end] == '\t';
    if (starts && ends) return true;
    at = end;
  }
  return false;
}

}  // namespace

std::optional<int> compare_semver(std::string_view a, std::string_view b) {
  std::optional<Version> va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  // std::tie compares the numbers from left to right, so 1.10.0 is newer than 1.9.9; the
  // pre-release text matters only when all three are equal.
  auto triple = [](const Version& v) { return std::tie(v.major, v.minor, v.patch); };
  if (triple(*va) != triple(*vb)) return triple(*va) < triple(*vb) ? -1 : 1;
  return compare_pre(va->pre, vb->pre);
}

Result<std::optional<UpdateOffer>> read_update_feed(std::string_view text, std::string_view current) {
  Feed feed;
  try {
    feed = json::read_document<Feed>(text, read_feed);
  } catch (const json::Error& e) {
    // Parse exceptions end here; callers see them as a failed Result.
    return fail(std::string("the update feed is not valid: ") + e.what());
  }
  std::optional<int> order = compare_semver(feed.version, current);
  if (!order) return fail("the update feed's version is not a version: " + feed.version);
  // Comes before the platform lookup, so a launcher that is up to date gets no error from a feed
  // without a package for its system.
  if (*order <= 0) return std::optional<UpdateOffer>();
  auto platform = feed.platforms.find(std::string(kUpdatePlatform));
  if (platform == feed.platforms.end()) {
    return fail("the update feed has no package for " + std::string(kUpdatePlatform));
  }
  std::optional<std::string> signature = base64_decode(platform->second.signature);
  if (!signature) return fail("the update feed's signature is not Base64");
  // names_version compares text, so the "v" goes: a feed version "v0.3.3" has to match
  // "version:0.3.3" in the trusted comment.
  std::string version = feed.version.starts_with('v') ? feed.version.substr(1) : feed.version;
  return std::optional<UpdateOffer>(UpdateOffer{std::string(current), version, feed.pub_date, feed.notes,
                                                std::string(text), platform->second.url, std::move(*signature)});
}

Updater::Updater(std::shared_ptr<const HttpClient> http, UpdaterConfig config, std::string current_version,
                 std::filesystem::path program_file)
    : http_(std::move(http)),
      config_(std::move(config)),
      current_version_(std::move(current_version)),
      program_file_(std::move(program_file)) {}

// Tries the endpoints in order. A failed request or an unsuccessful status moves on to the next,
// and the last such error is reported if none is left. A 204 or a successful answer ends the
// search, even when its feed then proves invalid.
Result<std::optional<UpdateOffer>> Updater::check() const {
  std::string last_error = "the updater has no feed";
  for (const std::string& endpoint : config_.endpoints) {
    Result<HttpResponse> response = http_->send({"GET", endpoint, {{"Accept", "application/json"}}, std::nullopt});
    if (!response) {
      last_error = response.error();
      continue;
    }
    if (response->status == 204) return std::optional<UpdateOffer>();
    if (!response->success()) {
      last_error = "the update feed answered " + status_text(response->status);
      continue;
    }
    return read_update_feed(response->body, current_version_);
  }
  return fail(last_error);
}

// Collects the whole package in memory because verify() needs all of it. progress.finished runs
// only after the verification has succeeded, so a refused package never reports completion.
Result<VerifiedPackage> Updater::download(const UpdateOffer& offer, const DownloadProgress& progress) const {
  std::string bytes;
  bool too_large = false;
  HttpStreamHandler handler{[&](const HttpResponse& head) {
                              if (!head.success()) return false;
                              const std::optional<std::uint64_t> length = head.content_length();
                              // The assignment yields true, so the negation records the reason and
                              // returns false in one step. The flag lets the code after the stream
                              // tell a size refusal from a bad status.
                              if (length && *length > kMaxPackageBytes) return !(too_large = true);
                              if (progress.started) progress.started(length);
                              return true;
                            },
                            [&](std::string_view chunk) {
                              // Counted here as well, because the announced length may be absent
                              // or wrong. The test precedes the append, so the buffer stays within
                              // the limit; exactly 536,870,912 bytes still pass.
                              if (bytes.size() + chunk.size() > kMaxPackageBytes) return !(too_large = true);
                              bytes.append(chunk);
                              if (progress.chunk) progress.chunk(chunk.size());
                              return true;
                            }};
  Result<HttpResponse> head = http_->stream({"GET", offer.url, {}, std::nullopt}, handler);
  if (!head) return fail(head.error());
  if (too_large) return fail("the update package is too large");
  if (!head->success()) return fail("the update package answered " + status_text(head->status));
  Result<VerifiedPackage> package = verify(std::move(bytes), offer);
  if (package && progress.finished) progress.finished();
  return package;
}

// The checks build on each other: the configured key is decoded and read, the signature is checked
// with it, and only then is the trusted comment consulted, since its text means nothing before the
// signature holds.
Result<VerifiedPackage> Updater::verify(std::string bytes, const UpdateOffer& offer) const {
  std::optional<std::string> key_file = base64_decode(config_.pubkey);
  if (!key_file) return fail("the updater's public key is not Base64");
  Result<MinisignKey> key = read_minisign_key(*key_file);
  if (!key) return fail(key.error());
  Result<std::string> trusted = verify_minisign(bytes, offer.signature, *key);
  if (!trusted) return fail("the update package was refused: " + trusted.error());
  if (!names_version(*trusted, offer.version)) {
    return fail("the update package was refused: its signature is not for version " + offer.version);
  }
  // A valid signature is not enough. verify() is public and may get an offer that did not come
  // from read_update_feed, so an equal or older version is refused here too.
  std::optional<int> order = compare_semver(offer.version, current_version_);
  if (!order || *order <= 0) return fail("the update package was refused: " + offer.version + " is not newer");
  return VerifiedPackage(std::move(bytes), offer.version);
}

Status Updater::install(const VerifiedPackage& package) const {
  // try_to_lock makes a second caller fail at once instead of waiting and then installing again.
  std::unique_lock turn(installing_, std::try_to_lock);
  if (!turn) return fail(std::string(kUpdateBusy));
  return replace_program(package);
}

Status Updater::download_and_install(const UpdateOffer& offer, const DownloadProgress& progress) const {
  std::unique_lock turn(installing_, std::try_to_lock);
  if (!turn) return fail(std::string(kUpdateBusy));
  Result<VerifiedPackage> package = download(offer, progress);
  if (!package) return fail(package.error());
  // Calls replace_program and not install(): this thread already holds installing_, and trying to
  // lock a std::mutex twice from one thread is undefined behaviour.
  return replace_program(*package);
}

Status Updater::replace_program(const VerifiedPackage& package) const {
  namespace fs = std::filesystem;
  fs::path temp = atomic_temp_path(program_file_);
  if (std::error_code ec = platform::write_file_flushed(temp, package.bytes())) {
    return fail("cannot write the update beside " + path_text(program_file_) + ": " + ec.message());
  }
  std::error_code ec;
  // The rename brings the temporary file's own mode along, so the program's present mode is read
  // first and copied over; otherwise the new file might not be executable.
  fs::perms mode = fs::status(program_file_, ec).permissions();
  // When the mode cannot be read, 0755 takes its place and the update goes on.
  if (ec)
    mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
           fs::perms::others_exec;
  // This call resets ec, so a failed status read above does not count as an error below. The mode
  // is set before the rename, so the program file never appears under its name with the wrong one.
  fs::permissions(temp, mode, ec);
  if (!ec) ec = platform::replace_file(temp, program_file_);
  if (ec) {
    // The cleanup has its own error code, so that ec still holds the cause for the message.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail("cannot replace " + path_text(program_file_) + ": " + ec.message());
  }
  return {};
}

}  // namespace zv
