// Tests of the response cache: creation from OXACacheDuration, hits and
// misses through the request handling, the rights check before a hit, the
// key's parts (password, encryption, output mode), expiry, invalidation, and
// that nothing is copied while no action is cacheable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/timeutil.h"
#include "oxa/oxaaction.h"
#include "oxa/oxacache.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "oxa/oxaserver.h"
#include "service/config.h"
#include "service/configparse.h"
#include "allocfail.h"
#include "testutil.h"
#include "../foundation/nomemory.h"

namespace {

// context is the std::string given along with this function; each piece is added to it, so the
// whole reply gathers there in the order of writing.
int captureWrite(const char *bytes, int32_t length, void *context) {
  static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(length));
  return 1;
}

// The handler is a plain function and cannot see the fixture, so it reports through these globals.
// SetUp resets them, which lets each fixture test count from 0.
int g_calls = 0;
bool g_teed = false;
int handlerCount(OxaServer *, OxaRequest *request, StringBuffer *, OxaResponse *response, char **) {
  g_calls++;
  // A reply that is being copied for the cache reaches the handler with another write function
  // than the one given to oxaServerHandleRequest, so comparing the pointers reveals the copying.
  if (response->write != captureWrite) g_teed = true;
  char *text = nullptr;
  oxaRequestGetString(request, 0, 0, 0, "text", &text, "");
  oxaResponseAddString(response, 0, nullptr, "vorn:text", text ? text : "");
  // The call number makes every fresh reply different, so a reply equal to an earlier one must
  // have come from memory.
  oxaResponseAddInt(response, 0, nullptr, "vorn:call", g_calls);
  free(text);
  return 0;
}

class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(oxaServerCreate(&server_, 1, 7000, nullptr, ""), OXA_OK);
    ASSERT_EQ(oxaServerSetClients(server_, "*.*.*.*", "127.0.0.1"), OXA_OK);
    for (auto [name, permission] : {std::pair{"echo", OXA_PERMISSION_QUERY}, std::pair{"secret", OXA_PERMISSION_ADMIN},
                                    std::pair{"update", OXA_PERMISSION_QUERY}}) {
      OxaAction *a = nullptr;
      ASSERT_EQ(oxaActionCreate(name, handlerCount, 0, nullptr, 0, permission, 0, &a), OXA_OK);
      ASSERT_EQ(oxaServerRegisterAction(&server_, &a, 0), OXA_OK);
    }
    g_calls = 0;
    g_teed = false;
  }
  void TearDown() override {
    // The test clock applies to the whole process; without this a fixed time would carry over into
    // the next test.
    timeSetTestClock(nullptr);
    oxaServerDestroy(&server_);
  }
  // Sends one request through parsing and handling without a socket, and returns what captureWrite
  // gathered. There is no connection to supply the client address and the encryption flag, so both
  // are set on the parsed request by hand.
  std::string serve(const std::string &target, const char *client = "127.0.0.1", int encrypted = 0,
                    int mode = OXA_OUTPUT_FULL) {
    std::string head = "GET /" + target;
    OxaRequest *request = nullptr;
    oxaServerParseRequest(server_, strDup(head.c_str()), nullptr, 0, &request);
    // The request owns its address string, so the old one is freed and a heap copy takes its
    // place.
    free(request->clientAddress);
    request->clientAddress = strDup(client);
    request->encryptResponse = encrypted;
    char *headCopy = strDup(head.c_str());
    char *bodyCopy = strDup("");
    StringBuffer *body = strbufCreate("");
    std::string out;
    oxaServerHandleRequest(&headCopy, &bodyCopy, body, server_, 0, client, request, captureWrite, &out, mode);
    free(headCopy);
    free(bodyCopy);
    strbufFree(body);
    oxaServerFreeRequest(&request);
    return out;
  }
  int32_t lastStatus() {
    OxaRequestLogRing *ring = server_->threadStates[0].ring;
    // current is the slot for the next record, so the latest one lies just before it. Adding the
    // ring size first keeps the index from going negative: a current of 0 gives the last slot.
    // Ring 0 is the right one because serve handles its requests as thread 0.
    return ring->entries[(ring->current + OXA_REQUEST_LOG_SIZE - 1) % OXA_REQUEST_LOG_SIZE].status;
  }
  OxaServer *server_ = nullptr;
};

}  // namespace

TEST(CacheCreate, DurationFromTheConfiguration) {
  // The setting is in milliseconds and the cache keeps whole seconds, rounded down: 1500 becomes
  // 1, and 999 still creates a cache, with a duration of 0. A missing, zero or negative value
  // creates none, and the call answers OXA_OK all the same.
  struct Case {
    const char *text;
    bool exists;
    int32_t duration;
  } cases[] = {{"", false, 0}, {"OXACacheDuration=0\n", false, 0}, {"OXACacheDuration=-5\n", false, 0},
               {"OXACacheDuration=1500\n", true, 1}, {"OXACacheDuration=999\n", true, 0},
               {"OXACacheDuration=60000\n", true, 60}};
  for (const Case &c : cases) {
    ConfigFile *cfg = nullptr;
    ASSERT_EQ(configCreateEmpty(&cfg, "t.cfg"), 0);
    ASSERT_EQ(configParseCopy(cfg, (std::string("[SERVER]\n") + c.text).c_str()), 0);
    OxaServer *server = nullptr;
    ASSERT_EQ(oxaServerCreate(&server, 1, 7000, nullptr, ""), OXA_OK);
    EXPECT_EQ(oxaCacheCreate(server, cfg), OXA_OK);
    EXPECT_EQ(server->cache != nullptr, c.exists) << c.text;
    if (server->cache) {
      EXPECT_EQ(server->cache->duration, c.duration) << c.text;
    }
    oxaServerDestroy(&server);
    configFree(&cfg);
  }
}

