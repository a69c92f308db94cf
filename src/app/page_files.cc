/*
 * Turns a requested address into a table key, a decompressed body and headers. answer_file_request
 * drives it: requested_path trims and decodes the address, the candidate keys are tried in order,
 * and the first entry that brotli_decompress accepts becomes the body. The content type is chosen
 * from that body and the path, so it has to come after decompression. The functions keep no state
 * between calls.
 */
#include "app/page_files.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>

namespace zv {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works on bytes, so the escapes of one multi-byte character are joined before utf8_lossy judges
// them. A malformed or cut-off escape stays as written: "%zz" and "%4" pass through, while "%20"
// gives 2 * 16 + 0 = 32, a space.
std::string percent_decode_bytes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int high = 0, low = 0;
    if (text[i] == '%' && i + 2 < text.size() && (high = hex_value(text[i + 1])) >= 0 &&
        (low = hex_value(text[i + 2])) >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Length of the well-formed UTF-8 sequence at the start, or 0.
std::size_t utf8_sequence(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked, so the view must not be empty; the loop condition in
  // utf8_lossy ensures that.
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // Leads 0x80 to 0xc1 give 0: they are continuation bytes or could only begin an overlong
  // two-byte form.
  std::size_t n = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  if (n == 0 || lead > 0xf4 || s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
  }
  // Limits on the second byte that the lead alone cannot express: they rule out overlong forms
  // (0xe0) and surrogates (0xed).
  if (n == 3 && ((lead == 0xe0 && byte(1) < 0xa0) || (lead == 0xed && byte(1) >= 0xa0))) return 0;
  // The same for overlong forms (0xf0) and values above U+10FFFF (0xf4).
  if (n == 4 && ((lead == 0xf0 && byte(1) < 0x90) || (lead == 0xf4 && byte(1) >= 0x90))) return 0;
  return n;
}

// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    std::size_t n = utf8_sequence(s);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      // Skipping a single byte keeps a valid character that follows a bad one; "%ff%fe" therefore
      // gives two replacement characters.
      n = 1;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out;
}

// Looks at the last segment alone, so "a.b/c" has no extension and "x/y.min.js" has "js". The
// result is a view into path.
std::string_view extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// The match is exact, case included. An unlisted extension gives an empty view, which
// content_type_for turns into application/octet-stream.
std::string_view type_for_extension(std::string_view ext) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr std::array<Type, 14> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/vnd.microsoft.icon"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  }};
  for (const Type& t : kTypes) {
    if (t.ext == ext) return t.type;
  }
  return {};
}

}  // namespace

std::string percent_decode(std::string_view text) { return utf8_lossy(percent_decode_bytes(text)); }

std::string requested_path(std::string_view url, std::string_view origin) {
  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the file name.
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  if (url.starts_with(origin)) path = url.substr(origin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  return decoded.starts_with('/') ? decoded.substr(1) : decoded;
}

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  out.reserve(compressed.size());
  std::array<uint8_t, 4096> buffer;
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  BrotliDecoderResult result;
  // Each round refills the buffer from its start. The whole input is handed over at once, so a
  // request for more input means a truncated stream: it ends the loop and counts as failure.
  do {
    uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view path, std::string_view body) {
  if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (body.starts_with("wOFF") || body.starts_with("wOF2")) return "application/font-woff";
  std::string_view type = type_for_extension(extension(path));
  return type.empty() ? "application/octet-stream" : std::string(type);
}

std::string policy_header(std::string_view policy) {
  std::string out;
  while (!policy.empty()) {
    std::size_t semicolon = policy.find(';');
    std::string_view directive = policy.substr(0, semicolon);
    // The missing semicolon needs its own case: npos + 1 wraps to 0, which would keep the same
    // text and never end the loop.
    policy = semicolon == std::string_view::npos ? std::string_view() : policy.substr(semicolon + 1);
    std::string written;
    while (!directive.empty()) {
      std::size_t start = directive.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      directive.remove_prefix(start);
      std::size_t end = directive.find_first_of(" \t");
      if (!written.empty()) written += ' ';
      written += directive.substr(0, end);
      directive = end == std::string_view::npos ? std::string_view() : directive.substr(end);
    }
    if (written.empty()) continue;
    if (!out.empty()) out += "; ";
    out += written;
  }
  return out;
}

FileAnswer answer_file_request(const AssetTable& table, std::string_view url, std::string_view origin,
                               std::string_view policy) {
  std::string path = requested_path(url, origin);
  FileAnswer answer;
  // For "docs" the keys are "/docs", "/docs.html", "/docs/index.html" and then the page. An entry
  // that does not decompress is passed over like a missing one.
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    std::optional<std::string_view> compressed = table.find(key);
    if (!compressed) continue;
    std::optional<std::string> body = brotli_decompress(*compressed);
    if (!body) continue;
    answer.key = key;
    answer.body = std::move(*body);
    break;
  }
  // The key is set only together with a decoded body, so an empty key means that no candidate
  // answered.
  if (answer.key.empty()) {
    answer.status = 404;
    answer.content_type = "text/plain";
    return answer;
  }
  // The requested path names the type; one without an extension ("/", "/index")
  // takes the type of the entry that answered.
  answer.content_type = content_type_for(extension(path).empty() ? answer.key : path, answer.body);
  answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  // Decided by the entry that answered, not by the path: the page sent in place of a missing
  // script still carries the policy.
  if (answer.key.ends_with(".html") && !policy.empty()) {
    answer.headers.emplace_back("Content-Security-Policy", policy_header(policy));
  }
  return answer;
}

}  // namespace zv
