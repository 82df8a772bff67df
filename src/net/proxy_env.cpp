/*
 * Reads the proxy variables once into strings, so later changes to the environment go unseen until
 * FromEnvironment runs again. FromEnvironment differs from FromLookup just in where the values
 * come from. ProxyFor and BypassList then work on the stored copies.
 */
#include "net/proxy_env.h"

#include <cstdlib>

#include "base/strings.h"

namespace kelto {

namespace {

std::string firstSet(const std::function<const char*(const char*)>& lookup, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = lookup(name);
    // An empty variable counts as unset, so HTTP_PROXY="" still lets http_proxy apply.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

ProxyEnvironment ProxyEnvironment::FromEnvironment() {
  return FromLookup([](const char* name) -> const char* { return std::getenv(name); });
}

ProxyEnvironment ProxyEnvironment::FromLookup(const std::function<const char*(const char*)>& lookup) {
  ProxyEnvironment env;
  env.httpProxy = firstSet(lookup, "HTTP_PROXY", "http_proxy");
  env.httpsProxy = firstSet(lookup, "HTTPS_PROXY", "https_proxy");
  env.noProxy = firstSet(lookup, "NO_PROXY", "no_proxy");
  return env;
}

const std::string& ProxyEnvironment::ProxyFor(std::string_view scheme) const {
  // The result is a reference, so the empty answer needs storage that outlives the call.
  static const std::string kNone;
  if (EqualFoldAscii(scheme, "http")) return httpProxy;
  if (EqualFoldAscii(scheme, "https")) return httpsProxy;
  return kNone;
}

std::string ProxyEnvironment::BypassList() const {
  std::string list;
  for (std::string_view entry : Split(noProxy, ',')) {
    entry = TrimAsciiSpace(entry);
    if (entry.empty()) continue;
    // libcurl honours "*" only as the whole list.
    if (entry == "*") return "*";
    list += entry;
    list += ',';
  }
  list += "localhost,127.0.0.0/8,::1";
  return list;
}

}  // namespace kelto
