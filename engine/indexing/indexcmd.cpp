/*
 * Carries out deletions of indexed documents: by reference, by document id or id range, by whole
 * database, from a file of delete lines, and by similarity. A command's parameter string is cut
 * into values, references are brought to one compared form, looked up through the reference hash,
 * checked against the stored fields, and the matching ids are queued for deletion in the node
 * table. Queued commands report through their queue entry. Inline calls made by an index job have
 * no entry and may park a reference that matched nothing in a deferred list, to be tried again
 * later. indexcmdInstallHandlers connects both routes to the indexer.
 */
#include "engine/indexing/indexcmd.h"

#include "engine/indexing/indexjob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/indexing/indexer.h"
#include "engine/indexing/indexqueue.h"
#include "engine/query/querymath.h"
#include "engine/store/database.h"
#include "engine/store/docrecord.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "engine/store/nodehash.h"
#include "engine/store/nodetable.h"
#include "engine/store/xmlfields.h"
#include "foundation/file.h"
#include "foundation/ptrstack.h"
#include "foundation/rwlock.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/url.h"
#include "platform/osfile.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/configsave.h"
#include "service/logstream.h"
#include "service/serviceutils.h"

namespace {

// A parameter value stops at the first of these. '+' is not among them, so "docs=A+B&dbname=News"
// yields "A+B" for "docs=" and the list can be split afterwards.
constexpr const char *kValueEnds = "& \n\r\t";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The decimal number at p (digits only), held at INT32_MAX.
int32_t readNumber(const char *p) {
  // The sum is 64-bit so that the step past INT32_MAX can be seen before it overflows:
  // "2147483648" reaches 214748364, then 2147483648, and comes back as INT32_MAX. Text without a
  // leading digit gives 0, so callers that must tell 0 from no number test isDigit first.
  int64_t n = 0;
  for (; isDigit(*p); ++p) {
    n = n * 10 + (*p - '0');
    if (n > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(n);
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first case-insensitive occurrence of the key's first n bytes (ASCII
// letters; nothing is allocated).
const char *findKey(const char *text, const char *key, size_t n) {
  if (!text || !key) return nullptr;
  // A length larger than the key is brought down to the key's own length, and an empty key matches
  // nothing rather than everywhere.
  n = strnlen(key, n);
  if (n == 0) return nullptr;
  // The key is found anywhere in the text, also inside a longer word: "dbname=" matches at offset
  // 3 of "zeldbname=News". Callers that need it at the start compare the result with the text's
  // beginning, as readRange does.
  for (const char *p = text; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] && lowerAscii(p[i]) == lowerAscii(key[i])) i++;
    if (i == n) return p;
  }
  return nullptr;
}

// The pieces of text between the separators (empty pieces dropped).
std::vector<std::string> splitAt(const char *text, const char *separators) {
  std::vector<std::string> items;
  std::string current;
  // The closing NUL is treated as one more separator, so the last piece is stored before the loop
  // ends. "A++B+" split at "+" gives "A" and "B"; NULL text gives no pieces.
  for (const char *p = text ? text : "";; ++p) {
    if (*p == '\0' || std::strchr(separators, *p)) {
      if (!current.empty()) items.push_back(current);
      current.clear();
      if (!*p) break;
    } else {
      current += *p;
    }
  }
  return items;
}

// A stored or given reference brought to the compared form (see the
// header): decoded when asked, cut, trimmed when asked, ASCII letters upper,
// '\' as '/'. The order is the one the adding code hashes in.
void normalise(std::string &s, bool unescape, bool trim) {
  if (unescape) {
    // Decoding works in place and can shorten the text, so the string's size is then brought back
    // to the position of the NUL. Without that the left-over bytes would take part in the
    // comparison.
    urlDecode(s.data());
    s.resize(std::strlen(s.c_str()));
  }
  // The limit counts decoded bytes, blanks included, because the cut comes after decoding and
  // before trimming. With decoding and trimming asked for, "%20docs%5Ca" becomes " docs\a", then
  // "docs\a", then "DOCS/A".
  if (s.size() > static_cast<size_t>(INDEXCMD_MAX_REFERENCE)) s.resize(INDEXCMD_MAX_REFERENCE);
  if (trim) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) b++;
    while (e > b && isBlank(s[e - 1])) e--;
    s = s.substr(b, e - b);
  }
  for (char &c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c == '\\') c = '/';
  }
}

NodeTable *engineTable() { return engineGetStores()->nodeTable; }
XmlFieldTable *engineFields() { return engineGetStores()->xmlFields; }

// Without settings, or with a row outside the table, the answer is that the row does not trim.
// This lets callers pass a row they have not checked.
bool rowTrims(const EngineSettings *s, int32_t row) {
  return s && row >= 0 && row < s->hashFieldCount && s->hashFields[row].trimSpaces;
}

// 1 when one reference field of the document (restricted to the ids when
// given) holds the normalised reference.
bool documentHolds(const DocumentRecord *d, const std::string &reference, int32_t fieldCount,
                   const int32_t *fieldIds, bool trimStored) {
  const XmlFieldTable *fields = engineFields();
  for (int32_t i = 0; i < d->nodeCount; i++) {
    const FieldNode &n = d->nodes[i];
    if (!n.value || !n.value->data || n.value->length <= 0) continue;
    if (!(xmlfieldsGetProperties(fields, n.fieldId) & XMLFIELD_REFERENCE)) continue;
    // A field count of 0 or a NULL id list means no restriction: each reference field of the
    // document is then compared.
    if (fieldCount > 0 && fieldIds && std::find(fieldIds, fieldIds + fieldCount, n.fieldId) == fieldIds + fieldCount)
      continue;
    std::string value(n.value->data, static_cast<size_t>(n.value->length));
    // The stored value is never decoded, only the reference looked for is. A stored "A%20B"
    // therefore stays as it is and does not equal a given "A%20B", which was decoded to "A B".
    normalise(value, false, trimStored);
    if (value == reference) return true;
  }
  return false;
}

// Counts the reference-field values of the document equal to the reference.
int32_t equalFields(const DocumentRecord *d, const std::string &reference) {
  const XmlFieldTable *fields = engineFields();
  int32_t equal = 0;
  for (int32_t i = 0; i < d->nodeCount; i++) {
    const FieldNode &n = d->nodes[i];
    if (!n.value || !n.value->data || n.value->length <= 0) continue;
    if (!(xmlfieldsGetProperties(fields, n.fieldId) & XMLFIELD_REFERENCE)) continue;
    std::string value(n.value->data, static_cast<size_t>(n.value->length));
    // Trimming is fixed here because indexcmdRefsToIds, the caller, trims its reference too; both
    // sides must be treated alike or equal references would differ in their blanks.
    normalise(value, false, true);
    if (value == reference) equal++;
  }
  return equal;
}

