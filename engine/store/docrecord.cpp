/*
 * Keeps a document as one flat node array in which parents and children refer to each other by
 * index, so the array can be reallocated. A record goes through docInit, then docAddField with
 * each parent before its children, and ends in docFree or docDestroy. Nodes are removed by
 * lowering nodeCount; the slots above it keep their buffers until docAddField fills them again.
 * Cleanup therefore walks nodeCapacity, not nodeCount.
 */
#include "engine/store/docrecord.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/store/enginesettings.h"
#include "foundation/strbuf.h"
#include "foundation/wildcard.h"

namespace {

// From a capacity of 2 the list doubles up to 16384 entries, as 2 * 16384 is no longer below this
// limit, then grows in steps of 100. At 32684 entries the next step fails the test (32784), so
// docAddSection gives DOC_ERR_FULL and the counts stay within int16_t.
constexpr int32_t kSectionDoubleLimit = 32768;  // the list doubles while twice the count stays below
constexpr int32_t kSectionStepLimit = 32767;    // then grows by 100 while the count + 100 stays below
constexpr int32_t kSectionStep = 100;

// Replaces the slot's value by a copy of the bytes (the kept buffer reused).
bool setValue(FieldNode *slot, const char *bytes, int32_t length) {
  // Null bytes store an empty value, so a slot that was set has a buffer even without text.
  // Success is judged by the resulting length, which shows up a failed append.
  if (!slot->value) {
    slot->value = strbufCreateBytes(bytes ? bytes : "", bytes ? length : 0);
    return slot->value != nullptr && slot->value->length == (bytes ? length : 0);
  }
  strbufClear(slot->value);
  if (bytes && length > 0) {
    strbufAppendBytes(slot->value, bytes, length);
    return slot->value->length == length;
  }
  return true;
}

bool growChildren(FieldNode *parent) {
  if (parent->childCount < parent->childCapacity) return true;
  int32_t capacity = parent->childCapacity == 0
                         ? 4
                         : 2 * (parent->childCount > parent->childCapacity ? parent->childCount : parent->childCapacity);
  auto *grown = static_cast<int32_t *>(std::realloc(parent->children, static_cast<size_t>(capacity) * sizeof(int32_t)));
  if (!grown) return false;
  parent->children = grown;
  parent->childCapacity = capacity;
  return true;
}

}  // namespace

int32_t docInit(DocumentRecord *record) {
  if (!record) return DOC_ERR_ARGUMENT;
  std::memset(record, 0, sizeof *record);
  record->nodes = static_cast<FieldNode *>(std::calloc(1, sizeof(FieldNode)));
  record->sectionStarts = static_cast<uint16_t *>(std::calloc(2, sizeof(uint16_t)));
  if (!record->nodes || !record->sectionStarts) {
    std::free(record->nodes);
    std::free(record->sectionStarts);
    std::memset(record, 0, sizeof *record);
    return DOC_ERR_MEMORY;
  }
  record->nodeCapacity = 1;
  record->contentNode = -1;
  record->sectionCount = 1;
  record->sectionCapacity = 2;
  return DOC_OK;
}

void docReset(DocumentRecord *record) {
  if (!record) return;
  // Slots above nodeCount may still hold text and child lists from an earlier cut, so they are
  // emptied too. date, languageCode, contentFieldId and nodeId are not touched and keep their
  // values until set again.
  for (int32_t i = 0; record->nodes && i < record->nodeCapacity; i++) {
    FieldNode &n = record->nodes[i];
    if (n.value) strbufClear(n.value);
    std::free(n.children);
    n.children = nullptr;
    n.fieldId = 0;
    n.flags = 0;
    n.valueLength = 0;
    n.parent = 0;
    n.childCount = 0;
    n.childCapacity = 0;
  }
  record->nodeCount = 0;
  record->contentNode = -1;
  record->sectionNumber = 0;
  record->database = 0;
  record->reservedHalf = 0;
  record->reservedWord = 0;
  record->storedSize = 0;
  record->structureSize = 0;
  record->expiryDate = 0;
  record->securityType = 0;
  record->xmlFlag = 0;
  record->invertedAgent = 0;
  record->sectionCount = 1;
  if (record->sectionStarts) record->sectionStarts[0] = 0;
}

