/*
 * Runs the launcher's window on Linux: a GTK window around a WebKit view whose page is served from
 * the program's own assets over a private URI scheme. The page calls the program by requests to a
 * second scheme; each is checked, then either handled here as a shell operation or passed to the
 * command handler, and answered once through a Reply. Traffic the other way, events and download
 * progress, is sent by evaluating a script that runs a callback registered by the page. GTK,
 * WebKit and the shared State belong to the main thread, so worker threads return their results
 * through post_to_main. GTK is initialised in the constructor, create_window builds the page, and
 * run holds the main loop until quit.
 */
#include "host/linux/desktop_shell.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/page_files.h"
#include "app/updater.h"
#include "base/log.h"
#include "host/linux/window_grip.h"
#include "json/reader.h"
#include "json/writer.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;

// Quotes and escapes a string as a JSON value, so that it can be joined into hand-written JSON.
std::string json_text(std::string_view text) { return json::compact(json::Document(std::string(text))); }

// The JSON text of a string member of an object, or nothing.
std::optional<std::string> string_member(std::string_view object_json, std::string_view name) {
  // The reader moves forward only, so a member that is not wanted has to be skipped before the
  // next key can be read. Text that is not an object, or is broken anywhere, gives nothing, even
  // if the member was already found.
  try {
    json::Reader r(object_json);
    if (r.peek() != json::Kind::Object) return std::nullopt;
    r.begin_object();
    std::string key;
    std::optional<std::string> found;
    while (r.next_key(key)) {
      if (key == name && r.peek() == json::Kind::String) {
        found = r.read_string();
      } else {
        r.skip_value();
      }
    }
    return found;
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// As string_member, but for a number. A missing member, a value of another kind and a number that
// read_u64 rejects with a json::Error all give nothing, so callers need one check.
std::optional<std::uint64_t> number_member(std::string_view object_json, std::string_view name) {
  try {
    json::Reader r(object_json);
    if (r.peek() != json::Kind::Object) return std::nullopt;
    r.begin_object();
    std::string key;
    std::optional<std::uint64_t> found;
    while (r.next_key(key)) {
      if (key == name && r.peek() == json::Kind::Number) {
        found = r.read_u64();
      } else {
        r.skip_value();
      }
    }
    return found;
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// The `options` object of the dialog's call, or the arguments themselves.
std::string dialog_title(std::string_view args) {
  // The title read last wins: {"title":"A","options":{"title":"B"}} gives "B", and with the two
  // members swapped "A". Broken JSON gives an empty title, so the dialog still opens.
  try {
    json::Reader r(args);
    r.begin_object();
    std::string key, title;
    while (r.next_key(key)) {
      if (key == "options" && r.peek() == json::Kind::Object) {
        r.begin_object();
        std::string inner;
        while (r.next_key(inner)) {
          if (inner == "title" && r.peek() == json::Kind::String) {
            title = r.read_string();
          } else {
            r.skip_value();
          }
        }
      } else if (key == "title" && r.peek() == json::Kind::String) {
        title = r.read_string();
      } else {
        r.skip_value();
      }
    }
    return title;
  } catch (const json::Error&) {
    return {};
  }
}

// Reads in blocks of 8 KB until the stream ends (0) or fails (negative); after a failure the bytes
// read so far are returned. The stream belongs to the caller and is released here. A request
// without a body gives an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return {};
  std::string body;
  char buffer[8192];
  while (true) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// Copies the value, since the text belongs to the headers. Nothing means the header is absent,
// which differs from a present but empty one.
std::optional<std::string> header(SoupMessageHeaders* headers, std::string_view name) {
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Builds the WebKit response from memory and hands it over. This completes the request, so it may
// be called once per request.
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  // g_bytes_new copies the body, so the stream does not depend on the string, which ends with this
  // function.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(soup, "Content-Type", std::string(content_type).c_str());
  // Appending lets a name occur more than once, while the content type above is replaced so that
  // it stands once.
  for (const auto& [name, value] : headers) soup_message_headers_append(soup, name.c_str(), value.c_str());
  // The response takes ownership of the headers, which is why `soup` is not released below; the
  // other three objects are.
  webkit_uri_scheme_response_set_http_headers(response, soup);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Schemes that may be handed to the desktop. A file path or the page's own scheme is not among
// them.
bool is_web_address(std::string_view uri) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (uri.starts_with(scheme)) return true;
  }
  return false;
}

// After the origin must come the end or one of "/", "?" and "#". A plain prefix test would also
// accept the origin followed by further letters, which is a different address.
bool is_page_address(std::string_view uri) {
  return uri == kPageOrigin || uri.starts_with(std::string(kPageOrigin) + "/") ||
         uri.starts_with(std::string(kPageOrigin) + "?") || uri.starts_with(std::string(kPageOrigin) + "#");
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the search would match at each position and not
// end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// A render node, such as renderD128, is what a graphics driver offers for drawing without a
// screen. A missing or unreadable folder sets `ec`, which ends the loop and counts as no device.
bool has_render_node(const fs::path& dri_folder) {
  std::error_code ec;
  for (fs::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// What the shell shares with its GTK and WebKit callbacks, which get it as a raw pointer. It sits
// behind a unique_ptr, so its address stays the same for the life of the shell. The fields are
// used on the main thread without a lock.
struct DesktopShell::State {
  // Held by reference: the configuration must outlive the shell.
  const AppConfig& config;
  fs::path data_dir;
  std::shared_ptr<const HttpClient> http;
  // Made anew for each State. The same key goes into the bridge script and into the check of each
  // call, which ties the calls to the injected script.
  std::string invoke_key = new_invoke_key();
  DesktopHandlers handlers;

  GtkWidget* window = nullptr;
  std::unique_ptr<WindowGrip> grip;  // the window's move and resize; its widgets call it
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  std::function<void(const std::string&)> on_tray_menu;
  int exit_code = 0;
  // Follows the current document: false again as soon as another load starts.
  bool loaded = false;

  // Listeners of the current document: event name -> (listener id, callback id).
  std::multimap<std::string, std::pair<std::uint32_t, std::uint32_t>> listeners;
  std::uint32_t next_listener = 1;
  // Update offers the page holds by resource id.
  std::map<std::uint32_t, UpdateOffer> offers;
  // Offer ids grow by one and are not reused within a run, so an old id held by the page does not
  // come to mean another offer.
  std::uint32_t next_resource = 1;
  std::shared_ptr<Updater> updater;

  explicit State(const AppConfig& c) : config(c) {}

  // `json` is pasted into the script as an expression, so it must be complete JSON text. The test
  // for the bridge object makes the script do nothing in a document without it. The result is not
  // awaited.
  void run_callback(std::uint32_t id, std::string_view json) {
    if (view == nullptr) return;
    std::string script = "window.__ZV_INTERNALS__ && window.__ZV_INTERNALS__.runCallback(" + std::to_string(id) + ", " +
                         std::string(json) + ")";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
};

namespace {

using State = DesktopShell::State;

// Answers a page request directly on the main thread, from the assets in the configuration; the
// answer carries its own status and headers.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* s = static_cast<State*>(data);
  FileAnswer answer =
      answer_file_request(*s->config.assets, webkit_uri_scheme_request_get_uri(request), kPageOrigin, s->config.csp);
  finish(request, answer.status, answer.content_type, std::move(answer.body), answer.headers);
}

// The page and the channel have different schemes and so different origins. Without these two
// headers the browser engine would keep the answer, and the header that tells success from
// failure, from the page's script.
std::vector<std::pair<std::string, std::string>> channel_headers() {
  return {{"Access-Control-Allow-Origin", std::string(kPageOrigin)},
          {"Access-Control-Expose-Headers", std::string(kResponseHeader)}};
}

// The answer of a call as the channel writes it.
void answer_call(WebKitURISchemeRequest* request, bool success, std::string json) {
  // A failed command also gets status 200: the transport worked, and the page learns of the
  // failure from the response header. The body is then the error as JSON.
  auto headers = channel_headers();
  headers.emplace_back(std::string(kResponseHeader), success ? "ok" : "error");
  finish(request, 200, "application/json", std::move(json), headers);
}

void run_shell_operation(State* s, const CheckedCall& call, Reply reply);

// Takes one call of the page through preflight, check and routing. The answer may come much later
// and from another thread, so the request is kept alive until then.
void serve_channel(WebKitURISchemeRequest* request, gpointer data) {
  auto* s = static_cast<State*>(data);
  std::string method = webkit_uri_scheme_request_get_http_method(request);
  // The call carries headers of its own, so the browser engine first asks by OPTIONS whether they
  // are permitted. This is answered before the check because a preflight names those headers
  // without sending their values, the key included.
  if (method == "OPTIONS") {
    auto headers = channel_headers();
    headers.emplace_back("Access-Control-Allow-Methods", "POST");
    headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, " + std::string(kCallbackHeader) + ", " +
                                                             std::string(kErrorHeader) + ", " +
                                                             std::string(kInvokeKeyHeader));
    finish(request, 204, "text/plain", "", headers);
    return;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  BridgeRequest bridge;
  const char* path = webkit_uri_scheme_request_get_path(request);
  bridge.name = operation_from_path(path == nullptr ? "" : path);
  bridge.origin = header(headers, "Origin");
  bridge.invoke_key = header(headers, kInvokeKeyHeader);
  bridge.callback = header(headers, kCallbackHeader);
  bridge.error = header(headers, kErrorHeader);
  bridge.content_type = header(headers, "Content-Type").value_or("");
  // A method other than POST is checked with an empty body.
  bridge.body = method == "POST" ? read_body(request) : std::string();
  Result<CheckedCall> checked = check_call(bridge, kPageOrigin, s->invoke_key, *s->config.grant);
  if (!checked) {
    answer_call(request, false, json_text(checked.error()));
    return;
  }
  // WebKit holds the request only while this handler runs; the reference covers the time until the
  // reply and is dropped right after it.
  g_object_ref(request);
  // Shared by the copies of the reply, which is a std::function. The first call sets it and later
  // ones return, as a second answer would finish the request twice and drop a reference that is
  // gone.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply reply = [request, answered](bool success, std::string json) {
    if (answered->exchange(true)) return;
    DesktopShell::post_to_main([request, success, json = std::move(json)]() mutable {
      answer_call(request, success, std::move(json));
      g_object_unref(request);
    });
  };
  // Shell operations are handled in this file; other commands go to the handler, if one is set.
  // Without one the page gets an error at once instead of waiting.
  if (checked->route.kind == CallRoute::Kind::Shell) {
    run_shell_operation(s, *checked, std::move(reply));
  } else if (s->handlers.on_command) {
    s->handlers.on_command(*checked, std::move(reply));
  } else {
    reply(false, json_text("Command " + checked->route.operation + " not found"));
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (s->handlers.on_close_requested) s->handlers.on_close_requested();
  // TRUE stops GTK's default handling, which would destroy the window. Whether to hide or quit is
  // left to the handler.
  return TRUE;  // the window is never destroyed by its close button
}

// Keeps the view on the page's own origin. Returning FALSE leaves other kinds of decision, such as
// those about responses, to WebKit.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view address = uri == nullptr ? "" : uri;
  // Only a navigation in place is accepted; a request for a new window is refused even for a page
  // address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_address(address)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing else is ever shown in the window; web links go to the browser.
  webkit_policy_decision_ignore(decision);
  // The user's gesture is required so that a script cannot open the browser by itself.
  if (is_web_address(address) && webkit_navigation_action_is_user_gesture(action)) {
    (void)DesktopShell::open_address(address);  // a link that cannot be opened does nothing
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    s->loaded = false;
    // The callback ids belong to the script of the old document; events sent to them would reach
    // nothing in the new one.
    s->listeners.clear();  // a new document registers its own
  } else if (event == WEBKIT_LOAD_FINISHED) {
    s->loaded = true;
  }
}

// Fills the key and the channel address into the embedded script. It has to run before the script
// is added to the view, since the text is fixed from then on.
std::string bridge_script(const State& s) {
  std::string script(embedded_bridge_script());
  script = replace_all(script, "__ZV_INVOKE_KEY__", s.invoke_key);
  return replace_all(script, "__ZV_IPC_CHANNEL__", kCommandChannel);
}

// A pixbuf does not copy its pixels, so it gets a copy of its own, which is deleted when the
// pixbuf is freed. A row has four bytes per pixel, so an icon 32 pixels wide has rows of 128
// bytes. The caller releases the pixbuf.
GdkPixbuf* icon_pixbuf(const RgbaImage& icon) {
  auto* copy = new std::vector<std::uint8_t>(icon.pixels);
  return gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4,
      [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, copy);
}

// ---- shell operations granted to the page ----

void window_operation(State* s, const std::string& op, const Reply& reply) {
  // Questions about the window return their answer in their branch. Actions fall through to the
  // shared "null" at the end, and an unknown name is an error.
  GtkWindow* window = GTK_WINDOW(s->window);
  if (op == "minimize") {
    gtk_window_iconify(window);
  } else if (op == "close") {
    // Reports the wish to close just as the title bar's button does, so both ways lead to the same
    // handler.
    if (s->handlers.on_close_requested) s->handlers.on_close_requested();
  } else if (op == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  } else if (op == "start_dragging") {
    s->grip->begin_move();
  } else if (op == "is_maximized") {
    return reply(true, gtk_window_is_maximized(window) ? "true" : "false");
  } else if (op == "is_visible") {
    return reply(true, gtk_widget_get_visible(s->window) ? "true" : "false");
  } else if (op == "is_focused") {
    return reply(true, gtk_window_is_active(window) ? "true" : "false");
  } else if (op == "is_decorated") {
    return reply(true, gtk_window_get_decorated(window) ? "true" : "false");
  } else if (op == "title") {
    return reply(true, json_text(gtk_window_get_title(window)));
  } else {
    return reply(false, json_text("Command plugin:window|" + op + " not found"));
  }
  reply(true, "null");
}

void event_operation(State* s, const std::string& op, const std::string& args, const Reply& reply) {
  // The event name is required whatever the operation, so this check comes before the branches.
  std::optional<std::string> event = string_member(args, "event");
  if (!event) return reply(false, json_text("invalid args for plugin:event|" + op + ": missing `event`"));
  if (op == "listen") {
    std::optional<std::uint64_t> handler = number_member(args, "handler");
    // Callback ids have 32 bits; a larger number is refused here because the cast below would turn
    // it into another id.
    if (!handler || *handler > UINT32_MAX) {
      return reply(false, json_text("invalid args for plugin:event|listen: missing `handler`"));
    }
    // The answer is the listener's own id, 1 for the first, and not the page's callback id. The
    // page gives it back as `eventId` to stop listening.
    std::uint32_t id = s->next_listener++;
    s->listeners.emplace(*event, std::make_pair(id, static_cast<std::uint32_t>(*handler)));
    return reply(true, std::to_string(id));
  }
  if (op == "unlisten") {
    std::optional<std::uint64_t> id = number_member(args, "eventId");
    for (auto it = s->listeners.begin(); it != s->listeners.end();) {
      // Both the event name and the id must match. Without an `eventId` nothing is removed, and
      // the answer is "null" all the same.
      it = it->first == *event && id && it->second.first == *id ? s->listeners.erase(it) : std::next(it);
    }
    return reply(true, "null");
  }
  // emit, emit_to: the back end listens to none of the page's events.
  reply(true, "null");
}

// Opens a folder chooser and returns at once; the reply follows when the user has decided.
// Cancelling is no error: the page gets a successful null.
void dialog_operation(State* s, const std::string& args, const Reply& reply) {
  std::string title = dialog_title(args);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(s->window),
                                                              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  // The reply must outlive this function, so a copy goes on the heap. The response handler takes
  // it into a unique_ptr and so frees it after use.
  auto* pending = new Reply(reply);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
                     std::string answer = "null";
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         // The path is turned into JSON before it is freed; GTK returns it as a
                         // copy that the caller owns.
                         answer = json_text(path);
                         g_free(path);
                       }
                     }
                     (*reply)(true, answer);
                     // The chooser has no parent container that owns it, so its reference is kept
                     // until the response and dropped here.
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Describes an offer to the page under its resource id, which is what the page sends back to
// install it.
std::string offer_json(std::uint32_t rid, const UpdateOffer& o) {
  json::Document doc = json::Document::object();
  doc["rid"] = rid;
  doc["currentVersion"] = o.current_version;
  doc["version"] = o.version;
  doc["date"] = json::or_null(o.date);
  doc["body"] = json::or_null(o.body);
  // Raw text that does not parse becomes null, so the rest of the offer still reaches the page.
  try {
    doc["rawJson"] = json::Document::parse(o.raw_json);
  } catch (...) {
    doc["rawJson"] = nullptr;
  }
  return json::compact(doc);
}

// Checks for an update or installs one that was offered. Both use a thread of their own because
// they would otherwise block the main loop, and the page with it. The thread holds a shared
// pointer to the updater.
void updater_operation(State* s, const std::string& op, const std::string& args, const Reply& reply) {
  std::shared_ptr<Updater> updater = s->updater;
  if (op == "check") {
    std::thread([s, updater, reply] {
      Result<std::optional<UpdateOffer>> offer = updater->check();
      // The offer is stored on the main thread, like each other access to the map, so no lock is
      // needed. No update is a success with null.
      DesktopShell::post_to_main([s, reply, offer = std::move(offer)]() mutable {
        if (!offer) return reply(false, json_text(offer.error()));
        if (!*offer) return reply(true, "null");
        std::uint32_t rid = s->next_resource++;
        s->offers.emplace(rid, **offer);
        reply(true, offer_json(rid, **offer));
      });
    }).detach();
    return;
  }
  if (op != "download_and_install") return reply(false, json_text("Command plugin:updater|" + op + " not found"));
  std::optional<std::uint64_t> rid = number_member(args, "rid");
  auto offer = rid ? s->offers.find(static_cast<std::uint32_t>(*rid)) : s->offers.end();
  // Covers a missing id as well as an unknown one, so an install always starts from an offer made
  // by an earlier check.
  if (offer == s->offers.end()) return reply(false, json_text("the update is no longer available"));
  std::optional<std::string> channel_ref = string_member(args, "onEvent");
  std::optional<std::uint32_t> channel;
  // The prefix is 12 characters long, so "__CHANNEL__:7" leaves "7" to be parsed. Without a usable
  // channel the installation runs just the same, with no progress sent.
  if (channel_ref && channel_ref->starts_with("__CHANNEL__:")) channel = parse_callback_id(channel_ref->substr(12));
  // Numbers the messages of one download. It is raised only inside jobs on the main thread, so a
  // plain integer will do, and the numbers follow the order of delivery.
  auto index = std::make_shared<std::uint32_t>(0);
  auto send = [s, channel, index](std::string message) {
    if (!channel) return;
    DesktopShell::post_to_main([s, channel, index, message = std::move(message)] {
      s->run_callback(*channel, R"({"index":)" + std::to_string((*index)++) + R"(,"message":)" + message + "}");
    });
  };
  // The thread works on a copy, as the map belongs to the main thread. The entry stays in the map,
  // so a failed installation can be tried again with the same id.
  UpdateOffer chosen = offer->second;
  std::thread([s, updater, reply, send, chosen, channel, index] {
    DownloadProgress progress{
        [&](std::optional<std::uint64_t> length) {
          send(R"({"event":"Started","data":{"contentLength":)" + (length ? std::to_string(*length) : "null") + "}}");
        },
        [&](std::size_t chunk) {
          send(R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(chunk) + "}}");
        },
        [&] { send(R"({"event":"Finished"})"); }};
    Status installed = updater->download_and_install(chosen, progress);
    DesktopShell::post_to_main([s, reply, channel, index, installed] {
      // Closes the channel with the next number before the reply goes out. After a start, two
      // chunks and a finish, numbered 0 to 3, the end gets 4.
      if (channel) s->run_callback(*channel, R"({"index":)" + std::to_string((*index)++) + R"(,"end":true})");
      if (!installed) return reply(false, json_text(installed.error()));
      reply(true, "null");
    });
  }).detach();
}

// Replaces this process with a new start of the program under the same arguments. Nothing after a
// successful execv runs, so the page gets no reply and no destructor is called.
[[noreturn]] void restart_process() {
  // The kernel gives the arguments one after another, each closed by a zero byte. Splitting there
  // keeps spaces and empty arguments as they were.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(all, arg, '\0')) args.push_back(arg);
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change from here on. execv needs
  // the null pointer behind the last one.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  // Reached only if execv failed. errno is read before the process ends with code 1.
  log_line(std::string("restart failed: ") + std::strerror(errno));
  std::_Exit(1);
}

// Answers from the configuration and from constants fixed at build time, so these calls do not
// touch the window.
void app_operation(State* s, const std::string& op, const Reply& reply) {
  const AppConfig& c = s->config;
  if (op == "name") return reply(true, json_text(c.product_name));
  if (op == "version") return reply(true, json_text(c.version));
  if (op == "identifier") return reply(true, json_text(c.identifier));
  if (op == "bundle_type") return reply(true, json_text("deb"));
  if (op == "supports_multiple_windows") return reply(true, "false");
  if (op == "shell_version") return reply(true, json_text(WEBKIT_MAJOR_VERSION == 2 ? "webkitgtk-4.1" : "webkit"));
  reply(false, json_text("Command plugin:app|" + op + " not found"));
}

void run_shell_operation(State* s, const CheckedCall& call, Reply reply) {
  const std::string& module = call.route.module;
  const std::string& op = call.route.operation;
  // A call without arguments is treated as an empty object; an operation that needs a member then
  // reports it as missing.
  std::string args = call.args.value_or("{}");
  if (module == "window") return window_operation(s, op, reply);
  if (module == "event") return event_operation(s, op, args, reply);
  if (module == "dialog") return dialog_operation(s, args, reply);
  if (module == "updater") return updater_operation(s, op, args, reply);
  if (module == "app") return app_operation(s, op, reply);
  // This does not return, so it needs no reply; another operation of this module falls through to
  // the error.
  if (module == "process" && op == "restart") restart_process();
  reply(false, json_text("Command plugin:" + module + "|" + op + " not found"));
}

}  // namespace

DesktopShell::DesktopShell(const AppConfig& config, fs::path data_dir, std::shared_ptr<const HttpClient> http)
    : state_(std::make_unique<State>(config)) {
  // Initialises GTK, which has to happen before the other GTK calls of this class. Without a
  // display the program aborts, so callers can ask display_available first.
  if (!display_available()) std::abort();
  state_->data_dir = std::move(data_dir);
  state_->http = http;
  std::error_code ec;
  // The error code keeps a failed lookup from throwing; the updater then gets an empty path.
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  // `http` was copied into the state above and can be moved here.
  state_->updater = std::make_shared<Updater>(std::move(http), config.updater, config.version, program);
}

DesktopShell::~DesktopShell() {
  // The window goes before the web context. The State, and with it the grip that the window's
  // widgets call, is destroyed only after this body.
  if (state_->window != nullptr) gtk_widget_destroy(state_->window);
  if (state_->indicator != nullptr) g_object_unref(state_->indicator);
  if (state_->context != nullptr) g_object_unref(state_->context);
}

// May be called from any thread. Jobs share one priority and so run in the order they were posted,
// which keeps progress messages ahead of the final reply. They wait until the main loop runs.
void DesktopShell::post_to_main(std::function<void()> job) {
  auto* owned = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Each job runs once; the destroy function below then frees it, also if the source is
        // removed without having run.
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool DesktopShell::display_available() { return gtk_init_check(nullptr, nullptr); }

void DesktopShell::set_handlers(DesktopHandlers handlers) { state_->handlers = std::move(handlers); }

// Builds the view, its scripts and the window, then starts loading. The schemes and scripts must
// be in place before the load, as the first request already goes to serve_page. The window itself
// stays hidden until show.
void DesktopShell::create_window() {
  State* s = state_.get();
  const MainWindowConfig& w = s->config.window;
  fs::path web_data = s->data_dir / "webview";
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (web_data / "data").c_str(), "base-cache-directory",
                                      (web_data / "cache").c_str(), nullptr);
  s->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s->context);
  // Marked as secure so that the page has the features WebKit keeps for secure origins, and open
  // to CORS so that the page can fetch from the channel.
  for (const char* scheme : {"zornivel", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(s->context, "zornivel", serve_page, s, nullptr);
  webkit_web_context_register_uri_scheme(s->context, "ipc", serve_channel, s, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string page_pattern = std::string(kPageOrigin) + "/*";
  // Limits the scripts to documents of the page's origin; together with the top frame setting this
  // keeps the call key out of other documents. The list ends with a null pointer.
  const char* allow[] = {page_pattern.c_str(), nullptr};
  auto add_script = [&](const std::string& script) {
    WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
  };
  add_script(bridge_script(*s));
  // Compositing the page's layers through a software renderer keeps several
  // cores busy to show a still page: without a graphics device it is drawn
  // without compositing, and the page is told so (the root element's
  // `data-compositing`), since then each moving thing repaints the window.
  const bool composited = has_render_node();
  if (!composited) add_script("document.documentElement.dataset.compositing = 'off'");

  // Context and content manager can be set only while the view is constructed, so both are passed
  // as properties here.
  s->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s->context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(s->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!composited) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // GDK wants components from 0 to 1: 51 becomes 0.2. This colour is shown until the page has
  // painted.
  GdkRGBA background{w.background.red / 255.0, w.background.green / 255.0, w.background.blue / 255.0,
                     w.background.alpha / 255.0};
  webkit_web_view_set_background_color(s->view, &background);
  g_signal_connect(s->view, "decide-policy", G_CALLBACK(on_decide_policy), s);
  g_signal_connect(s->view, "load-changed", G_CALLBACK(on_load_changed), s);

  s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(s->window);
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, w.size.width, w.size.height);
  GdkGeometry hints{};
  hints.min_width = w.min_size.width;
  hints.min_height = w.min_size.height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window, w.decorations);
  gtk_window_set_resizable(window, w.resizable);
  if (w.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // The window gets the same colour as the view, since its own background can show where the view
  // has not drawn yet, as while resizing.
  GtkCssProvider* css = gtk_css_provider_new();
  char colour[64];
  // With two hex digits per component the rule has 37 characters, which fits the buffer together
  // with its closing zero.
  std::snprintf(colour, sizeof colour, "window { background-color: #%02x%02x%02x; }", w.background.red,
                w.background.green, w.background.blue);
  gtk_css_provider_load_from_data(css, colour, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(s->window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  if (s->config.default_window_icon) {
    GdkPixbuf* icon = icon_pixbuf(*s->config.default_window_icon);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  g_signal_connect(s->window, "delete-event", G_CALLBACK(on_delete), s);
  // Resizing by the grip is asked for when the window is resizable but has no decorations, because
  // then no frame offers edges to pull.
  s->grip = std::make_unique<WindowGrip>(window, GTK_WIDGET(s->view), w.resizable && !w.decorations);
  gtk_widget_show(GTK_WIDGET(s->view));
  webkit_web_view_load_uri(s->view, (std::string(kPageOrigin) + "/" + w.url).c_str());
}

// Setup runs before the main loop, so jobs it posts wait until the loop starts. If it fails, the
// loop is not entered and the exit code is 1.
int DesktopShell::run(const std::function<Status()>& setup) {
  if (setup) {
    Status ready = setup();
    if (!ready) {
      log_line("setup failed: " + ready.error());
      return 1;
    }
  }
  gtk_main();
  return state_->exit_code;
}

void DesktopShell::quit(int code) {
  // The code is stored first because run reads it once the loop has ended.
  state_->exit_code = code;
  gtk_main_quit();
}


bool DesktopShell::has_window() const { return state_->window != nullptr; }

void DesktopShell::show() {
  // This and the window calls after it do nothing before create_window.
  if (state_->window != nullptr) gtk_widget_show(state_->window);
}

void DesktopShell::hide() {
  if (state_->window != nullptr) gtk_widget_hide(state_->window);
}

void DesktopShell::minimise() {
  if (state_->window != nullptr) gtk_window_iconify(GTK_WINDOW(state_->window));
}

void DesktopShell::unminimise() {
  if (state_->window != nullptr) gtk_window_deiconify(GTK_WINDOW(state_->window));
}

void DesktopShell::focus() {
  // Presenting also shows a hidden window and restores a minimised one, besides raising it.
  if (state_->window != nullptr) gtk_window_present(GTK_WINDOW(state_->window));
}

bool DesktopShell::is_visible() const { return state_->window != nullptr && gtk_widget_get_visible(state_->window); }

// Sends an event to the listeners of the current document, each with its own id, as in
// {"event":"x","id":1,"payload":null}. The payload is inserted unchanged and must be valid JSON.
// An event without listeners is dropped.
void DesktopShell::emit(std::string_view event, std::string_view payload_json) {
  auto [begin, end] = state_->listeners.equal_range(std::string(event));
  for (auto it = begin; it != end; ++it) {
    std::string record = R"({"event":)" + json_text(event) + R"(,"id":)" + std::to_string(it->second.first) +
                         R"(,"payload":)" + std::string(payload_json) + "}";
    state_->run_callback(it->second.second, record);
  }
}

// Builds the menu first, since the indicator takes it as a whole, and makes the icon visible last.
// The menu handler is stored in the State because entries can be chosen long after this call.
Status DesktopShell::create_tray(std::string_view id, std::string_view tooltip, const std::vector<TrayMenuItem>& items,
                                 std::function<void(const std::string&)> on_menu) {
  State* s = state_.get();
  s->on_tray_menu = std::move(on_menu);
  s->tray_menu = gtk_menu_new();
  GtkWidget* activation = nullptr;
  for (const TrayMenuItem& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    if (entry == nullptr) return fail("cannot create the tray menu item " + item.id);
    // The entry keeps its own copy of the id, freed together with it, so `items` need not outlive
    // this call.
    g_object_set_data_full(G_OBJECT(entry), "zv-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                       auto* s = static_cast<State*>(data);
                       const char* chosen = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "zv-id"));
                       if (s->on_tray_menu && chosen != nullptr) s->on_tray_menu(chosen);
                     }),
                     s);
    gtk_menu_shell_append(GTK_MENU_SHELL(s->tray_menu), entry);
    // If several items are marked, the last one is used for the secondary activation of the icon.
    if (item.on_activation) activation = entry;
  }
  gtk_widget_show_all(s->tray_menu);

  // The indicator takes its image from a file: the window icon, written once.
  std::string icon_name = "application-x-executable";
  if (s->config.default_window_icon) {
    fs::path dir = s->data_dir / "icons";
    std::error_code ec;
    fs::create_directories(dir, ec);
    GdkPixbuf* icon = icon_pixbuf(*s->config.default_window_icon);
    fs::path file = dir / "zornivel-launcher.png";
    // The file name replaces the theme icon only if saving worked, so a data folder that cannot be
    // written still leaves an icon.
    if (gdk_pixbuf_save(icon, file.c_str(), "png", nullptr, nullptr)) icon_name = file.string();
    g_object_unref(icon);
  }
  s->indicator =
      app_indicator_new(std::string(id).c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (s->indicator == nullptr) return fail("cannot create the tray icon");
  app_indicator_set_title(s->indicator, std::string(tooltip).c_str());
  app_indicator_set_menu(s->indicator, GTK_MENU(s->tray_menu));
  if (activation != nullptr) app_indicator_set_secondary_activate_target(s->indicator, activation);
  app_indicator_set_status(s->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

// Hands the address to the desktop's default program for it. Success means that the launch was
// accepted, not that the address was opened in full.
Status DesktopShell::open_address(std::string_view address) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(std::string(address).c_str(), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "cannot open " + std::string(address);
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

// Sends a notification over the session bus and waits for the reply. It can hold the calling
// thread for up to five seconds, the limit given to the call.
Status DesktopShell::notify(std::string_view title, std::string_view body) const {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error->message;
    g_clear_error(&error);
    return fail(text);
  }
  GVariantBuilder actions;
  // Both builders stay empty, as no buttons and no hints are sent. g_variant_new consumes them, so
  // they are not cleared here.
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The 0 asks for a new notification instead of replacing one, and -1 leaves its duration to the
  // desktop. A reply that is not a single id is reported as an error.
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", state_->config.product_name.c_str(), 0u, "", std::string(title).c_str(),
                    std::string(body).c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (answer == nullptr) {
    std::string text = error->message;
    g_clear_error(&error);
    return fail(text);
  }
  g_variant_unref(answer);
  return {};
}

// Runs a script in the page and delivers its value as JSON text later on the main loop. The view
// must exist, so create_window comes first.
void DesktopShell::evaluate(const std::string& script, std::function<void(Result<std::string>)> done) {
  auto* pending = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      state_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes back the heap copy made for the wait, so it is freed on the error path too.
        std::unique_ptr<std::function<void(Result<std::string>)>> done(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
          std::string text = error != nullptr ? error->message : "script failed";
          g_clear_error(&error);
          return (*done)(fail(text));
        }
        char* json = jsc_value_to_json(value, 0);
        // A value without a JSON form, such as undefined, arrives as "null".
        std::string text = json != nullptr ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(text);
      },
      pending);
}

// Writes the visible part of the page to a PNG file. `done` is called on success, on a failed
// snapshot and on a failed write, and always after this function has returned.
void DesktopShell::save_snapshot(const fs::path& png, std::function<void(Status)> done) {
  struct Pending {
    fs::path png;
    std::function<void(Status)> done;
  };
  webkit_web_view_get_snapshot(
      state_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        // Owns the path and the callback from here on, whichever way the function ends.
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (surface == nullptr) {
          std::string text = error != nullptr ? error->message : "no snapshot";
          g_clear_error(&error);
          return p->done(fail(text));
        }
        cairo_status_t written = cairo_surface_write_to_png(surface, p->png.c_str());
        cairo_surface_destroy(surface);
        p->done(written == CAIRO_STATUS_SUCCESS ? Status() : Status(fail(cairo_status_to_string(written))));
      },
      new Pending{png, std::move(done)});
}

// True once the current load has ended. WebKit reports the end after a failed load as well, so
// this alone does not prove that the page is shown.
bool DesktopShell::page_loaded() const { return state_->loaded; }

}  // namespace zv::desktop
