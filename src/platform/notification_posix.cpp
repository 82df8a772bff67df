#include "platform/notification.h"

#include "platform/process.h"

namespace kelto::platform {
namespace {

// A GVariant text literal of `text` (gdbus reads its arguments in that
// syntax): single quotes, with backslashes, quotes and control characters
// escaped, so that no text of a server or a user can end the literal.
std::string gvariantString(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Servers that show markup in a body would read "<" as its start.
std::string escapeMarkup(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Notifier::Notifier(std::string appName) : appName_(std::move(appName)) {}

Notifier::~Notifier() = default;

void Notifier::Show(const std::string& title, const std::string& body) {
  // Typed arguments: gdbus needs no introspection of the service to send them.
  ProcessOptions quiet;
  quiet.nullStdio = true;
  (void)StartProcess({"gdbus", "call", "--session", "--timeout", "5",
                      "--dest", "org.freedesktop.Notifications",
                      "--object-path", "/org/freedesktop/Notifications",
                      "--method", "org.freedesktop.Notifications.Notify",
                      gvariantString(appName_), "uint32 0", "'kelto-downloader'", gvariantString(title),
                      gvariantString(escapeMarkup(body)), "@as []", "@a{sv} {}", "int32 -1"},
                     quiet);
}

}  // namespace kelto::platform
