#include "platform/linux/x11_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tembrel::platform::linux_impl {

namespace {

int millis_until(X11Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60'000));
}

// Waits for `events` on `fd` until the deadline; false on time-out or error.
bool wait_for(int fd, short events, X11Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, millis_until(deadline));
    if (r > 0) return (p.revents & events) != 0;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A connected, non-blocking socket to the local server of display `n` (the abstract name first,
// as XCB tries it), or -1.
int open_local(int n, X11Deadline deadline) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
  for (bool abstract : {true, false}) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::size_t off = abstract ? 1 : 0;
    if (path.size() + off >= sizeof a.sun_path) return -1;
    std::memcpy(a.sun_path + off, path.data(), path.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + off + path.size() + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), len) == 0) return fd;
    if ((errno == EAGAIN || errno == EINPROGRESS) && wait_for(fd, POLLOUT, deadline)) {
      int err = 0;
      socklen_t l = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) == 0 && err == 0) return fd;
    }
    ::close(fd);
  }
  return -1;
}

}  // namespace

bool x11_display_answers(const char* display, X11Deadline deadline) {
  char* host = nullptr;
  int number = 0;
  int screen = 0;
  if (!xcb_parse_display(display, &host, &number, &screen)) return false;
  const bool local = !host || !*host || std::string_view(host) == "unix";
  std::free(host);
  if (!local) return true;
  const int fd = open_local(number, deadline);
  if (fd < 0) return false;
  // The opening of a connection without credentials: any server answers it at once, if only to
  // refuse it.
  const unsigned char hello[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bool answered = false;
  if (::send(fd, hello, sizeof hello, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof hello) &&
      wait_for(fd, POLLIN, deadline)) {
    unsigned char first = 0;
    answered = ::recv(fd, &first, 1, 0) == 1;
  }
  ::close(fd);
  return answered;
}

void* x11_reply(xcb_connection_t* c, unsigned int sequence, X11Deadline deadline, bool* settled) {
  if (settled) *settled = false;
  if (xcb_flush(c) <= 0) return nullptr;
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Reads what the server sent so far without waiting; 1 once this request is settled (or the
    // connection broke, which leaves both empty).
    if (xcb_poll_for_reply(c, sequence, &reply, &error)) {
      if (settled) *settled = (reply || error) && !xcb_connection_has_error(c);
      if (!error) return reply;
      std::free(error);
      std::free(reply);
      return nullptr;
    }
    if (xcb_connection_has_error(c) || !wait_for(xcb_get_file_descriptor(c), POLLIN, deadline)) return nullptr;
  }
}

xcb_connection_t* connect_x11(const char* display, int* screen, X11Deadline deadline) {
  if (!x11_display_answers(display, deadline)) return nullptr;
  xcb_connection_t* c = xcb_connect(display, screen);
  if (c && xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return c;
}

std::optional<std::string> x11_root_text_property(const char* name, X11Deadline deadline) {
  int screen_num = 0;
  xcb_connection_t* c = connect_x11(nullptr, &screen_num, deadline);
  if (!c) return std::nullopt;
  std::optional<std::string> out;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_num && it.rem; ++i) xcb_screen_next(&it);
  if (it.rem) {
    const auto root = it.data->root;
    auto* atom = static_cast<xcb_intern_atom_reply_t*>(
        x11_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name).sequence, deadline));
    if (atom && atom->atom != XCB_ATOM_NONE) {
      auto* p = static_cast<xcb_get_property_reply_t*>(
          x11_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_STRING, 0, 1024).sequence, deadline));
      if (p && p->type == XCB_ATOM_STRING && p->format == 8) {
        std::string v(static_cast<const char*>(xcb_get_property_value(p)),
                      static_cast<std::size_t>(xcb_get_property_value_length(p)));
        if (!v.empty()) out = std::move(v);
      }
      std::free(p);
    }
    std::free(atom);
  }
  xcb_disconnect(c);
  return out;
}

}  // namespace tembrel::platform::linux_impl
