// indexcmd: the index commands that remove documents and the finder they
// stand on. ZELDELETEREF? deletes by reference, ZELDELETEDOC? by node id,
// ZELFILEDEL? runs a file of ZELDELETEREF? parameter lines, ZELDELDBASE?
// empties a database and ZELREMOVEDBASE? also removes it from the engine's
// configuration. DocIdsfromField finds the documents whose reference fields
// hold a reference (through the reference hash store's in-memory index, then
// a comparison with the stored field values); engineDeleteMatchingNodes
// queues them for deletion; the deferred delete list keeps the references an
// IDX file deletes before the document that carries them is committed; the
// similar-document pass runs over the nodes a batch added. The small readers
// of command parameters live here too.
//
// References are compared normalised: URL-decoded when asked, cut to 65,534
// bytes, trimmed of white space at both ends when the hash field row's
// TrimSpaces flag is on, ASCII letters upper-cased and '\' read as '/'. This
// is the form whose hash the document adding code stores, so a lookup finds
// exactly the nodes stored under it.
//
// Deletion: the handlers only queue node deletions on the calling thread's
// list of the engine's node table (nodetableQueueDeletion); the indexer loop
// applies the list after the handler (nodetableApplyDeletions flushes the
// records before it returns), or the next commit does. The database
// deletion applies at once (nodetableDeleteDatabase, flushed likewise).
//
// Threads: the indexer thread (and the parsers running on it). The stores
// are the engine's (engineGetStores, settingsGet); each takes its own lock.
// The configuration rewrite of ZELREMOVEDBASE takes the action lock and the
// engine index lock for writing, in that order.
//
// Results: the handlers return the queue entry's final status
// (INDEXQ_STATUS_SUCCESS -1, INDEXCMD_NOT_OPENED -3, INDEXCMD_NO_DATABASE
// -4, INDEXQ_STATUS_BAD_COMMAND -5); the readers INDEXCMD_OK or a negative
// INDEXCMD_ERR_* code. Arrays handed out are malloc'd (free to release).
// Bad or missing parameters never crash: they give -5 or -1 and change
// nothing.
#pragma once

#include <cstdint>
#include <cstdio>

struct ConfigFile;
struct NodeTable;
struct PointerStack;

// Reader results.
constexpr int INDEXCMD_OK = 0;
constexpr int INDEXCMD_ERR_ARGUMENT = -1;  // empty text or key, or a holder that already holds something
constexpr int INDEXCMD_ERR_MEMORY = -2;    // out of memory; the holders are as they were

// Handler statuses besides the queue's success (-1) and bad command (-5).
constexpr int32_t INDEXCMD_NOT_OPENED = -3;   // the file of ZELFILEDEL? does not open
constexpr int32_t INDEXCMD_NO_DATABASE = -4;  // a database named by ZELDELDBASE? does not exist

// Limits.
constexpr int32_t INDEXCMD_MAX_REFERENCE = 65534;  // bytes of a reference compared
constexpr int32_t INDEXCMD_MAX_IDS = 5000;         // ids an id list may grow to through ranges
constexpr int32_t INDEXCMD_MAX_LINE = 1 << 20;     // bytes of one ZELFILEDEL? line; longer lines are skipped

// ---- Parameter readers ----

// The value after the first case-insensitive occurrence of the key's first
// keyLength bytes anywhere in text, up to the first '&', blank, LF, CR or
// tab, as a new string in *value (which must hold NULL). A missing key
// leaves *value NULL and returns INDEXCMD_OK; INDEXCMD_ERR_ARGUMENT for an
// empty text or key, keyLength < 1, no holder or a holder in use;
// INDEXCMD_ERR_MEMORY.
int indexcmdGetParam(const char *text, const char *key, int32_t keyLength, char **value);

// The node ids of an id list (items separated by '+' or blank): an item
// "range=[a,b]" (any case) gives a to b (none when a > b; skipped, with a
// warning, when the list would reach INDEXCMD_MAX_IDS entries), an item that
// begins with a digit its number, anything else nothing. A new array in
// *ids (which must hold NULL) and its length in *count: INDEXCMD_OK (also
// for a list naming no id: *ids then NULL), _ERR_ARGUMENT, _ERR_MEMORY.
int indexcmdParseIdList(const char *text, uint32_t **ids, int32_t *count);

// Appends to *ids (NULL or a malloc'd array of *count ids) the committed,
// live documents whose reference fields hold one of the references of text
// (separated by '+' or blank; each URL-decoded and normalised, trimmed).
// Duplicates stay for the caller to remove. INDEXCMD_OK, _ERR_ARGUMENT (no
// text or holders), _ERR_MEMORY (the list as it was).
int indexcmdRefsToIds(const char *text, uint32_t **ids, int32_t *count);

// A reference normalised as the header says, as a new string; NULL for a
// NULL reference or no memory.
char *indexcmdNormaliseReference(const char *reference, int unescape, int trim);

// ---- Finding documents ----

// The documents whose reference fields (restricted to fieldIds when
// fieldCount > 0) hold the reference, among the nodes whose hash in hash
// field row hashFieldIndex equals the reference's: in the database (any
// when database < 0), not excluded, not deleted, and committed unless
// includeUncommitted is set. *ids (with *capacity entries, may be NULL)
// grows to hold them; *count receives their number, which is returned. When
// none is found the array is freed (*ids NULL, *capacity and *count 0).
// trace logs the steps (QUERY, level 1).
int32_t DocIdsfromField(const char *reference, int32_t database, uint32_t **ids, int32_t *capacity, int32_t *count,
                        int includeUncommitted, const uint32_t *excluded, int32_t excludedCount, int unescape,
                        int trace, int32_t fieldCount, const int32_t *fieldIds, int32_t hashFieldIndex, int trim);

