#include "net/url.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(URLTest, ParsesTheParts) {
  struct Case {
    std::string text;
    std::string scheme, username, password, host, rawPath, path, rawQuery, fragment;
  };
  const Case cases[] = {
      {"http://example.com", "http", "", "", "example.com", "", "", "", ""},
      {"HTTPS://Example.com:8443/a/b.zip?x=1&y=2#top", "https", "", "", "Example.com:8443", "/a/b.zip", "/a/b.zip",
       "x=1&y=2", "top"},
      {"http://user:p%40ss@host/f", "http", "user", "p@ss", "host", "/f", "/f", "", ""},
      {"http://[::1]:8080/%E6%8A%A5%E5%91%8A.pdf", "http", "", "", "[::1]:8080", "/%E6%8A%A5%E5%91%8A.pdf",
       "/报告.pdf", "", ""},
      {"http://h/a+b%20c%2Fd", "http", "", "", "h", "/a+b%20c%2Fd", "/a+b c/d", "", ""},
      {"http://h/p?q=%zz", "http", "", "", "h", "/p", "/p", "q=%zz", ""},  // queries are not decoded
      {"http://%E4%BE%8B.cn/", "http", "", "", "例.cn", "/", "/", "", ""},
      {"file:///tmp/x", "file", "", "", "", "/tmp/x", "/tmp/x", "", ""},
      {"//cdn.example/x.js", "", "", "", "cdn.example", "/x.js", "/x.js", "", ""},
      {"/files/setup.exe/", "", "", "", "", "/files/setup.exe/", "/files/setup.exe/", "", ""},
      {"report.pdf", "", "", "", "", "report.pdf", "report.pdf", "", ""},
      {"", "", "", "", "", "", "", "", ""},
      // Read as libcurl requests them: dot segments removed, blanks and
      // non-ASCII escaped, one or three slashes after the scheme, numeric
      // IPv4 forms and ports normalised.
      {"http://h/a/../b/./f.zip", "http", "", "", "h", "/b/f.zip", "/b/f.zip", "", ""},
      {"http://h/a/b/..", "http", "", "", "h", "/a/", "/a/", "", ""},
      {"http://h/a/%2E%2E/f", "http", "", "", "h", "/a/%2E%2E/f", "/a/../f", "", ""},
      {"http://h/a b/报告.pdf?q=x y#到 这", "http", "", "", "h", "/a%20b/%E6%8A%A5%E5%91%8A.pdf",
       "/a b/报告.pdf", "q=x%20y", "到 这"},
      {"http://h/a\\b.zip", "http", "", "", "h", "/a\\b.zip", "/a\\b.zip", "", ""},
      {"http:/h/f", "http", "", "", "h", "/f", "/f", "", ""},
      {"http:///h/f", "http", "", "", "h", "/f", "/f", "", ""},
      {"http://0x7f.1/f", "http", "", "", "127.0.0.1", "/f", "/f", "", ""},
      {"http://127.1:0080/f", "http", "", "", "127.0.0.1:80", "/f", "/f", "", ""},
      {"http://h:/f", "http", "", "", "h", "/f", "/f", "", ""},
      {"http://[::1]:/f", "http", "", "", "[::1]", "/f", "/f", "", ""},
      {"http://h?q/x#y", "http", "", "", "h", "", "", "q/x", "y"},
  };
  for (const Case& c : cases) {
    Result<URL> url = ParseURL(c.text);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().message();
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->username, c.username) << c.text;
    EXPECT_EQ(url->password, c.password) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->rawPath, c.rawPath) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->rawQuery, c.rawQuery) << c.text;
    EXPECT_EQ(url->fragment, c.fragment) << c.text;
  }
}

TEST(URLTest, LinksWithoutAuthorityHaveNoHost) {
  Result<URL> bare = ParseURL("http:");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->scheme, "http");
  EXPECT_EQ(bare->host, "");

  Result<URL> opaque = ParseURL("mailto:a@b.c");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->opaque, "a@b.c");
  EXPECT_EQ(opaque->host, "");
  EXPECT_EQ(opaque->path, "");
}

