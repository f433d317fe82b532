// Tests of a server configured for XSLT stylesheets on a machine without the
// library: it keeps serving, reads templates in the tag language and warns.
// (A program of its own: a loaded library stays loaded for the process.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "oxa/oxaaction.h"
#include "oxa/oxapipe.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "oxa/oxaserver.h"
#include "oxa/oxaxslt.h"
#include "service/config.h"
#include "service/configparse.h"
#include "testutil.h"

namespace {

std::vector<std::string> g_log;
std::mutex g_logLock;
void collectLog(int32_t, const char *text) {
  std::lock_guard<std::mutex> guard(g_logLock);
  g_log.push_back(text);
}

int captureWrite(const char *bytes, int32_t length, void *context) {
  static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(length));
  return 1;
}

int handlerValue(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  oxaResponseAddString(response, 0, nullptr, "vorn:numhits", "7");
  return 0;
}

}  // namespace

TEST(XsltMissing, ServerStaysInTagModeAndWarns) {
  std::string empty = testMakeDir("nolibrary");
  oxaXsltSetLibraryDirectory(empty.c_str());
  std::string dir = testMakeDir("tmpl");
  ASSERT_TRUE(testWriteFile(dir + "/page.tmpl", "<p><vorn_tag:vorn:numhits></p>"));
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configCreateEmpty(&cfg, "t.cfg"), 0);
  ASSERT_EQ(configParseCopy(cfg, ("[SERVER]\nPORT=7000\nTHREADS=1\nXSLTEMPLATES=on\n[PATHS]\nTEMPLATEDIRECTORY=" + dir + "\n").c_str()), 0);
  OxaServer *server = nullptr;
  ASSERT_EQ(oxaServerCreateFromConfig(&server, &cfg, nullptr, "", -1), OXA_OK);
  EXPECT_EQ(server->xsltEnabled, 0);
  EXPECT_EQ(oxaXsltLoad(server), OXA_XSLT_MISSING);
  oxaServerSetLogCallback(&server, collectLog);
  free(server->workingDirectory);
  server->workingDirectory = strDup(testMakeDir("work").c_str());
  OxaAction *a = nullptr;
  ASSERT_EQ(oxaActionCreate("value", handlerValue, 0, nullptr, 0, 0, 0, &a), OXA_OK);
  ASSERT_EQ(oxaServerRegisterAction(&server, &a, 0), OXA_OK);

  // The run warns (it is stopped at once: the service check says no).
  oxaPipeSetRunningCheck([] { return 0; });
  ASSERT_EQ(oxaServerSetVersionInfo(server, "1", 1, "d"), OXA_OK);
  EXPECT_EQ(oxaServerRun(server), OXA_OK);
  oxaPipeSetRunningCheck(nullptr);
  bool warned = false;
  for (const std::string &line : g_log) warned = warned || line.find("templates are read in tag mode") != std::string::npos;
  EXPECT_TRUE(warned);

  // A template request is answered from the tag language.
  std::string head = "GET /action=value&template=page&directtemplate=true";
  OxaRequest *request = nullptr;
  oxaServerParseRequest(server, strDup(head.c_str()), nullptr, 0, &request);
  char *headCopy = strDup(head.c_str());
  char *bodyCopy = strDup("");
  StringBuffer *body = strbufCreate("");
  std::string out;
  oxaServerHandleRequest(&headCopy, &bodyCopy, body, server, 0, "127.0.0.1", request, captureWrite, &out,
                         OXA_OUTPUT_FULL);
  free(headCopy);
  free(bodyCopy);
  strbufFree(body);
  oxaServerFreeRequest(&request);
  EXPECT_EQ(out, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>7</p>");
  oxaServerDestroy(&server);
  configFree(&cfg);
}