// The first committed document holding the reference, or -1.
int32_t indexcmdFirstDocIdFromRef(const char *reference, int32_t database, int unescape, int trace,
                                  int32_t fieldCount, const int32_t *fieldIds, int32_t hashFieldIndex, int trim);

// Queues for deletion every document DocIdsfromField finds (uncommitted
// ones included; the RefLog setting as its trace) other than keepNodeId: 1
// when at least one was queued, else 0.
int engineDeleteMatchingNodes(int32_t keepNodeId, const char *reference, int32_t database, int unescape,
                              int32_t fieldCount, const int32_t *fieldIds, int32_t hashFieldIndex, int trim);

// ---- Deferred reference deletes ----

struct DeferredDeleteEntry {
  char *reference;         // owned copy, as the command gave it (URL-encoded)
  int32_t database;        // -1: any database
  int32_t hashFieldIndex;  // the hash field row it was looked up in
  char *fieldSpec;         // owned copy; the fields it is compared with
};

struct DeferredDeleteList {
  int32_t count;
  int32_t capacity;  // starts at 8; doubles while count exceeds capacity - 8 at an append
  DeferredDeleteEntry *entries;
};

// A new empty list into *list (which must hold NULL): INDEXCMD_OK,
// _ERR_ARGUMENT, _ERR_MEMORY (*list stays NULL).
int indexcmdDeleteListInit(DeferredDeleteList **list);
// Appends copies: INDEXCMD_OK, _ERR_ARGUMENT (no list or reference),
// _ERR_MEMORY (the list unchanged).
int indexcmdDeleteListAdd(DeferredDeleteList *list, const char *reference, int32_t database, int32_t hashFieldIndex,
                          const char *fieldSpec);
// Runs every entry in order through engineDeleteMatchingNodes, then clears
// the list.
void indexcmdDeleteListRun(DeferredDeleteList *list);
// Frees the entries' texts; the list stays usable, empty.
void indexcmdDeleteListClear(DeferredDeleteList *list);
// Clears and frees the list and sets the holder to NULL; NULL is fine.
void indexcmdDeleteListFree(DeferredDeleteList **list);

// ---- Command handlers ----

// ZELDELETEREF?: "docs=REF+REF..." with "field=" and "zeldbname=" (or
// "dbname="). A deletion that finds nothing is added to the deferred list
// when one is given and the call is inline (from an IDX file). -1, or -5 for
// a missing "docs=", an unknown database or a field that is no reference
// field (then nothing is deleted).
int32_t indexcmdDeleteRefEx(DeferredDeleteList *list, const char *parameters, int32_t id, int inlineCall);
int32_t indexcmdDeleteRef(const char *parameters, int32_t id);

// ZELDELETEDOC?: "docs=3+range=[10,12]...". -1, or -5 for no "docs=" or a
// malformed range.
int32_t indexcmdDeleteDoc(const char *parameters, int32_t id, int inlineCall);

// ZELDELDBASE? (remove 0) and ZELREMOVEDBASE? (remove 1): items
// "zeldbname=NAME", "dbname=NAME" or "dbnum=N" separated by '+'. -1, -4 when
// a database was not found, -5 when the configuration could not be saved.
// The engine's configuration, reloaded after the save.
int32_t indexcmdDeleteDatabase(const char *parameters, int32_t id, int remove);
// The same on the configuration object given; reload 0 keeps the engine's
// settings as they are (tests).
int32_t indexcmdDeleteDatabaseIn(ConfigFile *cfg, const char *parameters, int32_t id, int remove, int reload);

// ZELFILEDEL?: every line of the file (from byte start) as the parameters
// of ZELDELETEREF?, the status set to the percentage done after each.
// "&DELETE" after the name deletes the file once it was run. -1, or -3 when
// the file does not open.
int32_t indexcmdFileDel(const char *fileName, int64_t start, int32_t id);
// The lines from the file's position to its end (the position is kept).
int32_t indexcmdCountLines(FILE *file);

// Sets the handlers of ZELDELETEREF?, ZELDELETEDOC?, ZELFILEDEL?,
// ZELDELDBASE? and ZELREMOVEDBASE? in the indexer's table (start-up).
void indexcmdInstallHandlers();

// ---- Similar documents ----

// The similar-document finder: pushes the ids (as pointers) of the nodes
// similar to nodeId at the percentage onto stack; its result is not used.
// The engine's own answers nothing.
typedef int (*DedupSimilarFinder)(uint32_t nodeId, int32_t percentage, PointerStack *stack);
// NULL: the engine's own.
void dedupSetSimilarFinder(DedupSimilarFinder finder);

// Runs dedupDeleteByDocId over the node ids the current indexing run added
// (the table's indexing marker), logging the progress every twentieth.
void dedupRemoveSimilar(NodeTable *table, int32_t percentage);
// Queues for deletion the nodes the finder lists as similar to nodeId.
void dedupDeleteByDocId(NodeTable *table, int32_t percentage, uint32_t nodeId);