int32_t docAddField(DocumentRecord *record, const FieldNode *node) {
  if (!record || !record->nodes || !node) return DOC_ERR_ARGUMENT;
  if (node->parent < 0 || (node->parent != 0 && node->parent >= record->nodeCount)) return DOC_ERR_ARGUMENT;
  if (node->fieldId < 0 || node->fieldId > DOC_MAX_FIELD_ID) return DOC_ERR_RANGE;
  if (record->nodeCount >= record->nodeCapacity) {
    if (record->nodeCapacity > INT32_MAX / 2) return DOC_ERR_MEMORY;
    int32_t capacity = record->nodeCapacity * 2;
    auto *grown =
        static_cast<FieldNode *>(std::realloc(record->nodes, static_cast<size_t>(capacity) * sizeof(FieldNode)));
    if (!grown) return DOC_ERR_MEMORY;
    // New slots must be zero, since setValue, docReset and docFree look at the value and children
    // of slots never filled.
    std::memset(grown + record->nodeCapacity, 0,
                static_cast<size_t>(capacity - record->nodeCapacity) * sizeof(FieldNode));
    record->nodes = grown;
    record->nodeCapacity = capacity;
  }
  // The first node is listed under no parent, though its parent index is 0. Room for the child is
  // made before the slot is filled, and the link is set only after the value copy has succeeded.
  bool linked = record->nodeCount > 0 && node->parent < record->nodeCount;
  if (linked && !growChildren(&record->nodes[node->parent])) return DOC_ERR_MEMORY;
  int32_t index = record->nodeCount;
  FieldNode &slot = record->nodes[index];
  const StringBuffer *v = node->value;
  if (!setValue(&slot, v ? v->data : nullptr, v ? v->length : 0)) return DOC_ERR_MEMORY;
  slot.fieldId = node->fieldId;
  slot.flags = node->flags;
  slot.valueLength = slot.value->length;
  slot.parent = node->parent;
  // A slot above an earlier cut may still own the child list of the node that was there.
  std::free(slot.children);
  slot.children = nullptr;
  slot.childCount = 0;
  slot.childCapacity = 0;
  slot.indexingWords[0] = slot.indexingWords[1] = 0;
  if (linked) {
    FieldNode &parent = record->nodes[node->parent];
    parent.children[parent.childCount++] = index;
  }
  record->nodeCount++;
  return index;
}

int32_t docAddSection(DocumentRecord *record, int32_t nodeIndex) {
  if (!record || !record->sectionStarts) return DOC_ERR_ARGUMENT;
  if (nodeIndex < 0 || nodeIndex > DOC_MAX_SECTION_NODE) return DOC_ERR_RANGE;
  int32_t count = record->sectionCount;
  if (count >= record->sectionCapacity) {
    int32_t capacity;
    if (2 * count < kSectionDoubleLimit) capacity = 2 * record->sectionCapacity;
    else if (count + kSectionStep < kSectionStepLimit) capacity = record->sectionCapacity + kSectionStep;
    else return DOC_ERR_FULL;
    if (capacity > INT16_MAX) capacity = INT16_MAX;
    if (capacity <= count) return DOC_ERR_FULL;
    auto *grown = static_cast<uint16_t *>(
        std::realloc(record->sectionStarts, static_cast<size_t>(capacity) * sizeof(uint16_t)));
    if (!grown) return DOC_ERR_MEMORY;
    record->sectionStarts = grown;
    record->sectionCapacity = static_cast<int16_t>(capacity);
  }
  record->sectionStarts[count] = static_cast<uint16_t>(nodeIndex);
  record->sectionCount = static_cast<int16_t>(count + 1);
  return DOC_OK;
}

void docFree(DocumentRecord *record) {
  if (!record) return;
  for (int32_t i = 0; record->nodes && i < record->nodeCapacity; i++) {
    strbufFree(record->nodes[i].value);
    std::free(record->nodes[i].children);
  }
  std::free(record->nodes);
  std::free(record->sectionStarts);
  std::memset(record, 0, sizeof *record);
}

void docDestroy(DocumentRecord **record) {
  if (!record || !*record) return;
  docFree(*record);
  std::free(*record);
  *record = nullptr;
}

int docNameMatchesList(const char *name, const PatternList *list) {
  if (!list) return 0;
  return strMatchPatternList(list, name);
}

