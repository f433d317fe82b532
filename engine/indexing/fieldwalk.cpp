/*
 * Picks the node values of a parsed document that go to the index cache, and later turns the
 * resulting term lists into best-terms nodes. The walk handles a node's children before the node
 * itself and threads the last add's result through as value. After indexing,
 * indexerAttachTermLists writes item ranges into the nodes and indexerBestTerms reads them back
 * section by section, so the attach must come first and the lists be freed last.
 */
#include "engine/indexing/fieldwalk.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/store/docrecord.h"
#include "engine/store/elog.h"
#include "engine/store/indexcache.h"
#include "engine/store/indexdoc.h"
#include "engine/store/xmlfields.h"
#include "foundation/strbuf.h"
#include "service/logstream.h"

namespace {

uint32_t propertiesOf(const FieldWalkContext *context, int32_t fieldId) {
  // An id outside the table, or no table at all, gives 0, which reads as neither indexed nor
  // flattening.
  if (context->fields == nullptr || fieldId < 0 || fieldId >= xmlfieldsGetCount(context->fields)) return 0;
  return xmlfieldsGetProperties(context->fields, fieldId);
}

bool hasValue(const FieldNode &node) {
  return node.value != nullptr && node.value->data != nullptr && node.value->length > 0;
}

int addEntry(const FieldWalkContext *context, const DocumentRecord *document, int32_t nodeIndex, int32_t fieldId) {
  return indexcacheAddFieldEntry(context->cache, document->nodes[nodeIndex].value, document, nodeIndex, fieldId, 0,
                                 context->fieldList);
}

// The list a node's {first, count} refers to: its own, or its split parent's.
const IndexTermList *listOf(const DocumentRecord *document, const IndexTermLists *lists, int32_t nodeIndex) {
  const FieldNode &node = document->nodes[nodeIndex];
  int32_t owner = nodeIndex;
  // A node that is its own parent, or whose parent index is out of range, is looked up under its
  // own index. Child 7 of split node 3 is looked up as 3.
  if (node.parent != nodeIndex && node.parent >= 0 && node.parent < document->nodeCount &&
      (document->nodes[node.parent].flags & FIELDWALK_NODE_SPLIT) != 0)
    owner = node.parent;
  for (int32_t i = 0; i < lists->count; ++i)
    if (lists->nodeIndexes[i] == owner) return lists->lists[i];
  return nullptr;
}

}  // namespace

int indexerWalkFieldNode(const FieldWalkContext *context, const DocumentRecord *document, int32_t nodeIndex,
                         int value) {
  const FieldNode &node = document->nodes[nodeIndex];
  if (!hasValue(node)) return value;
  uint32_t props = propertiesOf(context, node.fieldId);
  // value changes only when an entry is added, so a caller chaining calls ends with the result of
  // the last add.
  if ((props & FIELDWALK_INDEX_TYPE) != 0) value = addEntry(context, document, nodeIndex, node.fieldId);
  if (context->cache != nullptr && context->cache->fieldChecksum != 0 &&
      (node.fieldId < 0 || (props & FIELDWALK_CHECKSUM_EXCLUDED) == 0)) {
    int32_t nodeId = context->accumulator != nullptr ? context->accumulator->baseNodeId : 0;
    indexcacheAddFieldChecksum(context->cache, node.value->data, nodeId, node.fieldId);
  }
  return value;
}

int indexerWalkFieldTree(const FieldWalkContext *context, const DocumentRecord *document, int32_t nodeIndex,
                         int32_t flattenFieldId, int flatten, int value) {
  if (context == nullptr || document == nullptr || nodeIndex < 0 || nodeIndex >= document->nodeCount) return value;
  const FieldNode &node = document->nodes[nodeIndex];
  uint32_t props = propertiesOf(context, node.fieldId);
  if (flatten != 0) {
    // Inside a flattened subtree entries carry the flattening field's id: with field 7 flattening,
    // an indexed value of field 9 is added under 7. An indexed text node ends the descent at once.
    bool indexed = (props & FIELDWALK_INDEX_TYPE) != 0 && hasValue(node);
    if ((node.flags & FIELDWALK_NODE_TEXT) != 0 && indexed) return addEntry(context, document, nodeIndex, flattenFieldId);
    for (int32_t c = 0; c < node.childCount; ++c)
      if (node.children[c] != nodeIndex)
        value = indexerWalkFieldTree(context, document, node.children[c], flattenFieldId, 1, value);
    if (indexed) value = addEntry(context, document, nodeIndex, flattenFieldId);
    return value;
  }
  // The children are walked under this node's id, then the node itself still goes through
  // indexerWalkFieldNode below. A child index equal to the node's own is passed over, as it would
  // recurse without end.
  if ((props & FIELDWALK_FLATTEN_INDEX_TYPE) != 0) {
    for (int32_t c = 0; c < node.childCount; ++c)
      if (node.children[c] != nodeIndex)
        value = indexerWalkFieldTree(context, document, node.children[c], node.fieldId, 1, value);
  } else {
    for (int32_t c = 0; c < node.childCount; ++c) {
      int32_t child = node.children[c];
      if (child == nodeIndex || child < 0 || child >= document->nodeCount) continue;
      uint16_t flags = document->nodes[child].flags;
      // Text children that are not split are treated as leaves; a split one is walked as a tree so
      // that its own children are reached too.
      if ((flags & FIELDWALK_NODE_TEXT) != 0 && (flags & FIELDWALK_NODE_SPLIT) == 0)
        value = indexerWalkFieldNode(context, document, child, value);
      else
        value = indexerWalkFieldTree(context, document, child, 0, 0, value);
    }
  }
  return indexerWalkFieldNode(context, document, nodeIndex, value);
}

