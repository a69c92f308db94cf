// The claim is a lock on `<name>.lock` in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a private folder in the temporary folder); the
// running instance listens on the socket `<name>.sock` beside it, and a later
// start connects to it to be shown.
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

// The runtime folder; a folder of the temporary folder must be this user's
// own and closed to others, or another user could hold the claim.
std::optional<fs::path> runtime_folder() {
  if (auto dir = env_var("XDG_RUNTIME_DIR"); dir && !dir->empty()) return fs::path(*dir);
  fs::path dir = temp_folder() / ("zornivel-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return dir;
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Tells the running instance of this start. It may still be starting and not
// listen yet, so the connection is tried for a while.
void tell_running_instance(const fs::path& socket_path) {
  auto address = socket_address(socket_path);
  if (!address) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      (void)!::write(fd, "show\n", 5);
      ::close(fd);
      return;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  log_line("the running launcher does not answer; this start ends");
}

int listen_on(const fs::path& path) {
  auto address = socket_address(path);
  if (!address) return -1;
  ::unlink(path.c_str());  // left by an instance that ended without clean-up; the lock is ours
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<InstanceClaim> InstanceClaim::claim(std::string_view name) {
  auto state = std::make_unique<State>();
  std::optional<fs::path> folder = runtime_folder();
  if (!folder) {
    log_line("no private runtime folder: the one-instance check is skipped");
    return InstanceClaim(std::move(state));
  }
  fs::path lock_path = *folder / (std::string(name) + ".lock");
  state->socket_path = *folder / (std::string(name) + ".sock");
  state->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (state->lock_fd < 0) {
    log_line("cannot open " + lock_path.string() + ": " + std::strerror(errno) + "; the one-instance check is skipped");
    return InstanceClaim(std::move(state));
  }
  if (::flock(state->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      log_line("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
      return InstanceClaim(std::move(state));
    }
    tell_running_instance(state->socket_path);
    return std::nullopt;
  }
  state->listen_fd = listen_on(state->socket_path);
  if (state->listen_fd < 0) log_line("cannot listen on " + state->socket_path.string() + ": " + std::strerror(errno));
  return InstanceClaim(std::move(state));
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
      char message[16];
      ssize_t got = ::read(client, message, sizeof(message));
      ::close(client);
      if (got > 0) on_later_start();
    }
  });
}

}  // namespace zv::platform