// Deletes the reference in the reference fields among ids. The fields are
// grouped by the hash field row their values were hashed into (the row the
// field-name table records for each), so each lookup asks the row that holds
// the hashes; fallbackRow stands for a field without a row. 1 when anything
// was queued.
int deleteInFields(const char *reference, int32_t database, const int32_t *ids, int32_t count, int32_t fallbackRow) {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  const XmlFieldTable *fields = engineFields();
  std::map<int32_t, std::vector<int32_t>> byRow;
  for (int32_t i = 0; i < count; i++) {
    const XmlFieldEntry *e = xmlfieldsGetEntry(fields, ids[i]);
    // Fields in the list that are not reference fields are passed over, so a wide field pattern
    // cannot delete by the value of an ordinary field.
    if (!e || !(e->properties.load(std::memory_order_relaxed) & XMLFIELD_REFERENCE)) continue;
    int32_t row = e->hashField.load(std::memory_order_relaxed);
    if (!s || row < 0 || row >= s->hashFieldCount) row = fallbackRow;
    byRow[row].push_back(ids[i]);
  }
  int deleted = 0;
  // One lookup per row: with fields 3 and 7 hashed into row 0 and field 5 into row 2, row 0 is
  // asked for {3, 7} and row 2 for {5}. The reference is passed on with unescape set to 1, so it
  // must arrive here still escaped. Decoding it earlier as well would turn "%2541" into "%41" and
  // then into "A".
  for (auto &[row, list] : byRow)
    if (engineDeleteMatchingNodes(0, reference, database, 1, static_cast<int32_t>(list.size()), list.data(), row,
                                  rowTrims(s.get(), row) ? 1 : 0))
      deleted = 1;
  return deleted;
}

bool hasReferenceField(const int32_t *ids, int32_t count) {
  for (int32_t i = 0; i < count; i++)
    if (xmlfieldsGetProperties(engineFields(), ids[i]) & XMLFIELD_REFERENCE) return true;
  return false;
}

// One line of the file into line (cut at its first LF or CR): false at the
// end of the file. A line longer than INDEXCMD_MAX_LINE is read to its end
// and reported through overlong with line left empty.
bool readLine(FILE *f, std::string *line, bool *overlong) {
  if (line) line->clear();
  *overlong = false;
  char piece[4096];
  // The state spans several fgets pieces of one line. Once cut is set, the rest of the line is
  // read and thrown away, so "ab\rcd\n" gives "ab". kept counts the bytes even when line is NULL.
  bool any = false, cut = false;
  size_t kept = 0;
  while (std::fgets(piece, sizeof piece, f)) {
    any = true;
    size_t n = std::strlen(piece);
    bool end = n > 0 && piece[n - 1] == '\n';
    if (!cut && !*overlong) {
      size_t upto = std::strcspn(piece, "\r\n");
      if (upto < n) cut = true;
      // Reading goes on after the limit is passed, up to the line feed, so that the next call
      // starts at a new line and not in the middle of this one.
      if (kept + upto > static_cast<size_t>(INDEXCMD_MAX_LINE)) {
        *overlong = true;
        if (line) line->clear();
      } else {
        if (line) line->append(piece, upto);
        kept += upto;
      }
    }
    if (end) break;
  }
  // An empty line returns true with line empty, and so does a last line without a line feed. False
  // means that nothing at all could be read.
  return any;
}

// The default similar-document finder: it lists nothing.
int findNoSimilar(uint32_t, int32_t, PointerStack *) { return platReturnZero(); }
// One finder serves the whole process. dedupDeleteByDocId calls it without testing for NULL, so it
// must hold a function at all times; dedupSetSimilarFinder puts the default back when it is given
// NULL.
DedupSimilarFinder g_finder = findNoSimilar;

// A "range=[first,last]" item (the key in any case): kRangeItem with both
// numbers and *lastText at the second; kNoRange for an item that is none (no
// ']' or no digit after the key); kBadRange when the number after ',' is
// missing.
enum RangeItem { kNoRange, kRangeItem, kBadRange };
// The outputs are written only for kRangeItem. "range=[5,9]" gives 5, 9 and the text "9]";
// "range=[5]" and "range=[5],9" are bad ranges, while "range=[x,9]" is no range. Numbers are held
// at INT32_MAX, and first may be greater than last, which the callers have to cope with.
RangeItem readRange(const std::string &item, int64_t *first, int64_t *last, const char **lastText) {
  const char *p = item.c_str();
  if (item.size() < 7 || findKey(p, "range=[", 7) != p) return kNoRange;
  const char *start = p + 7;
  const char *close = std::strchr(start, ']');
  if (!close || !isDigit(*start)) return kNoRange;
  const char *comma = std::strchr(start, ',');
  if (!comma || comma > close || !isDigit(comma[1])) return kBadRange;
  *first = readNumber(start);
  *last = readNumber(comma + 1);
  *lastText = comma + 1;
  return kRangeItem;
}

}  // namespace

// ---- Parameter readers ----

int indexcmdGetParam(const char *text, const char *key, int32_t keyLength, char **value) {
  // *value must be NULL on entry, so that a value read earlier is not overwritten and leaked.
  if (!text || !*text || !key || !*key || keyLength < 1 || !value || *value) return INDEXCMD_ERR_ARGUMENT;
  size_t n = strnlen(key, static_cast<size_t>(keyLength));
  const char *at = findKey(text, key, n);
  // A missing key is not an error: the result is INDEXCMD_OK and *value stays NULL. Callers
  // therefore look at the value, not only at the result.
  if (!at) return INDEXCMD_OK;
  at += n;
  char *copy = strDupN(at, static_cast<int32_t>(std::strcspn(at, kValueEnds)));
  if (!copy) return INDEXCMD_ERR_MEMORY;
  *value = copy;
  return INDEXCMD_OK;
}

