/*
 * Runs the URL helpers over literal URLs. urlSplit hands out host and path as strings the caller
 * frees, while urlHostPort and urlHost write into a buffer the caller supplies. In these tests 1
 * means the URL was taken and 0 that it was refused.
 */
#include "foundation/httpurl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

TEST(HttpUrl, SplitGivesHostPortAndPath) {
  struct Case {
    const char *url;
    const char *host;
    int port;
    const char *path;
  } cases[] = {
      {"http://h:8080/p", "h", 8080, "/p"},
      {"https://h/p?q=1", "h", 443, "/p?q=1"},
      {"http://h:8080", "h", 8080, ""},
      {"HTTP://Example.com/a/b", "Example.com", 80, "/a/b"},
      {"http://h/x:99", "h", 80, "/x:99"},  // a colon in the path is no port
  };
  for (const Case &c : cases) {
    char *host = nullptr;
    char *path = nullptr;
    int port = 0;
    ASSERT_EQ(urlSplit(c.url, &host, &port, &path), 1) << c.url;
    EXPECT_STREQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_STREQ(path, c.path) << c.url;
    free(host);
    free(path);
  }
}

TEST(HttpUrl, SplitRefusesTextsThatAreNoUrls) {
  for (const char *url : {"", "h:80/p", "ftp://h/p", "http:/h", "http://", "http://:80/p"}) {
    char *host = nullptr;
    char *path = nullptr;
    int port = 0;
    EXPECT_EQ(urlSplit(url, &host, &port, &path), 0) << url;
    // A refusal leaves both holders NULL, so there is nothing to free here.
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(path, nullptr);
  }
}

TEST(HttpUrl, HostPortAndHostCopyTheAuthority) {
  const char *url = "http://h.example:81/x/y";
  // No part can be longer than the whole URL, so this size always fits. The 'x' filling makes a
  // missing terminator show.
  std::string buf(strlen(url) + 1, 'x');
  EXPECT_EQ(urlHostPort(url, buf.data()), 1);
  EXPECT_STREQ(buf.c_str(), "h.example:81");
  EXPECT_EQ(urlHost(url, buf.data()), 1);
  EXPECT_STREQ(buf.c_str(), "h.example");
  // Refused text empties the buffer, so the host of the previous call does not linger.
  EXPECT_EQ(urlHostPort("no url here", buf.data()), 0);
  EXPECT_STREQ(buf.c_str(), "");
  int port = 0;
  EXPECT_EQ(urlPort("https://h:8443/", &port), 1);
  EXPECT_EQ(port, 8443);
  EXPECT_EQ(urlPort("HTTPS://h/", &port), 1);
  EXPECT_EQ(port, 443);
  // Port 0 counts as no port given, so the scheme's default applies.
  EXPECT_EQ(urlPort("http://h:0/", &port), 1);
  EXPECT_EQ(port, 80);
}
