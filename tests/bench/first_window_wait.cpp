// Waits for the first window of a process to be shown, for the start figures
// (the figure scripts build and run it): polls the X server every 2 ms over one connection
// for a viewable window whose _NET_WM_PID is the process, then prints the milliseconds since the
// given start time. Exits 1 when the process ends first or after 30 s.
// Usage: first_window_wait PID START_MS   (START_MS: wall-clock milliseconds since the epoch)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

bool has_pid(Display* d, Window w, Atom pid_atom, unsigned long pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count == 1)
    found = *reinterpret_cast<unsigned long*>(data) == pid;
  if (data) XFree(data);
  return found;
}

// A viewable window of the process at most `depth` levels below `parent` (window managers put
// each top-level window into a frame of their own).
bool shown(Display* d, Window parent, Atom pid_atom, unsigned long pid, int depth) {
  Window root = 0, up = 0, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, parent, &root, &up, &kids, &n)) return false;
  bool found = false;
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
    found = has_pid(d, kids[i], pid_atom, pid) || (depth > 0 && shown(d, kids[i], pid_atom, pid, depth - 1));
  }
  if (kids) XFree(kids);
  return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // a window may go between two requests

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PID START_MS\n", argv[0]);
    return 2;
  }
  const pid_t pid = static_cast<pid_t>(std::atol(argv[1]));
  const long long start = std::atoll(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "first_window_wait: no display\n");
    return 2;
  }
  XSetErrorHandler(&ignore_errors);
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  const long long give_up = now_ms() + 30000;
  while (now_ms() < give_up) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return 1;
    if (shown(d, DefaultRootWindow(d), pid_atom, static_cast<unsigned long>(pid), 2)) {
      std::printf("%lld\n", now_ms() - start);
      return 0;
    }
    usleep(2000);
  }
  return 1;
}
