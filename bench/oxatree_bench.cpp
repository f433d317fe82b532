// The response data tree and the request parser on answers and requests of
// the sizes a search server sees: a hit list of n hits with four fields each,
// written as XML; a query request with a few dozen parameters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/strbuf.h"
#include "oxa/oxarequest.h"
#include "oxa/oxatree.h"

namespace {

void BM_TreeHitListToXml(benchmark::State &state) {
  const int hits = static_cast<int>(state.range(0));
  for (auto _ : state) {
    OxaTree *tree = nullptr;
    oxaTreeCreate(&tree);
    oxaTreeAddInt(tree, 0, nullptr, "vorn:numhits", hits, nullptr);
    char path[32];
    for (int i = 0; i < hits; i++) {
      snprintf(path, sizeof path, "vorn:hit#{%d", i);
      oxaTreeAddString(tree, 0, path, "title", "A title & more", nullptr);
      oxaTreeAddString(tree, 0, path, "ref", "c:\\docs\\file.txt", nullptr);
      oxaTreeAddDouble(tree, 0, path, "score", 0.5 + i, 3, nullptr);
      oxaTreeAddInt(tree, 0, path, "id", i, nullptr);
    }
    StringBuffer *out = strbufCreate("");
    oxaTreeToXml(tree, out);
    benchmark::DoNotOptimize(out->length);
    strbufFree(out);
    oxaTreeDestroy(&tree);
  }
  state.SetItemsProcessed(state.iterations() * hits);
}
BENCHMARK(BM_TreeHitListToXml)->Arg(10)->Arg(1000);

void BM_ParseQueryRequest(benchmark::State &state) {
  std::string head = "GET /action=query&text=cats%20and%20dogs";
  for (int i = 0; i < 40; i++) head += "&p" + std::to_string(i) + "=v" + std::to_string(i);
  head += " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: bench\r\nAccept: */*\r\n";
  for (auto _ : state) {
    OxaRequest *request = nullptr;
    oxaServerParseRequest(nullptr, strdup(head.c_str()), nullptr, 0, &request);
    char *text = nullptr;
    oxaRequestGetString(request, OXA_LIST_PARAMS, 0, 0, "TEXT", &text, nullptr);
    benchmark::DoNotOptimize(text);
    free(text);
    oxaServerFreeRequest(&request);
  }
}
BENCHMARK(BM_ParseQueryRequest);

}  // namespace
