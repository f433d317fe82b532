// The client handle: creation rules for the two host texts, the setters'
// bounds, the user-parameter text and its room, filling from a configuration
// section, and a destroy that releases everything (LeakSanitizer watches).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/zelhandle.h"
#include "service/config.h"
#include "service/configparse.h"
#include "testutil.h"

namespace {

struct Handle {
  ZelHandle h{};
  ~Handle() { zelDestroyZel(&h); }
};

}  // namespace

TEST(ZelHandle, CreateTakesTheHostTexts) {
  struct Case {
    const char *host, *second;
    int rc;
    const char *wantHost, *wantSecond;
  } cases[] = {
      {nullptr, "S", ZEL_OK, "S", "S"},
      {"", "S", ZEL_OK, "S", "S"},
      {"H", nullptr, ZEL_OK, "H", "H"},
      {"H", "S", ZEL_OK, "H", "S"},
      {"H", "", ZEL_OK, "H", ""},
      {nullptr, nullptr, ZEL_ERR_BAD_ARGUMENT, "old", "old2"},
      {"", "", ZEL_ERR_BAD_ARGUMENT, "old", "old2"},
      {"", nullptr, ZEL_ERR_BAD_ARGUMENT, "old", "old2"},
  };
  for (const Case &c : cases) {
    ZelHandle h{};
    std::strcpy(h.host, "old");
    std::strcpy(h.secondHost, "old2");
    h.queryPort = 5;
    EXPECT_EQ(zelCreateZel(&h, c.host, c.second, 7000, 7001), c.rc);
    EXPECT_STREQ(h.host, c.wantHost);
    EXPECT_STREQ(h.secondHost, c.wantSecond);
    if (c.rc == ZEL_OK) {
      EXPECT_EQ(h.queryPort, 7000);
      EXPECT_EQ(h.indexPort, 7001);
      EXPECT_EQ(h.timeout1, 60);
      EXPECT_EQ(h.timeout2, 1000);
      EXPECT_EQ(h.scrambleMode, nullptr);
      EXPECT_EQ(h.oxaPort, 0);
    } else {
      EXPECT_EQ(h.queryPort, 5);  // nothing changed
    }
  }
  EXPECT_EQ(zelCreateZel(nullptr, "H", nullptr, 1, 1), ZEL_ERR_BAD_ARGUMENT);
}