int indexcmdParseIdList(const char *text, uint32_t **ids, int32_t *count) {
  if (!text || !*text || !ids || *ids || !count) return INDEXCMD_ERR_ARGUMENT;
  *count = 0;
  try {
    std::vector<std::string> items = splitAt(text, "+ ");
    // An upper estimate of the ids to come, kept so that a range can be refused before it is
    // expanded. The separators plus 2 leave room for one id per item and one spare, and a range
    // adds last minus first. "1+range=[5,9]+20" starts at 4 and rises to 8, for 7 ids.
    int64_t size = static_cast<int64_t>(strCountChar(text, '+') + strCountChar(text, ' ')) + 2;
    std::vector<uint32_t> out;
    for (const std::string &item : items) {
      const char *p = item.c_str();
      int64_t a = 0, b = 0;
      const char *lastText = nullptr;
      RangeItem range = readRange(item, &a, &b, &lastText);
      // A malformed range is dropped and the remaining items are still read; the result does not
      // show it.
      if (range == kBadRange) continue;
      if (range == kRangeItem) {
        if (a < b) {
          // The test comes before the loop that expands the range, so a huge range costs a log
          // line and no memory. Later items are still taken if they fit.
          if (size + (b - a) >= INDEXCMD_MAX_IDS) {
            elogIndex(LOG_LEVEL_ALWAYS, "Warning: maximum size of integer array exceeded; ignoring %s\n", lastText);
            continue;
          }
          size += b - a;
        }
        // The counter is 64-bit, so a range ending at INT32_MAX still terminates. "range=[5,5]"
        // adds one id, and "range=[9,5]" adds none.
        for (int64_t id = a; id <= b; id++) out.push_back(static_cast<uint32_t>(id));
      } else if (isDigit(*p)) {
        out.push_back(static_cast<uint32_t>(readNumber(p)));
      }
    }
    // No usable item is a success with *ids NULL and *count 0. Otherwise the array comes from
    // malloc and belongs to the caller.
    if (out.empty()) return INDEXCMD_OK;
    auto *copy = static_cast<uint32_t *>(std::malloc(out.size() * sizeof(uint32_t)));
    if (!copy) return INDEXCMD_ERR_MEMORY;
    std::memcpy(copy, out.data(), out.size() * sizeof(uint32_t));
    *ids = copy;
    *count = static_cast<int32_t>(out.size());
    return INDEXCMD_OK;
  } catch (const std::bad_alloc &) {
    return INDEXCMD_ERR_MEMORY;
  }
}

int indexcmdRefsToIds(const char *text, uint32_t **ids, int32_t *count) {
  // This call extends a list: ids already in *ids are kept at the front and the new ones follow. A
  // positive count with no array is refused.
  if (!text || !*text || !ids || !count || *count < 0 || (*count > 0 && !*ids)) return INDEXCMD_ERR_ARGUMENT;
  NodeTable *table = engineTable();
  uint32_t *candidates = nullptr;
  try {
    std::vector<uint32_t> found(*ids, *ids + *count);
    for (std::string reference : splitAt(text, "+ ")) {
      normalise(reference, true, true);
      if (reference.empty()) continue;
      int32_t n = 0;
      // The hash only names candidates. Each one is loaded and its reference fields compared
      // below, since different references can share a hash.
      if (nodehashFindByReference(reference.c_str(), &candidates, &n, nullptr) != NODEHASH_OK) continue;
      for (int32_t i = 0; i < n; i++) {
        if (!nodetableNodeExists(table, candidates[i])) continue;
        DocumentRecord *d = nodetableLoadDocument(table, candidates[i], NODETABLE_LOAD_REFERENCE);
        if (!d) continue;
        int32_t equal = 0;
        // The record is a plain pointer, so it has to be released here before the exception goes
        // on to the outer handler, which frees only the candidates.
        try {
          equal = equalFields(d, reference);
        } catch (...) {
          docDestroy(&d);
          throw;
        }
        docDestroy(&d);
        // The id goes in once for each matching field: a document holding the reference in two
        // reference fields adds its id twice.
        found.insert(found.end(), static_cast<size_t>(equal), candidates[i]);
      }
      std::free(candidates);
      candidates = nullptr;
    }
    // The count is handed back as an int32_t, so a longer list is refused instead of having its
    // length wrapped.
    if (found.size() > static_cast<size_t>(INT32_MAX)) return INDEXCMD_ERR_MEMORY;
    uint32_t *copy = nullptr;
    if (!found.empty()) {
      copy = static_cast<uint32_t *>(std::malloc(found.size() * sizeof(uint32_t)));
      if (!copy) return INDEXCMD_ERR_MEMORY;
      std::memcpy(copy, found.data(), found.size() * sizeof(uint32_t));
    }
    // The old array is given up only when its replacement is complete, so on a memory error the
    // caller still has its list unchanged.
    std::free(*ids);
    *ids = copy;
    *count = static_cast<int32_t>(found.size());
    return INDEXCMD_OK;
  } catch (const std::bad_alloc &) {
    std::free(candidates);
    return INDEXCMD_ERR_MEMORY;
  }
}

