/*
 * Gives the runtime's API stream over a Unix stream socket: open_api_stream connects to the path
 * and hands the descriptor to UnixSocketStream, which owns it and closes it when destroyed. Writes
 * loop until every byte is sent, each read returns what one recv gives, and wait_readable polls
 * against a deadline so LineReader can tell silence from data. Each system call interrupted by a
 * signal is retried.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "pull.h"
#include "runner.h"

namespace zelk {

namespace {

// Podman's API on Linux and macOS: a stream socket at a path.
class UnixSocketStream final : public ApiStream {
 public:
  explicit UnixSocketStream(int fd) : fd_(fd) {}
  ~UnixSocketStream() override { ::close(fd_); }
  UnixSocketStream(const UnixSocketStream&) = delete;
  UnixSocketStream& operator=(const UnixSocketStream&) = delete;

  std::expected<void, std::string> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE;
      // after a partial send, the rest goes on the next turn.
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
  }

  bool wait_readable(std::chrono::nanoseconds silence) override {
    const auto deadline = std::chrono::steady_clock::now() + silence;
    while (true) {
      // The time left is recomputed on each turn so an interrupted poll does not restart the full
      // wait; rounding up keeps a sub-millisecond remainder from becoming a zero timeout.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd wanted{fd_, POLLIN, 0};
      const int ready = ::poll(&wanted, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (ready > 0) return true;  // something to read, the end, or an error the read reports
      // A poll failure other than an interruption reports readable, so read_some fails with the
      // system's text instead of the wait passing for silence.
      if (ready < 0 && errno != EINTR) return true;
      if (ready == 0) return false;
    }
  }

  std::expected<std::size_t, std::string> read_some(std::span<char> buffer) override {
    while (true) {
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
      // Zero is passed on as the end of the stream.
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
  }

 private:
  int fd_;
};

}  // namespace

std::expected<std::unique_ptr<ApiStream>, std::string> open_api_stream(std::string_view endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must keep room for the terminating zero byte, which the zeroed address supplies.
  if (endpoint.empty() || endpoint.size() >= sizeof(address.sun_path)) {
    return std::unexpected("the socket path is empty or too long");
  }
  std::memcpy(address.sun_path, endpoint.data(), endpoint.size());
  // SOCK_CLOEXEC keeps the descriptor out of any program this process executes.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  int result = 0;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error_text(error));
  }
  return std::make_unique<UnixSocketStream>(fd);
}

}  // namespace zelk
