#include "app/display_check.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

namespace vantrel {

namespace {
std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string_view(v) : std::string_view{};
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}
}  // namespace

bool DisplayAvailable() {
  if (!Env("QT_QPA_PLATFORM").empty()) return true;
  if (const std::string_view wayland = Env("WAYLAND_DISPLAY"); !wayland.empty()) {
    if (wayland.front() == '/') return Exists(std::string(wayland));
    const std::string_view runtime = Env("XDG_RUNTIME_DIR");
    if (runtime.empty() || Exists(std::string(runtime) + "/" + std::string(wayland))) return true;
  }
  const std::string_view display = Env("DISPLAY");
  if (display.empty()) return false;
  // ":N" or ":N.S" is a local server with a socket of its own; anything with
  // a host before the colon is reached over the network and left to Qt.
  if (display.front() != ':') return true;
  std::string_view number = display.substr(1);
  number = number.substr(0, number.find('.'));
  if (number.empty()) return false;
  return Exists("/tmp/.X11-unix/X" + std::string(number));
}

std::string NoDisplayText() {
  return "vantrel-pc: no display found (neither DISPLAY nor WAYLAND_DISPLAY names a running display),\n"
         "so the window cannot open. To stream without a window:\n"
         "  vantrel-pc --headless [--file PATH] [--set \"NAME=VALUE\"]... [--input tone]\n"
         "See vantrel-pc --help.\n";
}

}  // namespace vantrel
