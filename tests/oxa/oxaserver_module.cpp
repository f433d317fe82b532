// An external action module for the action server tests. It offers
//   MODULEECHO  (query): answers the parameter "text" as vorn:echo;
//   MODULEADMIN (admin): answers vorn:admin = true;
//   MODULERAW   (query, returns status): writes the raw text "raw-bytes";
//   MODULEHOLD  (query): keeps its worker until three requests are held at
//               once (at most 10 s), then a little longer;
//   MODULESTATS (query): how many MODULEHOLD requests ran at most at once,
//               and how many were served.
// Built with OXA_TEST_MODULE_FAILS its fnOxaInitialize fills a slot and then
// refuses, so that the server must add none of its actions.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "oxa/oxaserver.h"

namespace {

OxaModuleApi *g_api = nullptr;

int echo(OxaServer *, OxaRequest *request, StringBuffer *, OxaResponse *response, char **) {
  char *text = nullptr;
  g_api->requestGetString(request, 0, 0, 0, "text", &text, "");
  g_api->responseAddString(response, 0, nullptr, "vorn:echo", text ? text : "");
  g_api->memFree(text);
  return 0;
}

[[maybe_unused]] int admin(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  g_api->responseAddBool(response, 0, nullptr, "vorn:admin", 1);
  return 0;
}

[[maybe_unused]] int raw(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *, char **ppExtra) {
  static const char text[] = "raw-bytes and more";
  char *copy = static_cast<char *>(malloc(sizeof text));
  memcpy(copy, text, sizeof text);
  *ppExtra = copy;
  return 9;  // only "raw-bytes" is written
}

std::mutex g_lock;
std::condition_variable g_cond;
int g_active = 0, g_most = 0, g_served = 0;

[[maybe_unused]] int hold(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  {
    std::unique_lock<std::mutex> lock(g_lock);
    g_active++;
    if (g_active > g_most) g_most = g_active;
    g_cond.notify_all();
    g_cond.wait_for(lock, std::chrono::seconds(10), [] { return g_most >= 3; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard<std::mutex> guard(g_lock);
  g_active--;
  g_served++;
  g_api->responseAddInt(response, 0, nullptr, "vorn:held", 1);
  return 0;
}

[[maybe_unused]] int stats(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_api->responseAddInt(response, 0, nullptr, "vorn:most", g_most);
  g_api->responseAddInt(response, 0, nullptr, "vorn:served", g_served);
  return 0;
}

void fill(OxaModuleAction *slot, const char *name, int32_t permission, int32_t returnsStatus,
          OxaActionHandler handler) {
  slot->name = name;
  slot->permission = permission;
  slot->returnsStatus = returnsStatus;
  slot->handler = handler;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fnOxaInitialize(OxaModuleTable *table) {
  if (!table || !table->api) return 1;
  g_api = table->api;
#ifdef OXA_TEST_MODULE_FAILS
  fill(table->slots[0], "MODULEBROKEN", 0, 0, echo);
  return 1;
#else
  fill(table->slots[0], "moduleecho", 0, 0, echo);
  fill(table->slots[1], "MODULEADMIN", 1, 0, admin);
  fill(table->slots[5], "MODULERAW", 0, 1, raw);
  fill(table->slots[6], "MODULEHOLD", 0, 0, hold);
  fill(table->slots[7], "MODULESTATS", 0, 0, stats);
  return 0;
#endif
}