void indexerAttachTermLists(DocumentRecord *document, const IndexTermLists *lists) {
  if (document == nullptr || lists == nullptr) return;
  for (int32_t i = 0; i < lists->count; ++i) {
    const IndexTermList *list = lists->lists[i];
    int32_t index = lists->nodeIndexes[i];
    // Cut lists are passed over, so their nodes keep the ranges they already hold.
    if (list == nullptr || list->cuts != 0 || list->count == 0 || index < 0 || index >= document->nodeCount) continue;
    document->nodes[index].indexingWords[0] = 0;
    document->nodes[index].indexingWords[1] = static_cast<uint32_t>(list->count);
  }
}

void indexerFreeTermLists(IndexTermLists *lists) { indexcacheFreeTermLists(lists); }

int32_t indexerBestTerms(DocumentRecord *document, const IndexTermLists *lists, const BestTermsOptions *options) {
  if (document == nullptr || lists == nullptr || options == nullptr) return 0;
  // Read once before anything is appended, so the best-terms nodes added on the way are not
  // themselves walked.
  int32_t nodeCount = document->nodeCount;
  std::vector<int32_t> set;
  try {
    // Room for every node up front means that no push_back below has to allocate, so nothing can
    // throw outside this try block.
    set.reserve(static_cast<size_t>(nodeCount));
  } catch (const std::bad_alloc &) {
    elogIndex(LOG_LEVEL_ERROR, "Error: Unable to allocate %d bytes for best terms fieldID list.\n", nodeCount);
    return 0;
  }
  int32_t added = 0;
  for (int32_t n = 0; n < nodeCount; ++n) {
    const FieldNode &node = document->nodes[n];
    if (node.indexingWords[1] != 0 && listOf(document, lists, n) != nullptr) set.push_back(n);
    // A section runs up to the node before the next one flagged as a section. With 8 nodes and the
    // flag on node 5, the set is closed at n = 4 and again at n = 7.
    bool sectionEnds = n + 1 == nodeCount || (document->nodes[n + 1].flags & FIELDWALK_NODE_SECTION) != 0;
    if (!sectionEnds || set.empty()) continue;
    int64_t total = 0;
    for (int32_t s : set) total += document->nodes[s].indexingWords[1];
    auto *items = static_cast<IndexTermItem *>(std::malloc(static_cast<size_t>(total) * sizeof(IndexTermItem)));
    if (items == nullptr) {
      elogIndex(LOG_LEVEL_ERROR, "Error: Unable to allocate %d bytes for best terms list.\n",
                static_cast<int>(total * static_cast<int64_t>(sizeof(IndexTermItem))));
      set.clear();
      continue;
    }
    int32_t count = 0;
    for (int32_t s : set) {
      // The set holds only nodes for which listOf found a list, so list is not null here. The
      // range is held to the list: first 10 with a count of 8 in a list of 15 copies 5 items.
      const IndexTermList *list = listOf(document, lists, s);
      int32_t first = static_cast<int32_t>(document->nodes[s].indexingWords[0]);
      int32_t take = static_cast<int32_t>(document->nodes[s].indexingWords[1]);
      if (first < 0 || first > list->count) continue;
      if (take > list->count - first) take = list->count - first;
      std::memcpy(items + count, list->items + first, static_cast<size_t>(take) * sizeof(IndexTermItem));
      count += take;
    }
    StringBuffer *text = nullptr;
    indexcacheSelectBestTerms(options->index, options->termsPerDoc, items, 0, count, &text);
    std::free(items);
    int32_t parent = set.back();
    set.clear();
    if (text != nullptr && text->length > 0) {
      FieldNode best{};
      best.value = text;
      best.fieldId = options->bestTermsFieldId;
      best.flags = FIELDWALK_NODE_TEXT;
      best.parent = parent;
      if (docAddField(document, &best) >= 0) ++added;
    }
    strbufFree(text);
  }
  return added;
}
