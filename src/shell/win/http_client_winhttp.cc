// The HTTP client on Windows: WinHTTP, the system's own client, with its TLS,
// proxy settings and connection pool (one session shared by every request,
// and one connection handle kept for each server, so that its kept-alive
// connections serve request after request).
// Redirects are followed as WinHTTP does by default (at most 10, never from
// HTTPS to HTTP).
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "base/unicode.h"
#include "shell/http_client.h"

namespace zv {
namespace {

std::wstring wide(std::string_view utf8) {
  std::u16string units = utf16_from_utf8(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view units) {
  return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The system's words for a WinHTTP error.
std::string error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length ? narrow(std::wstring_view(text, length)) : "WinHTTP error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

struct Handle {
  HINTERNET handle = nullptr;
  ~Handle() {
    if (handle) WinHttpCloseHandle(handle);
  }
};

std::vector<std::pair<std::string, std::string>> response_headers(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  raw.resize(size / sizeof(wchar_t));
  std::vector<std::pair<std::string, std::string>> headers;
  const std::string text = narrow(raw);
  std::size_t start = text.find('\n');  // past the status line
  while (start != std::string::npos && start + 1 < text.size()) {
    const std::size_t end = text.find('\n', start + 1);
    const std::string_view line = std::string_view(text).substr(start + 1, end - start - 1);
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
      headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    start = end;
  }
  return headers;
}

}  // namespace

struct HttpClient::Shared {
  Handle session;
  std::mutex mutex;
  std::map<std::pair<std::wstring, INTERNET_PORT>, Handle> servers;  // closed before the session

  // The connection handle of the server, made at its first request.
  HINTERNET server(const std::wstring& host, INTERNET_PORT port) {
    std::lock_guard hold(mutex);
    Handle& known = servers[{host, port}];
    if (!known.handle) known.handle = WinHttpConnect(session.handle, host.c_str(), port, 0);
    return known.handle;
  }
};

Result<std::shared_ptr<HttpClient>> HttpClient::create(Options options) {
  auto shared = std::make_unique<Shared>();
  shared->session.handle = WinHttpOpen(wide(options.user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!shared->session.handle) return fail(error_text(GetLastError()));
  const int connect_ms = static_cast<int>(options.connect_timeout.count() * 1000);
  const int read_ms = static_cast<int>(options.read_timeout.count() * 1000);
  WinHttpSetTimeouts(shared->session.handle, connect_ms, connect_ms, read_ms, read_ms);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), std::move(shared)));
}

HttpClient::HttpClient(Options options, std::unique_ptr<Shared> shared)
    : options_(std::move(options)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const { return stream(request, HttpStreamHandler{}); }

Result<HttpResponse> HttpClient::stream(const HttpRequest& request, const HttpStreamHandler& handler) const {
  auto sending_failed = [&](DWORD code) {
    return fail("error sending request for url (" + request.url + "): " + error_text(code));
  };
  const std::wstring url = wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return sending_failed(GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return sending_failed(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  HINTERNET connection = shared_->server(host, parts.nPort);
  if (!connection) return sending_failed(GetLastError());
  Handle exchange{WinHttpOpenRequest(connection, wide(request.method).c_str(), target.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)};
  if (!exchange.handle) return sending_failed(GetLastError());
  // The wait for the answer's headers has a limit of its own (90 s by
  // default), apart from the receive time-out: a site that accepts the
  // request and stays silent is a stalled read like any other.
  DWORD head_ms = static_cast<DWORD>(options_.read_timeout.count() * 1000);
  if (!WinHttpSetOption(exchange.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms)) {
    return sending_failed(GetLastError());
  }
  // WinHTTP follows redirects unless told not to, and sends the added headers
  // (a token) along: a request that must not follow sees the redirect itself.
  if (!request.follow_redirects) {
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(exchange.handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) {
      return sending_failed(GetLastError());
    }
  }
  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += wide(name) + L": " + wide(value) + L"\r\n";
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(exchange.handle, headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return sending_failed(GetLastError());
  }
  void* body = request.body ? const_cast<char*>(request.body->data()) : WINHTTP_NO_REQUEST_DATA;
  const DWORD body_size = request.body ? static_cast<DWORD>(request.body->size()) : 0;
  if (!WinHttpSendRequest(exchange.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size, 0) ||
      !WinHttpReceiveResponse(exchange.handle, nullptr)) {
    return sending_failed(GetLastError());
  }

  HttpResponse response;
  DWORD status = 0, status_size = sizeof status;
  WinHttpQueryHeaders(exchange.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<int>(status);
  response.headers = response_headers(exchange.handle);
  // send() passes an empty handler: the body is then collected in memory.
  const bool streaming = handler.on_head || handler.on_data;
  if (streaming && handler.on_head && !handler.on_head(response)) return response;

  auto reading_failed = [&](DWORD code) {
    return fail("error reading response body for url (" + request.url + "): " + error_text(code));
  };
  // WinHTTP ends a body cut short of its Content-Length as if it were whole:
  // the length is checked here.
  const bool bodiless = request.method == "HEAD" || response.status == 204 || response.status == 304;
  const std::optional<std::uint64_t> length = bodiless ? std::nullopt : response.content_length();
  std::uint64_t received = 0;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    // Waits for what has come, then reads only that: a read for a whole
    // buffer can wait for bytes that never come and lose those it has when
    // the site stalls.
    DWORD available = 0, got = 0;
    if (!WinHttpQueryDataAvailable(exchange.handle, &available)) return reading_failed(GetLastError());
    const DWORD wanted = std::min<DWORD>(std::max<DWORD>(available, 1), static_cast<DWORD>(buffer.size()));
    if (!WinHttpReadData(exchange.handle, buffer.data(), wanted, &got)) return reading_failed(GetLastError());
    if (got == 0) {
      if (length && received < *length) {
        return fail("error reading response body for url (" + request.url + "): the answer ended after " +
                    std::to_string(received) + " of its " + std::to_string(*length) + " bytes");
      }
      break;
    }
    received += got;
    const std::string_view bytes(buffer.data(), got);
    if (!streaming) {
      if (bytes.size() > request.max_body - response.body.size()) {
        return fail(answer_too_long(request.url, request.max_body));
      }
      response.body.append(bytes);
    } else if (handler.on_data && !handler.on_data(bytes)) {
      break;
    }
  }
  return response;
}

}  // namespace zv
