#pragma once

// Proxy settings taken from the environment: HTTP_PROXY, HTTPS_PROXY and
// NO_PROXY, each in upper or lower case, the upper-case name winning when both
// are set. libcurl itself reads only the lower-case http_proxy, so the client
// resolves them here and hands libcurl the result for every request.

#include <functional>
#include <string>
#include <string_view>

namespace kelto {

struct ProxyEnvironment {
  std::string httpProxy;   // proxy for http links; empty for none
  std::string httpsProxy;  // proxy for https links; empty for none
  std::string noProxy;     // comma-separated hosts, domains and address ranges

  // Reads the process environment (at the moment of the call).
  static ProxyEnvironment FromEnvironment();
  // Same, with `lookup` standing in for the environment (nullptr: unset).
  static ProxyEnvironment FromLookup(const std::function<const char*(const char*)>& lookup);

  // Proxy for a link of `scheme` ("http" or "https", any case); empty for none.
  const std::string& ProxyFor(std::string_view scheme) const;

  // The bypass list handed to libcurl, which applies it to every hop of a
  // redirect chain: NO_PROXY's entries, blanks trimmed, plus the loopback
  // names, which never go through a proxy ("*" alone when NO_PROXY has "*").
  std::string BypassList() const;
};

}  // namespace kelto