// With a cache but no cacheable action every request is dispatched, logged
// 1 or 3, and its reply is not copied.
TEST_F(Cache, NothingCacheableMeansEveryRequestIsDispatched) {
  ASSERT_EQ(oxaCacheCreateWithDuration(server_, 60000), OXA_OK);
  serve("action=echo&text=a");
  EXPECT_EQ(lastStatus(), OXA_LOG_SUCCESS);
  serve("action=echo&text=a");
  EXPECT_EQ(lastStatus(), OXA_LOG_SUCCESS);
  serve("action=secret", "10.0.0.1");
  EXPECT_EQ(lastStatus(), OXA_LOG_FORBIDDEN);
  // The forbidden request is turned away before the handler runs, so three requests make two
  // calls.
  EXPECT_EQ(g_calls, 2);
  EXPECT_FALSE(g_teed);
  EXPECT_EQ(server_->cache->entryCount, 0);
}

TEST_F(Cache, RepeatedRequestIsServedFromMemory) {
  ASSERT_EQ(oxaCacheCreateWithDuration(server_, 60000), OXA_OK);
  ASSERT_EQ(oxaCacheAddCacheable(server_->cache, "echo"), OXA_OK);
  ASSERT_EQ(oxaCacheAddCacheable(server_->cache, "secret"), OXA_OK);
  std::string first = serve("action=echo&text=a");
  EXPECT_TRUE(g_teed);
  EXPECT_EQ(lastStatus(), OXA_LOG_SUCCESS);
  std::string second = serve("action=echo&text=a");
  EXPECT_EQ(second, first);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(lastStatus(), OXA_LOG_CACHED);
  // Another parameter, password, encryption or output mode: another reply.
  serve("action=echo&text=b");
  EXPECT_EQ(g_calls, 2);
  serve("action=echo&text=a&password=x");
  serve("action=echo&text=a&password=y");
  EXPECT_EQ(g_calls, 4);
  serve("action=echo&text=a", "127.0.0.1", 1);
  EXPECT_EQ(g_calls, 5);
  std::string body = serve("action=echo&text=a", "127.0.0.1", 0, OXA_OUTPUT_BODY);
  EXPECT_EQ(g_calls, 6);
  // This form starts with the XML and has no HTTP header, so a stored full reply could not stand
  // in for it.
  EXPECT_EQ(body.rfind("<?xml", 0), 0u) << body;
  // nocache asks the action itself.
  serve("action=echo&text=a&nocache=true");
  EXPECT_EQ(g_calls, 7);
}

// A client without the rights for the action never gets the stored reply.
TEST_F(Cache, HitOnlyAfterTheRightsCheck) {
  ASSERT_EQ(oxaCacheCreateWithDuration(server_, 60000), OXA_OK);
  ASSERT_EQ(oxaCacheAddCacheable(server_->cache, "secret"), OXA_OK);
  std::string admin = serve("action=secret");
  EXPECT_TRUE(admin.find("<vorn:call>1</vorn:call>") != std::string::npos) << admin;
  std::string other = serve("action=secret", "10.0.0.1");
  EXPECT_EQ(other.rfind("HTTP/1.1 403 Forbidden", 0), 0u) << other;
  EXPECT_EQ(lastStatus(), OXA_LOG_FORBIDDEN);
  // The same text, with call number 1, shows that the refused request neither ran the handler nor
  // displaced the stored reply.
  EXPECT_EQ(serve("action=secret"), admin);
}

TEST_F(Cache, EntriesExpireAndInvalidatorsRemoveThem) {
  ASSERT_EQ(oxaCacheCreateWithDuration(server_, 10000), OXA_OK);
  ASSERT_EQ(oxaCacheAddCacheable(server_->cache, "echo"), OXA_OK);
  // When "update" runs, the entries of every action whose name matches the pattern are dropped.
  // The pattern is in upper case, as are the action names in the direct lookups of the next test.
  ASSERT_EQ(oxaCacheAddInvalidator(server_->cache, "update", "ECH*"), OXA_OK);
  // An entry lives as long as its age does not exceed the duration, here 10 seconds. Stored at
  // 1000000, it is still served at 1000010 and has expired at 1000011.
  int64_t now = 1000000;
  timeSetTestClock(&now);
  serve("action=echo&text=a");
  int64_t later = now + 10;
  timeSetTestClock(&later);
  serve("action=echo&text=a");
  EXPECT_EQ(g_calls, 1);
  later = now + 11;
  timeSetTestClock(&later);
  serve("action=echo&text=a");
  EXPECT_EQ(g_calls, 2);
  // The reply made at 1000011 replaced the expired one, so this request is a hit again.
  serve("action=echo&text=a");
  EXPECT_EQ(g_calls, 2);
  serve("action=update");
  EXPECT_EQ(g_calls, 3);
  EXPECT_EQ(server_->cache->entryCount, 0);
  serve("action=echo&text=a");
  EXPECT_EQ(g_calls, 4);
}

