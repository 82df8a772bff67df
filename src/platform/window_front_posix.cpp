// The window is found and raised through libX11, loaded at run time: only
// the downloader ever asks, and the programs without a window must not
// depend on an X library. Xlib's few types needed here are declared by hand.

#include "platform/window_front.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace kelto::platform {
namespace {

using XDisplay = void;
using XWindow = unsigned long;
using XAtom = unsigned long;

struct XClientMessage {
  int type;
  unsigned long serial;
  int sendEvent;
  XDisplay* display;
  XWindow window;
  XAtom messageType;
  int format;
  long data[5];
};
union XEventSpace {
  XClientMessage client;
  long pad[24];  // the size of Xlib's XEvent
};

constexpr int kClientMessage = 33;
constexpr XAtom kAnyPropertyType = 0;
constexpr long kSubstructureNotifyMask = 1L << 19;
constexpr long kSubstructureRedirectMask = 1L << 20;
constexpr int kRevertToParent = 2;
constexpr long kSourcePager = 2;

using ErrorHandler = int (*)(XDisplay*, void*);

struct Xlib {
  XDisplay* (*openDisplay)(const char*) = nullptr;
  int (*closeDisplay)(XDisplay*) = nullptr;
  XWindow (*defaultRootWindow)(XDisplay*) = nullptr;
  XAtom (*internAtom)(XDisplay*, const char*, int) = nullptr;
  int (*getWindowProperty)(XDisplay*, XWindow, XAtom, long, long, int, XAtom, XAtom*, int*, unsigned long*,
                           unsigned long*, unsigned char**) = nullptr;
  int (*free)(void*) = nullptr;
  int (*queryTree)(XDisplay*, XWindow, XWindow*, XWindow*, XWindow**, unsigned int*) = nullptr;
  int (*sendEvent)(XDisplay*, XWindow, int, long, XEventSpace*) = nullptr;
  int (*mapRaised)(XDisplay*, XWindow) = nullptr;
  int (*setInputFocus)(XDisplay*, XWindow, int, unsigned long) = nullptr;
  int (*sync)(XDisplay*, int) = nullptr;
  ErrorHandler (*setErrorHandler)(ErrorHandler) = nullptr;

  bool load(void* library) {
    return find(library, "XOpenDisplay", openDisplay) && find(library, "XCloseDisplay", closeDisplay) &&
           find(library, "XDefaultRootWindow", defaultRootWindow) && find(library, "XInternAtom", internAtom) &&
           find(library, "XGetWindowProperty", getWindowProperty) && find(library, "XFree", free) &&
           find(library, "XQueryTree", queryTree) && find(library, "XSendEvent", sendEvent) &&
           find(library, "XMapRaised", mapRaised) && find(library, "XSetInputFocus", setInputFocus) &&
           find(library, "XSync", sync) && find(library, "XSetErrorHandler", setErrorHandler);
  }
  template <typename F>
  static bool find(void* library, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(library, name));
    return fn != nullptr;
  }
};

// A window may vanish between our look and our request; its error must not
// end the process, which is Xlib's default.
int ignoreError(XDisplay*, void*) { return 0; }

// The items of a property: `width` bytes each (1 for text, sizeof(long) for
// windows and atoms, as Xlib hands 32-bit items in longs).
std::vector<unsigned char> property(const Xlib& x, XDisplay* d, XWindow w, XAtom name, size_t width) {
  XAtom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> out;
  if (x.getWindowProperty(d, w, name, 0, 1 << 16, 0, kAnyPropertyType, &type, &format, &items, &after, &data) == 0 &&
      data != nullptr) {
    out.assign(data, data + items * width);
  }
  if (data != nullptr) x.free(data);
  return out;
}

template <typename T>
std::vector<T> items(const std::vector<unsigned char>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// The top-level windows: the window manager's list when one runs, else the
// root window's children (without a manager they are the programs' windows).
std::vector<XWindow> topLevelWindows(const Xlib& x, XDisplay* d, XWindow root) {
  std::vector<XWindow> managed =
      items<XWindow>(property(x, d, root, x.internAtom(d, "_NET_CLIENT_LIST", 0), sizeof(XWindow)));
  if (!managed.empty()) return managed;
  XWindow rootReturn = 0;
  XWindow parent = 0;
  XWindow* children = nullptr;
  unsigned int count = 0;
  std::vector<XWindow> out;
  if (x.queryTree(d, root, &rootReturn, &parent, &children, &count) != 0 && children != nullptr) {
    out.assign(children, children + count);
  }
  if (children != nullptr) x.free(children);
  return out;
}

bool bringToFront(const Xlib& x, XDisplay* d, const std::string& title) {
  XWindow root = x.defaultRootWindow(d);
  XAtom wmName = x.internAtom(d, "_NET_WM_NAME", 0);
  XWindow found = 0;
  for (XWindow w : topLevelWindows(x, d, root)) {
    std::vector<unsigned char> name = property(x, d, w, wmName, 1);
    if (std::string(name.begin(), name.end()) == title) {
      found = w;
      break;
    }
  }
  if (found == 0) return false;

  XAtom activate = x.internAtom(d, "_NET_ACTIVE_WINDOW", 0);
  std::vector<XAtom> supported =
      items<XAtom>(property(x, d, root, x.internAtom(d, "_NET_SUPPORTED", 0), sizeof(XAtom)));
  bool managerActivates = false;
  for (XAtom a : supported) managerActivates = managerActivates || a == activate;
  if (managerActivates) {
    // Asked as a pager would: the user's own start of the program is the
    // request, and an application's request may be refused as stealing focus.
    XEventSpace event{};
    event.client.type = kClientMessage;
    event.client.window = found;
    event.client.messageType = activate;
    event.client.format = 32;
    event.client.data[0] = kSourcePager;
    x.sendEvent(d, root, 0, kSubstructureRedirectMask | kSubstructureNotifyMask, &event);
  } else {
    x.mapRaised(d, found);
    x.sync(d, 0);
    x.setInputFocus(d, found, kRevertToParent, 0);
  }
  x.sync(d, 0);
  return true;
}

}  // namespace

bool BringWindowToFront(const std::string& title) {
  // The library stays loaded for the process's life: Xlib is not made to
  // be unloaded.
  void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  Xlib x;
  if (!x.load(library)) return false;
  XDisplay* d = x.openDisplay(nullptr);
  if (d == nullptr) return false;
  ErrorHandler previous = x.setErrorHandler(ignoreError);
  bool done = bringToFront(x, d, title);
  x.setErrorHandler(previous);
  x.closeDisplay(d);
  return done;
}

}  // namespace kelto::platform
