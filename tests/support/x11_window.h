// The launcher's windows on the X display, as a player and a window manager
// meet them: the window of a process found by its title, its pixels, raised,
// focused and asked to close. For the window tests and the benchmarks alike
// (no GoogleTest here). Include it last: Xlib's macros (None, Status, True, …)
// break the headers after it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zv::testing {

// A window's pixels as 0xRRGGBB, row by row.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;

  bool empty() const { return pixels.empty(); }
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Where a window is on the screen, its frame left out.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
  // As X writes it: 1100x760+410+160.
  std::string text() const {
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
  }
};
// For GoogleTest's messages.
inline void PrintTo(const Geometry& g, std::ostream* os) { *os << g.text(); }

// A connection to the display named (DISPLAY's unless told), closed with the object.
class X11Display {
 public:
  explicit X11Display(const char* name = nullptr) : display_(XOpenDisplay(name)) {
    // Other programs' windows come and go while the tree is walked; a vanished
    // window must not end this process (Xlib's default for any error).
    if (display_ != nullptr) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~X11Display() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  bool open() const { return display_ != nullptr; }
  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  // The window of process `pid` titled `title` (the launcher's main window
  // unless told otherwise), 0 while there is none. Other processes' windows,
  // earlier launchers', may carry the same title; so does the tray's fallback
  // icon window, whose class name is "main".
  Window window_of(pid_t pid, std::string_view title = kProductName) { return find(root(), pid, title); }

  bool viewable(Window w) {
    XWindowAttributes attrs;
    return w != 0 && XGetWindowAttributes(display_, w, &attrs) && attrs.map_state == IsViewable;
  }

  Geometry geometry(Window w) {
    Geometry at;
    XWindowAttributes attrs;
    Window child;
    if (w == 0 || !XGetWindowAttributes(display_, w, &attrs)) return at;
    XTranslateCoordinates(display_, w, root(), 0, 0, &at.x, &at.y, &child);
    at.width = attrs.width;
    at.height = attrs.height;
    return at;
  }

  // The window's pixels; empty while it is not shown.
  Picture picture(Window w) {
    Picture shot;
    XWindowAttributes attrs;
    if (w == 0 || !XGetWindowAttributes(display_, w, &attrs) || attrs.map_state != IsViewable) return shot;
    XImage* image = XGetImage(display_, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (image == nullptr) return shot;
    shot.width = attrs.width;
    shot.height = attrs.height;
    shot.pixels.reserve(static_cast<std::size_t>(shot.width) * shot.height);
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) shot.pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
    }
    XDestroyImage(image);
    return shot;
  }

  void raise(Window w) {
    if (w == 0) return;
    XRaiseWindow(display_, w);
    XSync(display_, False);
  }

  // Raised, with the keyboard's focus.
  void focus(Window w) {
    if (w == 0) return;
    XRaiseWindow(display_, w);
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // What the window manager sends when the player presses the close button.
  void close(Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XSync(display_, False);
  }

 private:
  Window find(Window under, pid_t pid, std::string_view title) {
    Window root_return, parent;
    Window* kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, under, &root_return, &parent, &kids, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      if (pid_of(kids[i]) == pid && utf8_name(kids[i]) == title) {
        XClassHint hint{};
        if (XGetClassHint(display_, kids[i], &hint)) {
          if (std::string_view(hint.res_name) != "main") found = kids[i];
          XFree(hint.res_name);
          XFree(hint.res_class);
        }
      }
      if (found == 0) found = find(kids[i], pid, title);
    }
    if (kids != nullptr) XFree(kids);
    return found;
  }

  std::string utf8_name(Window w) {
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 64, False,
                           XInternAtom(display_, "UTF8_STRING", False), &actual, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      if (format == 8) value.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    return value;
  }

  pid_t pid_of(Window w) {
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &actual,
                           &format, &items, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && items == 1) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    return pid;
  }

  Display* display_;
};

}  // namespace zv::testing
