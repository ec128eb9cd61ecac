// A desktop's settings manager for the browser tests: owns the XSETTINGS selection of screen 0 of
// $DISPLAY, as xsettingsd or a desktop's settings daemon does, and publishes the GTK theme name
// (Net/ThemeName) that GTK applications follow live.
//
//   xsettings_manager THEME
//
// Publishes THEME, prints "ready" once it owns the selection, then publishes each further line of
// standard input as the new theme name (printing "ready" again) and ends at the end of its input.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

void put_card16(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_card32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_padded(std::vector<unsigned char>& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  while (out.size() % 4) out.push_back(0);
}

// The XSETTINGS property holding one string setting, little-endian.
std::vector<unsigned char> settings_blob(std::uint32_t serial, const std::string& name, const std::string& value) {
  std::vector<unsigned char> out = {0 /* LSBFirst */, 0, 0, 0};
  put_card32(out, serial);
  put_card32(out, 1);  // one setting
  out.push_back(1);    // XSettingsTypeString
  out.push_back(0);
  put_card16(out, static_cast<std::uint16_t>(name.size()));
  put_padded(out, name);
  put_card32(out, serial);  // last change
  put_card32(out, static_cast<std::uint32_t>(value.size()));
  put_padded(out, value);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xsettings_manager THEME\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "xsettings_manager: cannot open the display\n");
    return 2;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Atom selection = XInternAtom(display, ("_XSETTINGS_S" + std::to_string(screen)).c_str(), False);
  const Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  const Atom manager = XInternAtom(display, "MANAGER", False);

  const Window window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  std::uint32_t serial = 0;
  auto publish = [&](const std::string& theme) {
    std::vector<unsigned char> blob = settings_blob(serial++, "Net/ThemeName", theme);
    XChangeProperty(display, window, settings, settings, 8, PropModeReplace, blob.data(),
                    static_cast<int>(blob.size()));
    XSync(display, False);
  };
  publish(argv[1]);

  XSetSelectionOwner(display, selection, window, CurrentTime);
  if (XGetSelectionOwner(display, selection) != window) {
    std::fprintf(stderr, "xsettings_manager: another settings manager runs on this display\n");
    return 1;
  }
  XClientMessageEvent announce{};
  announce.type = ClientMessage;
  announce.window = root;
  announce.message_type = manager;
  announce.format = 32;
  announce.data.l[0] = CurrentTime;
  announce.data.l[1] = static_cast<long>(selection);
  announce.data.l[2] = static_cast<long>(window);
  XSendEvent(display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&announce));
  XSync(display, False);
  std::cout << "ready" << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    publish(line);
    std::cout << "ready" << std::endl;
  }
  XCloseDisplay(display);
  return 0;
}
