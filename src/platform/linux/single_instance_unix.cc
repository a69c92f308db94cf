// The claim is a lock on `<name>.lock` in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a private folder of the temporary folder); the
// running instance listens on the socket `<name>.sock` beside it, and a later
// start connects to it, asks to be shown and waits for "ok".
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "base/log.h"
#include "platform/environment.h"
#include "platform/known_folders.h"

namespace zv::platform {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct InstanceClaim::State {
  int lock_fd = -1;
  int listen_fd = -1;
  fs::path socket_path;
  std::thread listener;

  ~State() {
    if (listen_fd >= 0) ::shutdown(listen_fd, SHUT_RDWR);
    if (listener.joinable()) listener.join();
    if (listen_fd >= 0) {
      ::close(listen_fd);
      std::error_code ec;
      fs::remove(socket_path, ec);
    }
    if (lock_fd >= 0) ::close(lock_fd);
  }
};

namespace {

// How long the running instance waits on one connection, and how long a later
// start tries to reach the running one (which may still be starting).
constexpr auto kClientTimeout = 500ms;
constexpr auto kReachTimeout = 5s;
constexpr std::string_view kNotStarting = "; the launcher does not start";

std::string error_text() { return std::strerror(errno); }

std::optional<fs::path> runtime_folder() {
  if (auto dir = env_var("XDG_RUNTIME_DIR"); dir && !dir->empty()) return fs::path(*dir);
  return private_temp_folder();
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The socket's address. A path too long for one is reached through a
// descriptor of its folder (/proc/self/fd/N/name), which `folder_fd` then
// holds until the address has been used.
class SocketAddress {
 public:
  explicit SocketAddress(const fs::path& path) {
    address_.sun_family = AF_UNIX;
    std::string name = path.native();
    if (name.size() >= sizeof(address_.sun_path)) {
      folder_fd_ = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folder_fd_ < 0) return;
      name = "/proc/self/fd/" + std::to_string(folder_fd_) + "/" + path.filename().string();
      if (name.size() >= sizeof(address_.sun_path)) return;
    }
    std::memcpy(address_.sun_path, name.c_str(), name.size() + 1);
    valid_ = true;
  }
  ~SocketAddress() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  bool valid() const { return valid_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof(address_); }

 private:
  sockaddr_un address_{};
  int folder_fd_ = -1;
  bool valid_ = false;
};

// One attempt: connects, asks to be shown and waits for the answer.
enum class Told { Yes, NotListening, NoAnswer };

Told try_to_tell(const fs::path& socket_path, std::chrono::milliseconds limit) {
  struct stat info {};
  if (::lstat(socket_path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return Told::NotListening;
  SocketAddress address(socket_path);
  if (!address.valid()) return Told::NotListening;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Told::NotListening;
  set_timeouts(fd, limit);  // a full backlog makes connect wait
  Told told = Told::NotListening;
  if (::connect(fd, address.get(), address.size()) == 0) {
    told = Told::NoAnswer;
    char answer[3] = {};
    if (::send(fd, "show\n", 5, MSG_NOSIGNAL) == 5 && ::recv(fd, answer, sizeof answer, MSG_WAITALL) == 3 &&
        std::string_view(answer, 3) == "ok\n") {
      told = Told::Yes;
    }
  } else if (errno == EAGAIN) {
    told = Told::NoAnswer;
  }
  ::close(fd);
  return told;
}

Status tell_running_instance(const fs::path& socket_path) {
  const auto deadline = std::chrono::steady_clock::now() + kReachTimeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    Told told = try_to_tell(socket_path, left);
    if (told == Told::Yes) return {};
    if (told == Told::NotListening) std::this_thread::sleep_for(50ms);
  }
  return fail("the running launcher does not answer on " + socket_path.string() + "; this start ends");
}

int listen_on(const fs::path& path) {
  ::unlink(path.c_str());  // left by an instance that ended without clean-up; the lock is ours
  SocketAddress address(path);
  if (!address.valid()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, address.get(), address.size()) != 0 || ::listen(fd, 8) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Reads one request of a later start, within the client time-out, and answers it.
void serve_client(int client, const std::function<void()>& on_later_start) {
  set_timeouts(client, kClientTimeout);
  char message[16];
  ssize_t got = ::recv(client, message, sizeof message, 0);
  if (got > 0) {
    on_later_start();
    (void)!::send(client, "ok\n", 3, MSG_NOSIGNAL);
  }
  ::close(client);
}

}  // namespace

Result<std::optional<InstanceClaim>> InstanceClaim::claim(std::string_view name) {
  std::optional<fs::path> folder = runtime_folder();
  if (!folder) {
    return fail("no private folder of this user for the one-instance lock in " + temp_folder().string() +
                std::string(kNotStarting));
  }
  auto state = std::make_unique<State>();
  fs::path lock_path = *folder / (std::string(name) + ".lock");
  state->socket_path = *folder / (std::string(name) + ".sock");
  state->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (state->lock_fd < 0) {
    return fail("cannot open the one-instance lock " + lock_path.string() + ": " + error_text() +
                std::string(kNotStarting));
  }
  if (::flock(state->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      return fail("cannot take the one-instance lock " + lock_path.string() + ": " + error_text() +
                  std::string(kNotStarting));
    }
    if (Status told = tell_running_instance(state->socket_path); !told) return fail(told.error());
    return std::optional<InstanceClaim>();
  }
  state->listen_fd = listen_on(state->socket_path);
  if (state->listen_fd < 0) log_line("cannot listen on " + state->socket_path.string() + ": " + error_text());
  return std::optional<InstanceClaim>(InstanceClaim(std::move(state)));
}

InstanceClaim::InstanceClaim(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&&) noexcept = default;
InstanceClaim::~InstanceClaim() = default;

void InstanceClaim::listen(std::function<void()> on_later_start) {
  if (state_->listen_fd < 0 || state_->listener.joinable()) return;
  state_->listener = std::thread([fd = state_->listen_fd, on_later_start = std::move(on_later_start)] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      serve_client(client, on_later_start);
    }
  });
}

}  // namespace zv::platform
