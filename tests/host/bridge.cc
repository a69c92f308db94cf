#include "host/bridge.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>

#include "json/writer.h"

namespace zv::testing {
namespace {

// The events one subscriber has not been sent yet.
struct EventQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<HeadlessHost::Event> events;
};

// ":" and the port, as a Host or an Origin ends. Appended, not added to a
// literal: GCC 12 warns (-Wrestrict) about the inlined insert of `":" + text`.
std::string port_suffix(int port) {
  std::string at = ":";
  return at.append(std::to_string(port));
}

std::set<std::string> own_origins(int port) {
  const std::string at = port_suffix(port);
  return {"http://127.0.0.1" + at, "http://localhost" + at};
}

// The bridge's own names, with its port or with none.
std::set<std::string> own_hosts(int port) {
  const std::string at = port_suffix(port);
  return {"127.0.0.1", "localhost", "127.0.0.1" + at, "localhost" + at};
}

void answer_json(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json");
}

}  // namespace

Bridge::Bridge(HeadlessHost& host, int port, std::optional<std::filesystem::path> page)
    : host_(host), server_(std::make_unique<httplib::Server>()) {
  httplib::Server& server = *server_;
  // Each kept-alive connection holds a thread until it idles out (5 s): a
  // browser's page connections and the event stream must leave threads for
  // the page's calls, or a call waits out a quit and is lost.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // While it runs, any page open in a local browser could call it: only
  // requests without an Origin, or from the bridge's own pages, are answered,
  // and only when they name the bridge's own address as their Host (a page
  // of a name that was made to point here names its own).
  // A request that declares neither a length nor a chunked body has none, but
  // this cpp-httplib waits for one until its read timeout. The request it
  // routes is its own non-const object, so declaring the empty body is sound.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Origin") && !(port_ && own_origins(*port_).count(req.get_header_value("Origin")))) {
      answer_json(res, 403, R"("requests from other origins are refused")");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!(port_ && own_hosts(*port_).count(req.get_header_value("Host")))) {
      answer_json(res, 403, R"("requests for other hosts are refused")");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post(R"(/invoke/([^/]*))", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> args;
    if (req.get_header_value("Content-Type") != "application/octet-stream") args = req.body.empty() ? "{}" : req.body;
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    std::future<std::pair<bool, std::string>> answered = answer->get_future();
    host_.invoke(Call{httplib::detail::decode_url(req.matches[1], false), std::move(args),
                      Responder([answer](bool success, std::string json) {
                        answer->set_value({success, json});
                      })});
    // Once the launcher has ended nothing answers: the request is refused
    // instead of holding its connection, and the bridge's stop, for ever.
    while (answered.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (host_.ended()) return answer_json(res, 503, R"("the launcher has ended")");
    }
    auto [success, json] = answered.get();
    answer_json(res, success ? 200 : 422, std::move(json));
  });

  server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    auto queue = std::make_shared<EventQueue>();
    int id = host_.subscribe([queue](const HeadlessHost::Event& event) {
      std::lock_guard lock(queue->mutex);
      queue->events.push_back(event);
      queue->arrived.notify_one();
    });
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [queue](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(queue->mutex);
          if (!queue->arrived.wait_for(lock, std::chrono::milliseconds(500), [&] { return !queue->events.empty(); })) {
            return sink.write(": idle\n\n", 8);  // finds a closed connection
          }
          HeadlessHost::Event event = std::move(queue->events.front());
          queue->events.pop_front();
          lock.unlock();
          std::string frame = "event: " + event.name + "\ndata: " + event.payload + "\n\n";
          return sink.write(frame.data(), frame.size());
        },
        [this, id](bool) { host_.unsubscribe(id); });
  });

  server.Get("/operations", [this](const httplib::Request&, httplib::Response& res) {
    answer_json(res, 200, json::compact(json::Document(host_.operations())));
  });
  server.Post(R"(/tray/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    host_.choose_tray_item(req.matches[1]);
    answer_json(res, 200, "null");
  });
  server.Post("/tray-click", [this](const httplib::Request&, httplib::Response& res) {
    host_.tray_event({});
    answer_json(res, 200, "null");
  });
  server.Post("/close", [this](const httplib::Request&, httplib::Response& res) {
    host_.close_window();
    answer_json(res, 200, "null");
  });
  if (page) server.set_mount_point("/", page->string());

  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return;
  port_ = bound;
  thread_ = std::thread([this, &server] {
    server.listen_after_bind();
    listening_ended_ = true;
  });
  // A stop() before the server runs would be lost, and the join would wait forever.
  while (!server.is_running() && !listening_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Bridge::~Bridge() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zv::testing
