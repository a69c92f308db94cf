// What every form of the HTTP client shares: the answer's header lookup, the
// status line texts and the text of a body over its bound.
#include "shell/http_client.h"

#include <charconv>

namespace zv {
namespace {

// The reason phrases of RFC 9110, and the registered phrases of the codes
// defined elsewhere (WebDAV, RFC 6585, RFC 7725, ...). 306 and 418 are listed
// there as unused and have none.
constexpr std::pair<int, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Searches the table from the top; a code it does not hold, such as 306 or 599, gives nothing and
// leaves the fallback text to status_text. The view points into a string literal, so it stays
// valid for the whole run.
std::optional<std::string_view> reason_phrase(int status) {
  for (const auto& [code, phrase] : kReasonPhrases) {
    if (code == status) return phrase;
  }
  return std::nullopt;
}

}  // namespace

// The comparison is exact, so a header is found only if its stored name is in lower case too. When
// a name occurs more than once the first one wins. An empty value comes back as an empty string,
// which is not the same as nothing.
std::optional<std::string> HttpResponse::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return value;
  }
  return std::nullopt;
}

// Gives nothing both when the header is absent and when its text is not wholly a decimal number,
// so a caller cannot tell the two apart.
std::optional<std::uint64_t> HttpResponse::content_length() const {
  const std::optional<std::string> text = header("content-length");
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars skips no spaces, takes no sign for an unsigned type and reports overflow through
  // `ec`. It stops at the first character that is not a digit: "12, 12" yields 12 with `end` at
  // the comma, and the comparison with the text's end refuses it.
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::string answer_too_long(std::string_view url, std::size_t limit) {
  return "error reading response body for url (" + std::string(url) + "): the answer is longer than " +
         std::to_string(limit) + " bytes";
}

// 404 gives "404 Not Found"; 599, which the table lacks, gives "599 <unknown status code>".
std::string status_text(int status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status).value_or("<unknown status code>"));
}

}  // namespace zv