// The first pass collects texts, the second swaps them in. Chunks must sit behind all ordinary
// nodes, because everything from the lowest chunk index on is cut: with node 1 split into nodes 3
// and 4, smallest becomes 3 and nodes 0 to 2 remain.
int32_t docJoinSplitFields(DocumentRecord *record) {
  if (!record || !record->nodes) return DOC_ERR_ARGUMENT;
  int32_t smallest = record->nodeCount;
  // Each parent's text is built whole before anything changes, so a failure
  // leaves the record as it was.
  std::vector<std::pair<int32_t, StringBuffer *>> joined;
  bool ok = true;
  for (int32_t i = 0; ok && i < record->nodeCount; i++) {
    FieldNode &n = record->nodes[i];
    if (!(n.flags & DOC_NODE_SPLIT_PARENT) || n.childCount == 0) continue;
    StringBuffer *text = strbufCreateBytes("", 0);
    ok = text != nullptr;
    int64_t expected = 0;
    for (int32_t c = 0; ok && c < n.childCount; c++) {
      int32_t child = n.children[c];
      if (child < smallest) smallest = child;
      if (child < 0 || child >= record->nodeCount || !record->nodes[child].value) continue;
      const StringBuffer *v = record->nodes[child].value;
      expected += v->length;
      strbufAppendBytes(text, v->data, v->length);
      ok = text->length == expected;
    }
    // A text whose append failed is listed too, so the cleanup after the loop frees it; only when
    // emplace_back throws must it be freed here.
    if (text) {
      try {
        joined.emplace_back(i, text);
      } catch (...) {
        strbufFree(text);
        ok = false;
      }
    }
  }
  if (!ok) {
    for (auto &j : joined) strbufFree(j.second);
    return DOC_ERR_MEMORY;
  }
  for (auto &j : joined) {
    FieldNode &n = record->nodes[j.first];
    strbufFree(n.value);
    n.value = j.second;
    n.valueLength = n.value->length;
    n.flags = static_cast<uint16_t>(n.flags & ~DOC_NODE_SPLIT_PARENT);
    n.childCount = 0;
  }
  record->nodeCount = smallest;
  return DOC_OK;
}

DocumentRecord *docTakeBestTermsFieldsOf(DocumentRecord *record, int32_t bestTermsFieldId) {
  if (!record || !record->nodes) return nullptr;
  auto *out = static_cast<DocumentRecord *>(std::calloc(1, sizeof(DocumentRecord)));
  if (!out || docInit(out) != DOC_OK) {
    std::free(out);
    return nullptr;
  }
  if (bestTermsFieldId <= 0) return out;  // no best-terms field: nothing to take
  int32_t first = -1;
  for (int32_t i = 0; i < record->nodeCount; i++) {
    const FieldNode &n = record->nodes[i];
    if (n.fieldId != bestTermsFieldId) continue;
    if (first < 0) first = i;
    FieldNode copy = n;
    // The source's parent index does not apply in out, and docAddField would refuse one beyond
    // out's node count.
    copy.parent = 0;
    int32_t added = docAddField(out, &copy);
    if (added < 0) {
      docDestroy(&out);
      return nullptr;
    }
    // A node taken from under node 2 gets parent 2 back, an index into the source and not into
    // out. The child list of out's node 0 still names the nodes added after it.
    out->nodes[added].parent = n.parent;
  }
  // Only now the source changes: parents let go of their best-terms children.
  for (int32_t i = 0; i < record->nodeCount; i++) {
    FieldNode &n = record->nodes[i];
    if (n.childCount > 0 && n.children[0] >= 0 && n.children[0] < record->nodeCount &&
        record->nodes[n.children[0]].fieldId == bestTermsFieldId)
      n.childCount = 0;
  }
  // Everything from the first best-terms node on is cut, whatever its field, so these nodes are
  // expected at the end of the record.
  if (first >= 0) record->nodeCount = first;
  return out;
}

DocumentRecord *docTakeBestTermsFields(DocumentRecord *record) {
  // The shared pointer keeps the settings alive during the call. Without settings, id 0 gives an
  // empty record and leaves the source whole.
  std::shared_ptr<const EngineSettings> s = settingsGet();
  return docTakeBestTermsFieldsOf(record, s ? s->bestTermsFieldId : 0);
}
