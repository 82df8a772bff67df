/*
 * Checks how proxy settings are read from named variables and turned into a proxy per scheme and a
 * comma-separated bypass list. Each test supplies its variables through a map, so it needs no
 * change to the process environment.
 */
#include "net/proxy_env.h"

#include <gtest/gtest.h>

#include <map>

namespace kelto {
namespace {

ProxyEnvironment fromMap(const std::map<std::string, std::string>& env) {
  return ProxyEnvironment::FromLookup([&](const char* name) -> const char* {
    auto it = env.find(name);
    // Null stands for an unset variable, "" for one set to nothing; the tests expect both to fall
    // through to the lower-case name.
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(ProxyEnvironmentTest, UpperCaseWinsAndEmptyCountsAsUnset) {
  ProxyEnvironment env = fromMap({{"HTTP_PROXY", "http://upper:3128"},
                                  {"http_proxy", "http://lower:3128"},
                                  {"HTTPS_PROXY", ""},
                                  {"https_proxy", "lower-tls:8443"},
                                  {"no_proxy", "intranet"}});
  EXPECT_EQ(env.ProxyFor("http"), "http://upper:3128");
  EXPECT_EQ(env.ProxyFor("HTTPS"), "lower-tls:8443");
  EXPECT_EQ(env.ProxyFor("ftp"), "");
  EXPECT_EQ(env.noProxy, "intranet");
  EXPECT_EQ(fromMap({}).ProxyFor("http"), "");
}

TEST(ProxyEnvironmentTest, BypassListAlwaysSparesLoopback) {
  struct Case {
    std::string noProxy;
    std::string want;
  };
  // Blank entries and outer spaces drop out, and an entry of * replaces the whole list, loopback
  // included.
  const Case cases[] = {
      {"", "localhost,127.0.0.0/8,::1"},
      {" example.com , .corp.local,,10.0.0.0/8 ", "example.com,.corp.local,10.0.0.0/8,localhost,127.0.0.0/8,::1"},
      {"a.com, *", "*"},
  };
  for (const Case& c : cases) EXPECT_EQ(fromMap({{"NO_PROXY", c.noProxy}}).BypassList(), c.want) << c.noProxy;
}

}  // namespace
}  // namespace kelto