TEST_F(Cache, RemoveMovesTheLastEntry) {
  ASSERT_EQ(oxaCacheCreateWithDuration(server_, 60000), OXA_OK);
  ASSERT_EQ(oxaCacheAddCacheable(server_->cache, "echo"), OXA_OK);
  OxaRequest *request = nullptr;
  // The entries are stored directly under invented keys; the parsed request supplies the action
  // they belong to, which the lookups below name as "ECHO".
  oxaServerParseRequest(server_, strDup("GET /action=echo"), nullptr, 0, &request);
  for (const char *key : {"k0", "k1", "k2"}) oxaCacheStore(server_, request, key, strDup(key));
  oxaServerFreeRequest(&request);
  OxaResponseCache *cache = server_->cache;
  ASSERT_EQ(cache->entryCount, 3);
  // The last entry fills the gap and the others do not shift, so k0, k1, k2 becomes k2, k1. A
  // removal therefore changes which entry an index refers to, and the order of storing is lost.
  EXPECT_EQ(oxaCacheRemove(cache, 0), 1);
  EXPECT_STREQ(cache->entries[0].key, "k2");
  EXPECT_EQ(oxaCacheRemove(cache, 1), 0);
  EXPECT_EQ(cache->entryCount, 1);
  char *text = nullptr;
  EXPECT_EQ(oxaCacheLookup("ECHO", "k2", server_, nullptr, &text), 2);
  EXPECT_STREQ(text, "k2");
  // The text found is a copy for the caller to free; the cache keeps its own.
  free(text);
  EXPECT_EQ(oxaCacheLookup("ECHO", "k1", server_, nullptr, &text), OXA_CACHE_MISS);
  // A cacheable action without this key is a miss, while an action that was not added gets an
  // answer of its own, even though the key exists.
  EXPECT_EQ(oxaCacheLookup("OTHER", "k2", server_, nullptr, &text), OXA_CACHE_NOT_CACHEABLE);
  EXPECT_EQ(oxaCacheFindInvalidator(cache, "ECHO"), -1);
}

// Exhausted memory at any allocation of a cached request (C and C++ alike)
// gives a reply or nothing, never a crash, and leaves the cache usable.
TEST_F(Cache, AllocationFailuresAnywhereInACachedRequest) {
  ASSERT_EQ(oxaCacheCreateWithDuration(server_, 60000), OXA_OK);
  ASSERT_EQ(oxaCacheAddCacheable(server_->cache, "echo"), OXA_OK);
  long rounds = 0;
  serve("action=echo&text=stored");
  // Misses (a new text each time, stored afterwards) and hits of one text.
  for (bool hit : {false, true})
    for (bool onlyOne : {false, true}) {
      // Each turn moves the failing allocation one further, and the loop ends with the first
      // request that meets none.
      for (long spare = 0; spare < 2000; spare++) {
        rounds++;
        // A miss needs a text not used before, or a reply stored by an earlier turn would make it
        // a hit. rounds is not reset between the sweeps, so the texts stay unique.
        std::string head = "GET /action=echo&text=" + (hit ? std::string("stored") : "sweep" + std::to_string(rounds));
        OxaRequest *request = nullptr;
        oxaServerParseRequest(server_, strDup(head.c_str()), nullptr, 0, &request);
        char *headCopy = strDup(head.c_str());
        char *bodyCopy = strDup("");
        StringBuffer *body = strbufCreate("");
        std::string out;
        // Reserved outside the scope, so that captureWrite can append a reply of up to 4096 bytes
        // without an allocation of its own, which could fail and throw.
        out.reserve(4096);
        bool failed;
        {
          allocfail::Scope scope(spare, onlyOne);
          oxaServerHandleRequest(&headCopy, &bodyCopy, body, server_, 0, "127.0.0.1", request, captureWrite,
                                 &out, OXA_OUTPUT_FULL);
          // Must be read while the scope still exists; the cleanup below then runs with working
          // memory again.
          failed = scope.failed();
        }
        free(headCopy);
        free(bodyCopy);
        strbufFree(body);
        oxaServerFreeRequest(&request);
        if (!failed) break;
      }
    }
  EXPECT_GT(rounds, 100);  // the sweep reached the allocations of every step
  // A new text has to be handled and stored, and its repetition must bring back the same call
  // number, so storing and finding both still work after the sweep.
  std::string again = serve("action=echo&text=final");
  EXPECT_NE(again.find("<vorn:text>final</vorn:text>"), std::string::npos) << again;
  EXPECT_EQ(serve("action=echo&text=final"), again);
}