TEST(URLTest, UserinfoWithAndWithoutPassword) {
  Result<URL> withEmpty = ParseURL("ftp://anon:@h/");
  ASSERT_TRUE(withEmpty.ok());
  EXPECT_TRUE(withEmpty->hasUserinfo);
  EXPECT_TRUE(withEmpty->hasPassword);
  EXPECT_EQ(withEmpty->password, "");

  Result<URL> userOnly = ParseURL("http://anon@h/");
  ASSERT_TRUE(userOnly.ok());
  EXPECT_TRUE(userOnly->hasUserinfo);
  EXPECT_FALSE(userOnly->hasPassword);
  EXPECT_EQ(userOnly->username, "anon");

  // The last "@" ends the user information.
  Result<URL> at = ParseURL("http://u:a@b@h/");
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at->password, "a@b");
  EXPECT_EQ(at->host, "h");

  Result<URL> escapedColon = ParseURL("http://u%3Ax:p%3Ay@h/");
  ASSERT_TRUE(escapedColon.ok());
  EXPECT_EQ(escapedColon->username, "u:x");
  EXPECT_EQ(escapedColon->password, "p:y");
}

TEST(URLTest, RejectsMalformedLinks) {
  const char* bad[] = {
      "http://h/a%zzb",            // bad escape in the path
      "http://h/a%4",              // cut escape
      "http://h/a%",               // lone percent
      "http://h/#%x",              // bad escape in the fragment
      "http://u:p%@h/",            // bad escape in the password
      "http://h/a\nb",             // control characters anywhere
      "http://h/\x7F",
      "http://h/#frag\t",
      "http://a b/",               // blank in the host
      "http://h{x}/",
      "http://h:80x/",             // port with letters
      "http://h:80:90/",
      "http://[::1/",              // unclosed IPv6 literal
      "http://[::1]x/",
      "http://[zz]/",
      "http://h%41/",              // ASCII escaped in a host name
      "http://u\"@h/",             // bad character in the user information
      ":no-scheme",
      "1a:b",                      // no scheme, so a colon in the first segment is ambiguous
      // libcurl refuses these, so no request could be made for them.
      "http://",                   // no host
      "http://u:p@/f",
      "http:////h/f",              // four slashes
      "http://h:65536/",           // port out of range
      "http://h!x/",               // sub-delimiters in a host name
      "http://h=x/",
      "http://[v1.x]/",            // IP literal of a future version
      // libcurl lets these through; they stay refused.
      "http://h|x/",
      "http://u[@h/",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseURL(text).ok()) << text;
  EXPECT_TRUE(ParseURL("./1a:b").ok());
}

TEST(URLTest, HostnameAndPort) {
  struct Case {
    std::string text, hostname, port;
  };
  const Case cases[] = {
      {"http://example.com/", "example.com", ""},
      {"http://example.com:8080/", "example.com", "8080"},
      {"http://[2001:db8::1]:443/", "2001:db8::1", "443"},
      {"http://[fe80::1%25eth0]/", "fe80::1%eth0", ""},
      {"http://[fe80::1%eth0]:8080/", "fe80::1%eth0", "8080"},  // the zone's "%" unescaped, as libcurl allows
  };
  for (const Case& c : cases) {
    Result<URL> url = ParseURL(c.text);
    ASSERT_TRUE(url.ok()) << c.text;
    EXPECT_EQ(url->Hostname(), c.hostname) << c.text;
    EXPECT_EQ(url->Port(), c.port) << c.text;
  }
}

TEST(URLTest, PathUnescapeKeepsPlusAndRejectsBadEscapes) {
  EXPECT_EQ(PathUnescape("a+b%20c").value(), "a+b c");
  EXPECT_EQ(PathUnescape("%41").value(), "A");
  EXPECT_EQ(PathUnescape("%2541").value(), "%41");
  EXPECT_EQ(PathUnescape("%e6%8a%a5").value(), "报");
  EXPECT_FALSE(PathUnescape("100%").ok());
  EXPECT_FALSE(PathUnescape("%G0").ok());
  EXPECT_FALSE(PathUnescape("%0").ok());
}

}  // namespace
}  // namespace kelto