char *indexcmdNormaliseReference(const char *reference, int unescape, int trim) {
  if (!reference) return nullptr;
  try {
    std::string s(reference);
    normalise(s, unescape != 0, trim != 0);
    // The copy belongs to the caller. NULL comes back for a NULL reference and when memory runs
    // out.
    return strDup(s.c_str());
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// ---- Finding documents ----

int32_t DocIdsfromField(const char *reference, int32_t database, uint32_t **ids, int32_t *capacity, int32_t *count,
                        int includeUncommitted, const uint32_t *excluded, int32_t excludedCount, int unescape,
                        int trace, int32_t fieldCount, const int32_t *fieldIds, int32_t hashFieldIndex, int trim) {
  // The count is cleared before the argument test, so a caller reads 0 even when the call is
  // refused.
  if (count) *count = 0;
  if (!reference || !ids || !capacity || !count) return 0;
  NodeTable *table = engineTable();
  std::shared_ptr<const EngineSettings> s = settingsGet();
  uint32_t *candidates = nullptr;
  int32_t found = 0;
  try {
    std::string ref(reference);
    if (trace) elogQuery(LOG_LEVEL_FULL, "DocIdsfromField: Before unescpe '%s'\n", ref.c_str());
    // Decoding is done here so that the trace can show the text before and after it. normalise is
    // then called with unescape off, because a second decoding would change references that
    // contain an escaped '%'.
    if (unescape) {
      urlDecode(ref.data());
      ref.resize(std::strlen(ref.c_str()));
    }
    if (trace) elogQuery(LOG_LEVEL_FULL, "DocIdsfromField: After unescpe '%s'\n", ref.c_str());
    normalise(ref, false, trim != 0);
    // The stored values were hashed trimmed when their row trims, whether or
    // not the caller trimmed the reference itself.
    bool trimStored = trim || rowTrims(s.get(), hashFieldIndex);
    // A reference that is empty, or blank and trimmed to nothing, is not looked up at all.
    int32_t n = table && !ref.empty() ? nodehashFindNodesWithHash(hashFieldIndex, ref.c_str(), &candidates) : 0;
    // The array is made large enough for each candidate to match, so the loop below can store
    // without testing. A caller may start with NULL and capacity 0, as realloc then allocates. If
    // growing fails, the old array is kept and n becomes 0, so nothing is written.
    if (n > 0 && n >= *capacity) {
      auto *grown = static_cast<uint32_t *>(std::realloc(*ids, static_cast<size_t>(n) * sizeof(uint32_t)));
      if (!grown) {
        elogQuery(LOG_LEVEL_ERROR, "Unable to create nodelist\n");
        n = 0;
      } else {
        *ids = grown;
        *capacity = n;
      }
    }
    uint32_t lastCommitted = nodetableGetLastCommittedNodeId(table);
    for (int32_t i = 0; i < n; i++) {
      uint32_t id = candidates[i];
      if (id < 1) continue;
      NodeRecord r{};
      // The lock is held only while the id is checked against the table's node count and the
      // record is copied; the tests that follow use the copy. Both steps need the same lock, as
      // the count could otherwise change between them.
      nodetableReadLock(table);
      bool held = id < table->header[NODETABLE_H_NODES] && nodetableGetRecord(table, id, &r);
      nodetableReadUnlock(table);
      if (!held) continue;
      // A negative database number means any database.
      if (database >= 0 && r.database != database) continue;
      if (excluded && excludedCount > 0 && std::find(excluded, excluded + excludedCount, id) != excluded + excludedCount)
        continue;
      if (r.date == NODETABLE_DELETED) continue;
      // Ids above the last committed one belong to documents not yet committed. Deletions include
      // them, while indexcmdFirstDocIdFromRef leaves them out.
      if (!includeUncommitted && id > lastCommitted) continue;
      DocumentRecord *d = nodetableLoadDocument(table, id, NODETABLE_LOAD_REFERENCE);
      if (!d) {
        elogQuery(LOG_LEVEL_ERROR, "Unable to load fields for node %d\n", static_cast<int>(id));
        continue;
      }
      bool holds = false;
      try {
        holds = documentHolds(d, ref, fieldCount, fieldIds, trimStored);
      } catch (...) {
        docDestroy(&d);
        throw;
      }
      docDestroy(&d);
      if (!holds) continue;
      if (trace) elogQuery(LOG_LEVEL_FULL, "DocIdsfromField: found doc id %d'\n", static_cast<int>(id));
      (*ids)[found++] = id;
    }
  } catch (const std::bad_alloc &) {
    elogQuery(LOG_LEVEL_ERROR, "Unable to create nodelist\n");
  }
  std::free(candidates);
  // With no match the caller's array is freed as well, even one it brought along, so it must keep
  // no other pointer to it. After a memory error, ids found up to then are still returned.
  if (found == 0) {
    std::free(*ids);
    *ids = nullptr;
    *capacity = 0;
  }
  *count = found;
  return found;
}

int32_t indexcmdFirstDocIdFromRef(const char *reference, int32_t database, int unescape, int trace,
                                  int32_t fieldCount, const int32_t *fieldIds, int32_t hashFieldIndex, int trim) {
  uint32_t *ids = nullptr;
  int32_t capacity = 0, count = 0;
  DocIdsfromField(reference, database, &ids, &capacity, &count, 0, nullptr, 0, unescape, trace, fieldCount, fieldIds,
                  hashFieldIndex, trim);
  // This is the first match in the order of the hash lookup, which need not be the lowest id; -1
  // means no committed document matched.
  int32_t first = count > 0 ? static_cast<int32_t>(ids[0]) : -1;
  std::free(ids);
  return first;
}

int engineDeleteMatchingNodes(int32_t keepNodeId, const char *reference, int32_t database, int unescape,
                              int32_t fieldCount, const int32_t *fieldIds, int32_t hashFieldIndex, int trim) {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  uint32_t *ids = nullptr;
  int32_t capacity = 0, count = 0;
  // Uncommitted documents are included, so a document added earlier in the same job can be deleted
  // too.
  DocIdsfromField(reference, database, &ids, &capacity, &count, 1, nullptr, 0, unescape, s ? s->refLog : 0,
                  fieldCount, fieldIds, hashFieldIndex, trim);
  NodeTable *table = engineTable();
  int queued = 0;
  for (int32_t i = 0; i < count; i++) {
    // Spares one document that holds the same reference: with matches 4, 9 and 12 and keepNodeId
    // 12, only 4 and 9 are queued. A value of 0 or less spares none.
    if (keepNodeId > 0 && ids[i] == static_cast<uint32_t>(keepNodeId)) continue;
    elogIndex(LOG_LEVEL_FULL, "Deleting node (%d) - matched by %s\n", static_cast<int>(ids[i]), reference);
    if (nodetableQueueDeletion(table, ids[i])) queued = 1;
  }
  std::free(ids);
  return queued;
}

// ---- Deferred reference deletes ----

int indexcmdDeleteListInit(DeferredDeleteList **list) {
  if (!list || *list) return INDEXCMD_ERR_ARGUMENT;
  auto *l = static_cast<DeferredDeleteList *>(std::calloc(1, sizeof(DeferredDeleteList)));
  if (!l) return INDEXCMD_ERR_MEMORY;
  l->entries = static_cast<DeferredDeleteEntry *>(std::calloc(8, sizeof(DeferredDeleteEntry)));
  if (!l->entries) {
    std::free(l);
    return INDEXCMD_ERR_MEMORY;
  }
  l->capacity = 8;
  *list = l;
  return INDEXCMD_OK;
}

int indexcmdDeleteListAdd(DeferredDeleteList *list, const char *reference, int32_t database, int32_t hashFieldIndex,
                          const char *fieldSpec) {
  if (!list || !reference || list->count < 0) return INDEXCMD_ERR_ARGUMENT;
  // The array grows while it still has spare places: from capacity 8 it goes to 16 when the second
  // entry is added, and to 32 at the tenth.
  if (list->count > list->capacity - 8 || list->count >= list->capacity || !list->entries) {
    // Checked before doubling, since twice a larger capacity would not fit an int32_t.
    if (list->capacity > INT32_MAX / 2) return INDEXCMD_ERR_MEMORY;
    int32_t grown = std::max(8, list->capacity * 2);
    while (list->count >= grown) grown *= 2;
    auto *e = static_cast<DeferredDeleteEntry *>(
        std::realloc(list->entries, static_cast<size_t>(grown) * sizeof(DeferredDeleteEntry)));
    // A failed realloc leaves the old block valid, and the list still points to it, so the entries
    // added before are not lost.
    if (!e) return INDEXCMD_ERR_MEMORY;
    list->entries = e;
    list->capacity = grown;
  }
  // Both strings are copied before the entry is stored. If one copy fails, the other is freed and
  // the count stays as it was, so the list never holds half an entry. The reference is kept
  // escaped, as deleteInFields expects it.
  char *ref = strDup(reference);
  char *spec = fieldSpec ? strDup(fieldSpec) : nullptr;
  if (!ref || (fieldSpec && !spec)) {
    std::free(ref);
    std::free(spec);
    return INDEXCMD_ERR_MEMORY;
  }
  list->entries[list->count++] = DeferredDeleteEntry{ref, database, hashFieldIndex, spec};
  return INDEXCMD_OK;
}

void indexcmdDeleteListRun(DeferredDeleteList *list) {
  if (!list) return;
  for (int32_t i = 0; i < list->count; i++) {
    const DeferredDeleteEntry &e = list->entries[i];
    const char *spec = e.fieldSpec ? e.fieldSpec : "";
    int32_t n = 0;
    // The field list is matched now and not when the entry was added, so field names that came
    // into the table in between take part.
    int32_t *ids = xmlfieldsMatchFieldList(engineFields(), spec, &n);
    if (!ids) {
      elogIndex(LOG_LEVEL_WARNING, "No fields match %s. No documents were deleted\n", spec);
      continue;
    }
    int deleted = 0;
    // The exception is caught per entry, so that one failure does not keep the remaining entries
    // from being tried.
    try {
      deleted = deleteInFields(e.reference, e.database, ids, n, e.hashFieldIndex);
    } catch (const std::bad_alloc &) {
      elogIndex(LOG_LEVEL_ERROR, "Error: out of memory deleting by reference\n");
    }
    if (!deleted) elogIndex(LOG_LEVEL_NORMAL, "Failed to delete document [%s].\n", e.reference);
    std::free(ids);
  }
  // The list is emptied whether or not the deletions succeeded: an entry gets one further try, not
  // more.
  indexcmdDeleteListClear(list);
}

void indexcmdDeleteListClear(DeferredDeleteList *list) {
  if (!list) return;
  for (int32_t i = 0; i < list->count; i++) {
    std::free(list->entries[i].reference);
    std::free(list->entries[i].fieldSpec);
  }
  // Only the strings are released. The entries array and its capacity stay for the next additions,
  // until indexcmdDeleteListFree.
  list->count = 0;
}

void indexcmdDeleteListFree(DeferredDeleteList **list) {
  // The caller's pointer is set to NULL at the end, so a second call finds nothing to do.
  if (!list || !*list) return;
  indexcmdDeleteListClear(*list);
  std::free((*list)->entries);
  std::free(*list);
  *list = nullptr;
}

// ---- Command handlers ----

int32_t indexcmdDeleteRefEx(DeferredDeleteList *list, const char *parameters, int32_t id, int inlineCall) {
  // Inline calls pass -1 as the id and have no queue entry, so they must not write a status.
  if (!inlineCall) indexqueueSetStatus(id, 0, 1);
  char *field = nullptr, *dbName = nullptr, *docs = nullptr;
  int32_t *fieldIds = nullptr;
  int32_t result = INDEXQ_STATUS_SUCCESS;
  try {
    indexcmdGetParam(parameters, "field=", 6, &field);
    indexcmdGetParam(parameters, "zeldbname=", 10, &dbName);
    if (!dbName || !*dbName) {
      std::free(dbName);
      dbName = nullptr;
      indexcmdGetParam(parameters, "dbname=", 7, &dbName);
    }
    // -1 stands for any database. It is kept only when no database was named: an unknown or
    // deleted name ends the command as a bad one, and does not widen the deletion to the other
    // databases.
    int32_t database = -1;
    if (dbName && *dbName) {
      database = databaseFind(dbName);
      if (database == DATABASE_NOT_FOUND || databaseIsDeleted(database)) result = INDEXQ_STATUS_BAD_COMMAND;
    }
    if (result == INDEXQ_STATUS_SUCCESS) {
      indexcmdGetParam(parameters, "docs=", 5, &docs);
      if (!docs || !*docs) {
        elogIndex(LOG_LEVEL_WARNING, "Warning: No valid docID's specified.\n");
        result = INDEXQ_STATUS_BAD_COMMAND;
      }
    }
    std::shared_ptr<const EngineSettings> s = settingsGet();
    int32_t rows = s ? s->hashFieldCount : 0;
    int32_t fieldCount = 0, fieldRow = 0;
    if (result == INDEXQ_STATUS_SUCCESS && field && *field) {
      // Resolving yields the matching field ids and a hash row. deleteInFields uses that row only
      // for fields whose own row is not recorded.
      xmlfieldsResolveFieldListIn(engineFields(), s ? s->hashFields : nullptr, rows, field, &fieldRow, &fieldCount,
                                  &fieldIds);
      if (fieldCount == 0) {
        elogIndex(LOG_LEVEL_WARNING,
                  "No fields match the specified reference field \"%s\". No documents were deleted.\n", field);
        result = INDEXQ_STATUS_BAD_COMMAND;
      } else if (!hasReferenceField(fieldIds, fieldCount)) {
        elogIndex(LOG_LEVEL_ERROR, "%s does not correspond to a reference field\n", field);
        result = INDEXQ_STATUS_BAD_COMMAND;
      }
    }
    if (result == INDEXQ_STATUS_SUCCESS) {
      // Each row's fields, resolved once for every reference of the command.
      std::vector<std::vector<int32_t>> rowFields(static_cast<size_t>(field && *field ? 0 : rows));
      for (int32_t r = 0; r < static_cast<int32_t>(rowFields.size()); r++) {
        int32_t hashIndex = 0, n = 0;
        int32_t *ids = nullptr;
        xmlfieldsResolveFieldListIn(engineFields(), s->hashFields, rows, s->hashFields[r].fieldSpec, &hashIndex, &n,
                                    &ids);
        if (ids) rowFields[static_cast<size_t>(r)].assign(ids, ids + n);
        std::free(ids);
      }
      // The split comes before any decoding, so a plus sign inside a reference can be written
      // "%2B": "A%2BB+C" gives "A%2BB" and "C", and the first is later decoded to "A+B".
      for (std::string reference : splitAt(docs, "+")) {
        if (reference.size() > static_cast<size_t>(INDEXCMD_MAX_REFERENCE)) reference.resize(INDEXCMD_MAX_REFERENCE);
        const char *ref = reference.c_str();
        // With a field given, only that field's ids are searched. A reference that matches nothing
        // does not change the result; inline, it is deferred with the field text as given, to be
        // resolved again later.
        if (field && *field) {
          if (!deleteInFields(ref, database, fieldIds, fieldCount, fieldRow) && list && inlineCall)
            indexcmdDeleteListAdd(list, ref, database, fieldRow, field);
          continue;
        }
        // Without a field, each configured hash row is searched, and a match in one does not end
        // the search, because other documents may hold the reference in another row.
        int deleted = 0;
        for (int32_t r = 0; r < rows; r++) {
          const std::vector<int32_t> &ids = rowFields[static_cast<size_t>(r)];
          if (!ids.empty() && deleteInFields(ref, database, ids.data(), static_cast<int32_t>(ids.size()), r))
            deleted = 1;
        }
        // Nothing deleted in any row: every row is tried again once the
        // documents that follow in the file are committed.
        if (!deleted && list && inlineCall)
          for (int32_t r = 0; r < rows; r++) indexcmdDeleteListAdd(list, ref, database, r, s->hashFields[r].fieldSpec);
      }
    }
  } catch (const std::bad_alloc &) {
    elogIndex(LOG_LEVEL_ERROR, "Error: out of memory deleting by reference\n");
    result = INDEXQ_STATUS_BAD_COMMAND;
  }
  // The single way out for success, refusal and memory errors. Values never read are still NULL,
  // which free accepts.
  std::free(field);
  std::free(dbName);
  std::free(docs);
  std::free(fieldIds);
  return result;
}

int32_t indexcmdDeleteRef(const char *parameters, int32_t id) {
  // A queued command has no deferred list, so a reference that matches nothing is not tried again.
  return indexcmdDeleteRefEx(nullptr, parameters, id, 0);
}

int32_t indexcmdDeleteDoc(const char *parameters, int32_t id, int inlineCall) {
  if (!inlineCall) indexqueueSetStatus(id, 0, 1);
  if (!parameters || !strFindNoCase(parameters, "docs=")) return INDEXQ_STATUS_BAD_COMMAND;
  char *docs = nullptr;
  if (indexcmdGetParam(parameters, "docs=", 5, &docs) != INDEXCMD_OK) return INDEXQ_STATUS_BAD_COMMAND;
  NodeTable *table = engineTable();
  int32_t result = INDEXQ_STATUS_SUCCESS;
  try {
    for (const std::string &item : splitAt(docs, "+")) {
      const char *p = item.c_str();
      int64_t first = 0, lastId = 0;
      const char *lastText = nullptr;
      RangeItem range = readRange(item, &first, &lastId, &lastText);
      if (range == kBadRange) {
        // A malformed range makes the whole command report a bad command, but the other items are
        // still carried out.
        result = INDEXQ_STATUS_BAD_COMMAND;
        continue;
      }
      if (range == kRangeItem) {
        int32_t a = static_cast<int32_t>(first), b = static_cast<int32_t>(lastId);
        elogIndex(LOG_LEVEL_NORMAL, "Deleting documents %d through to %d\n", a, b);
        // Ids beyond the table name no document: the range stops at its end.
        int64_t last = std::min<int64_t>(b, table ? static_cast<int64_t>(table->header[NODETABLE_H_NODES]) - 1 : 0);
        // Adds up the results of the queueing calls, so the log reports what was queued and not
        // the width of the range.
        int32_t queued = 0;
        // With "range=[10,500]" and a node count of 21, the last id is 20 and the loop visits 10
        // to 20. Without that limit, a range up to INT32_MAX would make about two thousand million
        // calls.
        for (int64_t n = a; n <= last; n++) queued += nodetableQueueDeletion(table, static_cast<uint32_t>(n));
        elogIndex(LOG_LEVEL_NORMAL, "%d Documents Deleted\n", queued);
      } else if (isDigit(*p)) {
        int32_t n = readNumber(p);
        if (nodetableQueueDeletion(table, static_cast<uint32_t>(n)))
          elogIndex(LOG_LEVEL_FULL, "Deleted document %d.\n", n);
        else
          elogIndex(LOG_LEVEL_NORMAL, "Failed to delete document %d.\n", n);
      }
    }
  } catch (const std::bad_alloc &) {
    elogIndex(LOG_LEVEL_ERROR, "Error: out of memory deleting documents\n");
    result = INDEXQ_STATUS_BAD_COMMAND;
  }
  std::free(docs);
  return result;
}

namespace {

// Marks database n deleted in cfg, saves cfg to its own file and removes the
// database's section from it, under the action lock and the engine write
// lock: 0, or -1 after the error line.
int removeDatabaseFromConfig(ConfigFile *cfg, int32_t n, const std::string &name, int reload) {
  const char *command = "ZELREMOVEDBASE";
  char key[16];
  std::snprintf(key, sizeof key, "%d", n);
  std::string file = cfg && cfg->fileName ? cfg->fileName : "";
  // The database's key stays in the "Databases" section with the deleted mark as its value.
  // Removing the key instead would leave a gap in the numbering by which databases are addressed.
  int rc = cfg && !file.empty() ? configSetString(cfg, "Databases", key, DATABASE_DELETED_NAME) : CONFIG_ERR_ARGUMENT;
  engineInitLocks();
  RwLock *actionLock = engineGetActionLock();
  // The action lock is taken before the engine lock, and the two are released in the opposite
  // order. Code that takes both has to keep this order, or two threads could wait for each other.
  if (actionLock) rwlockWriteLock(actionLock);
  engineLock(ENGINE_LOCK_WRITE);
  if (rc == CONFIG_OK) {
    cfg->enciphered = 0;
    rc = serviceSaveConfigAs(cfg, file.c_str());
  }
  int result = 0;
  // The database's own section is removed from the file only after the save succeeded, and the
  // reload comes last so that it reads the finished file.
  if (rc == CONFIG_OK) {
    configRemoveSectionFromFile(file.c_str(), name.c_str());
    if (reload) engineReloadConfig();
    elogIndex(LOG_LEVEL_NORMAL, "%s: Successfully updated config file and wrote to disk.\n", command);
  } else {
    // This only chooses the message: a read-only file is told apart from other write failures. The
    // result is -1 either way.
    bool readOnly = rc == CONFIG_ERR_READONLY ||
                    (!file.empty() && osFileExists(file.c_str()) && osFileAccess(file.c_str(), OS_ACCESS_WRITE) != 0);
    if (readOnly)
      elogIndex(LOG_LEVEL_ERROR, "Error: %s could not write to configuration file, file is read-only.\n", command);
    else
      elogIndex(LOG_LEVEL_ERROR, "Error: %s could not write new configuration file.\n", command);
    result = -1;
  }
  engineUnlock();
  if (actionLock) rwlockWriteUnlock(actionLock);
  return result;
}

}  // namespace

int32_t indexcmdDeleteDatabaseIn(ConfigFile *cfg, const char *parameters, int32_t id, int remove, int reload) {
  indexqueueSetStatus(id, 0, 1);
  const char *command = remove ? "ZELREMOVEDBASE" : "ZELDELDBASE";
  int32_t result = INDEXQ_STATUS_SUCCESS;
  try {
    std::vector<std::string> items = splitAt(parameters, "+");
    // Empty parameters are treated as one empty item, so the loop runs once and reports that no
    // database was found, rather than ending as a success that did nothing.
    if (items.empty()) items.emplace_back();
    int32_t database = DATABASE_NOT_FOUND;
    std::string named = "NULL";
    for (const std::string &item : items) {
      const char *p = item.c_str();
      const char *at = nullptr;
      size_t keyLength = 0;
      // The longer key is tried first because "dbname=" also occurs inside "zeldbname="; the
      // length found here decides where the name starts.
      if ((at = findKey(p, "zeldbname=", 10))) keyLength = 10;
      else if ((at = findKey(p, "dbname=", 7))) keyLength = 7;
      if (at) {
        named = at;
        // The name runs to the end of the line, unlike values read by indexcmdGetParam, so
        // "dbname=My News" names "My News". A '+' still ends it, since the items were split there.
        named.resize(std::strcspn(named.c_str(), "\r\n"));
        std::string name = named.substr(keyLength);
        database = databaseFind(name.c_str());
      } else if ((at = findKey(p, "dbnum=", 6)) && isDigit(at[6])) {
        named = at;
        named.resize(std::strcspn(named.c_str(), "\r\n"));
        database = readNumber(at + 6);
        // Numbers start at 0, so the database count itself is already out of range.
        if (database >= databaseGetCount()) database = DATABASE_NOT_FOUND;
      }
      // A deleted slot is no database (its name is only the free-slot mark).
      if (database < 0 || databaseIsDeleted(database)) {
        elogIndex(LOG_LEVEL_WARNING, "Warning: %s database (%s) not found.\n", command, named.c_str());
        // The remaining items are still handled, and a later success does not clear this result.
        result = INDEXCMD_NO_DATABASE;
        continue;
      }
      // Kept as a copy, because the log lines and the config step use the name after the database
      // was emptied.
      std::string name = databaseGetRecord(database)->name;
      if (databaseIsReadOnly(database)) {
        elogIndex(LOG_LEVEL_WARNING, "Warning: %s database (%s) is read-only.\n", command, name.c_str());
        // A read-only database is left untouched with a warning, and the result stays as it was.
        continue;
      }
      int32_t deleted = nodetableDeleteDatabase(engineTable(), database);
      // Emptying ends here: the documents are gone, but the database keeps its entry in the
      // configuration and can be filled again.
      if (!remove) {
        elogIndex(LOG_LEVEL_NORMAL, "Emptied database %d: %s containing %d documents.\n", database, name.c_str(),
                  deleted);
        continue;
      }
      elogIndex(LOG_LEVEL_NORMAL,
                "Emptied database %d: %s containing %d documents. Attempting to remove database from config "
                "file...\n",
                database, name.c_str(), deleted);
      if (removeDatabaseFromConfig(cfg, database, name, reload) != 0) result = INDEXQ_STATUS_BAD_COMMAND;
    }
  } catch (const std::bad_alloc &) {
    elogIndex(LOG_LEVEL_ERROR, "Error: out of memory deleting a database\n");
    result = INDEXQ_STATUS_BAD_COMMAND;
  }
  return result;
}

int32_t indexcmdDeleteDatabase(const char *parameters, int32_t id, int remove) {
  return indexcmdDeleteDatabaseIn(settingsGetConfig(), parameters, id, remove, 1);
}

int32_t indexcmdCountLines(FILE *file) {
  if (!file) return 0;
  // The position is saved and put back, so the caller can go on reading where it was. Counting
  // goes from that position to the end with the same readLine as the deletions, so both see the
  // same lines.
  std::fpos_t at;
  if (std::fgetpos(file, &at) != 0) return 0;
  int32_t lines = 0;
  bool overlong = false;
  while (readLine(file, nullptr, &overlong) && lines < INT32_MAX) lines++;
  std::fsetpos(file, &at);
  return lines;
}

int32_t indexcmdFileDel(const char *fileName, int64_t start, int32_t id) {
  try {
    std::string name = fileName ? fileName : "";
    // A name may carry an order to delete the file afterwards: "refs.txt&DELETE" reads refs.txt
    // and then removes it. Anything after the mark is dropped too.
    size_t cut = name.find("&DELETE");
    bool deleteAfter = cut != std::string::npos;
    if (deleteAfter) name.resize(cut);
    // The pointer closes the file on each way out, also when an exception is thrown.
    std::unique_ptr<FILE, int (*)(FILE *)> file(fileOpen(name.c_str(), "rb"), fileClose);
    FILE *f = file.get();
    if (!f) {
      elogIndex(LOG_LEVEL_FULL, "File '%s' not found\n", name.c_str());
      return INDEXCMD_NOT_OPENED;
    }
    // The lines are counted after the seek, so the percentage refers to the part that is read and
    // not to the whole file.
    if (start > 0) fileSeek(f, start, 0);
    int32_t total = indexcmdCountLines(f);
    int32_t done = 0;
    std::string line;
    bool overlong = false;
    while (readLine(f, &line, &overlong)) {
      // Overlong lines are counted although they are skipped; otherwise the progress would not
      // reach the total.
      done++;
      if (overlong) {
        elogIndex(LOG_LEVEL_WARNING, "Warning: line %d of %s is longer than %d bytes; skipped\n", done, name.c_str(),
                  INDEXCMD_MAX_LINE);
      } else {
        elogIndex(LOG_LEVEL_FULL, "Del: '%s'\n", line.c_str());
        // Each line is a full parameter string, such as "docs=A+B&dbname=News". Its result is not
        // looked at, so a bad line does not end the run.
        indexcmdDeleteRef(line.c_str(), id);
      }
      // Must follow the deletion, because indexcmdDeleteRef sets the entry's status to 0 when it
      // starts; this call puts the progress back.
      indexqueueSetStatus(id, static_cast<int32_t>(queryPercent(static_cast<uint64_t>(done), static_cast<uint64_t>(total))), 1);
    }
    // Closed before the deletion, as some platforms refuse to delete a file that is still open.
    file.reset();
    if (deleteAfter) {
      elogIndex(LOG_LEVEL_FULL, "Deleting index file %s\n", name.c_str());
      fileDelete(name.c_str());
    }
    return INDEXQ_STATUS_SUCCESS;
  } catch (const std::bad_alloc &) {
    elogIndex(LOG_LEVEL_ERROR, "Error: out of memory reading a file of deletions\n");
    return INDEXQ_STATUS_BAD_COMMAND;
  }
}

namespace {

// These wrappers fit the indexer's two-argument handler form and fix the remaining argument: not
// inline here, and below, emptying (0) or removing (1) a database.
int32_t handleDeleteDoc(const char *parameters, int32_t id) { return indexcmdDeleteDoc(parameters, id, 0); }
int32_t handleDeleteDatabase(const char *parameters, int32_t id) { return indexcmdDeleteDatabase(parameters, id, 0); }
int32_t handleRemoveDatabase(const char *parameters, int32_t id) { return indexcmdDeleteDatabase(parameters, id, 1); }

// The file name: at most 254 characters of the text, cut at its first CR or LF.
int32_t handleFileDel(const char *parameters, int32_t id) {
  char name[255];
  std::snprintf(name, sizeof name, "%s", parameters ? parameters : "");
  name[std::strcspn(name, "\r\n")] = '\0';
  // The name still carries any "&DELETE" mark at this point; indexcmdFileDel takes it off and acts
  // on it.
  return indexcmdFileDel(name, 0, id);
}

}  // namespace

namespace {

// The deletions index jobs make, as the job runner calls them.
int32_t inlineDeleteReference(void *list, const char *parameters) {
  return indexcmdDeleteRefEx(static_cast<DeferredDeleteList *>(list), parameters, -1, 1);
}
int32_t inlineDeleteDocument(const char *parameters) { return indexcmdDeleteDoc(parameters, -1, 1); }
void *createDeferred() {
  DeferredDeleteList *list = nullptr;
  // When no list can be made, the job gets NULL. indexcmdDeleteRefEx accepts that: it deletes what
  // it can find and defers nothing.
  return indexcmdDeleteListInit(&list) == 0 ? list : nullptr;
}
void runDeferred(void *list) { indexcmdDeleteListRun(static_cast<DeferredDeleteList *>(list)); }
void freeDeferred(void *list) {
  // Only this local pointer is set to NULL by the call, so the holder of the list must drop its
  // own pointer.
  auto *l = static_cast<DeferredDeleteList *>(list);
  indexcmdDeleteListFree(&l);
}

}  // namespace

void indexcmdInstallHandlers() {
  // Starting from zero leaves any slot that is not assigned below as NULL.
  IndexJobDeletionOps ops{};
  ops.deleteMatchingNodes = engineDeleteMatchingNodes;
  ops.deleteReferenceInline = inlineDeleteReference;
  ops.deleteDocumentInline = inlineDeleteDocument;
  ops.createDeferredList = createDeferred;
  ops.runDeferredList = runDeferred;
  ops.freeDeferredList = freeDeferred;
  ops.removeSimilar = dedupRemoveSimilar;
  indexerSetDeletionOps(&ops);
  // indexcmdDeleteRef already has the handler form and is not inline, so it needs no wrapper.
  indexerSetCommandHandler("ZELDELETEREF?", indexcmdDeleteRef);
  indexerSetCommandHandler("ZELDELETEDOC?", handleDeleteDoc);
  indexerSetCommandHandler("ZELFILEDEL?", handleFileDel);
  indexerSetCommandHandler("ZELDELDBASE?", handleDeleteDatabase);
  indexerSetCommandHandler("ZELREMOVEDBASE?", handleRemoveDatabase);
}

// ---- Similar documents ----

void dedupSetSimilarFinder(DedupSimilarFinder finder) { g_finder = finder ? finder : findNoSimilar; }

void dedupRemoveSimilar(NodeTable *table, int32_t percentage) {
  if (!table) return;
  // Id 0 is no document, so the range starts at 1 even when the marker is 0.
  uint32_t first = std::max<uint32_t>(1, table->markerStart);
  uint32_t nodes = table->header[NODETABLE_H_NODES];
  // The count is unsigned: with 0 nodes, the subtraction below would wrap to the largest id
  // instead of giving an empty range.
  if (nodes == 0) return;
  uint32_t last = std::min(table->markerEnd, nodes - 1);
  if (last < first) return;
  int64_t n = static_cast<int64_t>(last) - first + 1;
  // Gives a progress line about every twentieth of the range. For 200 documents the step is 10,
  // with lines from 0% to 95%; below 40 documents the step is 1, which also keeps the remainder
  // test from dividing by zero.
  int64_t step = std::max<int64_t>(1, n / 20);
  for (int64_t k = 0; k < n; k++) {
    if (k % step == 0)
      elogIndex(LOG_LEVEL_NORMAL, "Removing similar documents: %d%% complete\n", static_cast<int>(100 * k / n));
    dedupDeleteByDocId(table, percentage, static_cast<uint32_t>(first + k));
  }
}

void dedupDeleteByDocId(NodeTable *table, int32_t percentage, uint32_t nodeId) {
  PointerStack *similar = ptrstackCreate();
  if (!similar) return;
  // The finder fills the stack, and each id it lists is queued for deletion, nodeId included if it
  // is listed. With the default finder the stack stays empty and nothing is deleted.
  g_finder(nodeId, percentage, similar);
  while (ptrstackCount(similar) > 0) {
    // The stack holds the ids themselves, stored as pointer values, so there is nothing to free
    // for a popped item.
    auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptrstackPop(similar)));
    nodetableQueueDeletion(table, id);
    elogIndex(LOG_LEVEL_FULL, "Deleted node (%d) - matched by DocID %d\n", static_cast<int>(id),
              static_cast<int>(nodeId));
  }
  ptrstackFree(similar);
}