TEST(ZelHandle, HostsThatDoNotFitAreRefused) {
  std::string h49(49, 'h'), h50(50, 'h');
  Handle a;
  ASSERT_EQ(zelCreateZel(&a.h, h49.c_str(), nullptr, 1, 2), ZEL_OK);
  EXPECT_EQ(std::string(a.h.host), h49);
  Handle b;
  EXPECT_EQ(zelCreateZel(&b.h, h50.c_str(), nullptr, 1, 2), ZEL_ERR_BAD_ARGUMENT);
  EXPECT_EQ(zelCreateZel(&b.h, "h", h50.c_str(), 1, 2), ZEL_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(b.h.host, "");
}

TEST(ZelHandle, ProxySettings) {
  Handle a;
  ASSERT_EQ(zelCreateZel(&a.h, "127.0.0.1", nullptr, 1000, 1000), ZEL_OK);
  std::string p49(49, 'p'), p50(50, 'p');
  EXPECT_EQ(zelAddProxySettings(&a.h, p50.c_str(), 8080, "u", "pw"), ZEL_OK);
  EXPECT_STREQ(a.h.proxyHost, "");  // 50 characters: ignored
  EXPECT_EQ(a.h.proxyPort, 0);
  EXPECT_EQ(zelAddProxySettings(&a.h, nullptr, 8080, "u", "pw"), ZEL_OK);
  EXPECT_STREQ(a.h.proxyHost, "");
  EXPECT_EQ(zelAddProxySettings(&a.h, p49.c_str(), 8080, p50.c_str(), "pw"), ZEL_OK);
  EXPECT_EQ(std::string(a.h.proxyHost), p49);
  EXPECT_EQ(a.h.proxyPort, 8080);
  EXPECT_STREQ(a.h.proxyUser, "");  // too long: emptied
  EXPECT_STREQ(a.h.proxyPassword, "pw");
  EXPECT_EQ(zelAddProxySettings(&a.h, "proxy", 3128, "u", nullptr), ZEL_OK);
  EXPECT_STREQ(a.h.proxyUser, "u");
  EXPECT_STREQ(a.h.proxyPassword, "");
  EXPECT_EQ(zelAddProxySettings(nullptr, "proxy", 1, "u", "p"), ZEL_ERR_BAD_ARGUMENT);
}

TEST(ZelHandle, SettersCheckTheirArguments) {
  Handle a;
  ASSERT_EQ(zelCreateZel(&a.h, "127.0.0.1", nullptr, 1000, 1000), ZEL_OK);
  EXPECT_EQ(zelSetHTTPTimeOut(&a.h, 0, 5), ZEL_ERR_BAD_ARGUMENT);
  EXPECT_EQ(zelSetHTTPTimeOut(&a.h, 5, 0), ZEL_ERR_BAD_ARGUMENT);
  EXPECT_EQ(a.h.timeout1, 60);
  EXPECT_EQ(zelSetHTTPTimeOut(&a.h, 5, 9), ZEL_OK);
  EXPECT_EQ(a.h.timeout1, 5);
  EXPECT_EQ(a.h.timeout2, 9);
  EXPECT_EQ(zelSetOXAPort(&a.h, 0), ZEL_ERR_BAD_ARGUMENT);
  EXPECT_EQ(a.h.oxaPort, 0);
  EXPECT_EQ(zelSetOXAPort(&a.h, 6200), ZEL_OK);
  EXPECT_EQ(a.h.oxaPort, 6200);
  EXPECT_EQ(zelSetThrottle(&a.h, 56000), ZEL_OK);
  EXPECT_EQ(a.h.throttle, 56000);
  EXPECT_EQ(zelSetThrottle(nullptr, 1), ZEL_ERR_BAD_ARGUMENT);

  EXPECT_EQ(zelSetIndexDir(nullptr, "/x"), ZEL_OK);
  EXPECT_EQ(zelSetIndexToFile(&a.h, 7), ZEL_OK);
  EXPECT_EQ(a.h.indexToFile, 1);
  ASSERT_NE(a.h.indexDirectory, nullptr);
  EXPECT_STREQ(a.h.indexDirectory, "");
  EXPECT_EQ(zelSetIndexDir(&a.h, "/srv/cmd"), ZEL_OK);
  EXPECT_STREQ(a.h.indexDirectory, "/srv/cmd");
  EXPECT_EQ(zelSetIndexToFile(&a.h, 0), ZEL_OK);
  EXPECT_EQ(a.h.indexToFile, 0);
  EXPECT_STREQ(a.h.indexDirectory, "/srv/cmd");  // a set directory stays
  EXPECT_EQ(zelSetIndexDir(&a.h, nullptr), ZEL_OK);
  EXPECT_EQ(a.h.indexDirectory, nullptr);
  EXPECT_EQ(zelSetIndexToFile(nullptr, 1), ZEL_ERR_BAD_ARGUMENT);

  EXPECT_EQ(zelSetEncryption(&a.h, 2), ZEL_OK);
  ASSERT_NE(a.h.scrambleMode, nullptr);
  EXPECT_EQ(*a.h.scrambleMode, 2);
  EXPECT_EQ(zelSetEncryption(&a.h, 1), ZEL_OK);  // the old integer is freed
  EXPECT_EQ(*a.h.scrambleMode, 1);
}

TEST(ZelHandle, UserParameters) {
  Handle a;
  ASSERT_EQ(zelCreateZel(&a.h, "127.0.0.1", nullptr, 1000, 1000), ZEL_OK);
  EXPECT_EQ(zelGetUserParameterLength(&a.h), 30);
  EXPECT_EQ(zelGetUserParameterLength(nullptr), 30);
  EXPECT_EQ(zelSetUserParameters(&a.h, "U", nullptr, nullptr, "D"), ZEL_OK);
  EXPECT_EQ(zelGetUserParameterLength(&a.h), 32);
  char *request = zelCreateRequest(&a.h, 2, "/qmethod=1");
  ASSERT_NE(request, nullptr);
  EXPECT_STREQ(request, "/qmethod=1&user=U&domain=D");
  std::free(request);
  // Null arguments keep a field; empty values are counted but not written.
  EXPECT_EQ(zelSetUserParameters(&a.h, "alice", "secret", "", nullptr), ZEL_OK);
  EXPECT_EQ(zelGetUserParameterLength(&a.h), 30 + 5 + 6 + 0 + 1);
  request = zelCreateRequest(&a.h, 1, "");
  ASSERT_NE(request, nullptr);
  EXPECT_STREQ(request, "&user=alice&pass=secret&domain=D");
  // The room asked for is enough: the longest keys with every value set.
  EXPECT_LE(std::strlen(request) + 1, static_cast<size_t>(zelGetUserParameterLength(&a.h)));
  std::free(request);
  EXPECT_EQ(zelCreateRequest(nullptr, 1, "/x"), nullptr);
  EXPECT_EQ(zelCreateRequest(&a.h, 1, nullptr), nullptr);
  EXPECT_EQ(zelSetUserParameters(nullptr, "u", "p", "g", "d"), ZEL_ERR_BAD_ARGUMENT);
}

TEST(ZelHandle, DestroyEmptiesTheHandleForReuse) {
  ZelHandle h{};
  ASSERT_EQ(zelCreateZel(&h, "127.0.0.1", "", 1000, 1000), ZEL_OK);
  zelSetUserParameters(&h, "u", "p", "g", "d");
  zelSetEncryption(&h, 2);
  zelSetIndexToFile(&h, 1);
  zelAddProxySettings(&h, "proxy", 3128, "pu", "pp");
  h.usePost = 1;
  EXPECT_EQ(zelDestroyZel(&h), ZEL_OK);
  EXPECT_EQ(h.user, nullptr);
  EXPECT_EQ(h.domain, nullptr);
  EXPECT_EQ(h.scrambleMode, nullptr);
  EXPECT_EQ(h.indexDirectory, nullptr);
  EXPECT_STREQ(h.host, "");
  EXPECT_STREQ(h.proxyHost, "");
  EXPECT_STREQ(h.proxyUser, "");
  EXPECT_EQ(h.queryPort, 0);
  EXPECT_EQ(h.proxyPort, 0);
  EXPECT_EQ(h.usePost, 0);
  EXPECT_EQ(h.indexToFile, 0);
  EXPECT_EQ(zelDestroyZel(&h), ZEL_OK);  // twice is harmless
  ASSERT_EQ(zelCreateZel(&h, "10.0.0.1", nullptr, 1, 2), ZEL_OK);
  EXPECT_EQ(zelDestroyZel(&h), ZEL_OK);
}

TEST(ZelHandle, FillsFromAConfigurationSection) {
  struct Case {
    const char *text;
    int rc;
    const char *host;
    int32_t queryPort, indexPort, post;
    const char *proxy, *proxyUser, *proxyPass;
  } cases[] = {
      {"[C]\nZelHost=zh\nHost=h\nQueryPort=7000\nPort=9\nIndexPort=7001\n", ZEL_OK, "zh", 7000, 7001, 0, "", "", ""},
      {"[C]\nZelHost=\nHost=h\nPort=9\n", ZEL_OK, "h", 9, 0, 0, "", "", ""},
      {"[C]\nIPAddress=10.1.2.3\nZelRequestMethod=yes\n", ZEL_OK, "10.1.2.3", 0, 0, 1, "", "", ""},
      {"[C]\nHost=h\nZelProxyHost=px\nZelProxyPort=3128\nZelProxyUser=pu\nZelProxyPass=pp\n", ZEL_OK, "h", 0, 0,
       0, "px", "pu", "pp"},
      {"[C]\nQueryPort=7000\n", ZEL_ERR_BAD_ARGUMENT, "", 0, 0, 0, "", "", ""},
      {"[Other]\nHost=h\n", ZEL_ERR_BAD_ARGUMENT, "", 0, 0, 0, "", "", ""},
  };
  for (const Case &c : cases) {
    std::string path = testMakeDir("zelcfg") + "/client.cfg";
    ASSERT_TRUE(testWriteFile(path, c.text));
    Handle a;
    EXPECT_EQ(zelCreateZelFromConfigFile(&a.h, path.c_str(), "C"), c.rc) << c.text;
    EXPECT_STREQ(a.h.host, c.host) << c.text;
    EXPECT_EQ(a.h.queryPort, c.queryPort) << c.text;
    EXPECT_EQ(a.h.indexPort, c.indexPort) << c.text;
    EXPECT_EQ(a.h.usePost, c.post) << c.text;
    EXPECT_STREQ(a.h.proxyHost, c.proxy) << c.text;
    EXPECT_STREQ(a.h.proxyUser, c.proxyUser) << c.text;
    EXPECT_STREQ(a.h.proxyPassword, c.proxyPass) << c.text;
  }
  Handle a;
  EXPECT_EQ(zelCreateZelFromConfigFile(&a.h, "/nonexistent/client.cfg", "C"), ZEL_ERR_BAD_ARGUMENT);
  EXPECT_EQ(zelclientHandleFromSection(&a.h, nullptr, "C"), ZEL_ERR_BAD_ARGUMENT);
}
