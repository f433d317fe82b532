// indexcmdadd: the handler of "ZELADD?", which indexes one file of
// documents. indexcmdAdd reads the file name (up to the first '&', CR or LF,
// then URL-decoded) and the command's options from the parameter text,
// checks the free disk space, the file, the target database, the language
// type and the security type, chooses the document format, applies the
// command's field lists to the XML field-name table, settles the
// duplicate-removal text and hands the job to the index job runner
// (indexjob.h). The file is deleted afterwards ("&DELETE" or the setting
// DeleteAfterAdd) only when the job succeeded: a file whose documents did
// not all reach the index stays where it is, so the command can be run
// again; with delayed sync the job's changes are committed first.
//
// Options are found by a case-insensitive search for their key anywhere in
// the parameter text; a value runs up to the first '&', CR or LF ("&ZELDBNAME="
// up to the first '&', '+', '%' or blank; "&IDXFIELDPREFIX=" up to the first
// '&'). Field lists are upper-cased unless field names are case-sensitive.
//
// Results are the queue entry's final status: the job runner's result when
// the job ran (-1 success), else one of the refusals below, each after its
// log line, with nothing indexed and the file left alone. No text is too
// long or malformed: every parameter text gives a result.
//
// Threads: the indexer thread. The hooks are set by tests while no command
// runs.
#pragma once

#include <cstdint>

struct PatternList;

// Refusals of indexcmdAdd.
constexpr int32_t INDEXCMD_ADD_NO_DISK_SPACE = -2;     // the free-disk-space test failed
constexpr int32_t INDEXCMD_ADD_NOT_OPENED = -3;        // the index file cannot be opened for reading
constexpr int32_t INDEXCMD_ADD_NO_DATABASE = -4;       // the "&ZELDBNAME=" database does not exist
constexpr int32_t INDEXCMD_ADD_REFUSED = -5;           // no file name, or the target database is read-only
constexpr int32_t INDEXCMD_ADD_NO_MEMORY = -9;         // no memory for the lists or texts
constexpr int32_t INDEXCMD_ADD_CANCELLED = -18;        // the entry was cancelled before the job started
constexpr int32_t INDEXCMD_ADD_NO_LANGUAGE_TYPE = -20; // the "&LANGUAGETYPE=" type does not exist
constexpr int32_t INDEXCMD_ADD_NO_SECURITY_TYPE = -21; // a "&SECURITYTYPE=" was given (none exists)
// The job runner's success, on which the file may be deleted.
constexpr int32_t INDEXCMD_ADD_SUCCESS = -1;

// Free bytes the volumes of the index directories (DyntermPath,
// NodetablePath, MainPath) must each have before a file is indexed: room for
// one batch (a full index cache merged into the disk lists, the node table
// and stored fields it grows, the logs).
constexpr int64_t INDEXCMD_ADD_MIN_FREE_BYTES = 64LL * 1024 * 1024;

// indexcmdSettleKillDuplicates results.
constexpr int INDEXCMD_KILL_OK = 0;
constexpr int INDEXCMD_KILL_NO_MEMORY = -9;     // *out stays NULL
constexpr int INDEXCMD_KILL_BAD_ARGUMENT = -6;  // no holder, or one that is not empty

// The handler: the text after "ZELADD?" (NULL reads as empty) and the
// command's queue id.
int32_t indexcmdAdd(const char *parameters, int32_t id);

// The duplicate-removal text of a command into *out (must be NULL; a new
// string, free to release): the "&KILLDUPLICATES=" value, or configured (the
// setting KillDuplicates; NULL reads as empty) when the command gives none
// or a value beginning with "NOOP". Unless the text is empty or the
// parameter text holds "&v4", the old form is rewritten: the items
// (separated by '_', '+', blank and ',') become field specs, each followed
// by ",": "REFERENCE" becomes "*/ZELREFERENCE", a name that neither begins
// with '*' nor has '/' as its second character gets "*/" before it, a
// leading '/' of the others is dropped, "REFERENCEMATCH<n>" stays as it is,
// and a trailing '2' (not "=2") becomes "=2" (any database). Logs what it
// did (INDEX, level 1).
int indexcmdSettleKillDuplicates(const char *parameters, const char *configured, char **out);

// 1 when every index directory's volume has INDEXCMD_ADD_MIN_FREE_BYTES
// free (a volume whose free space cannot be read counts as short), after
// engineCheckDiskSpace's warning otherwise; 1 without settings.
int indexcmdAddCheckFreeSpace();

// Installs indexcmdAdd as the handler of "ZELADD?" (indexer.h); called
// during the start-up, before the indexer loop runs.
void indexcmdAddInstallHandler();

// ---- Test seam ----

// What indexcmdAdd hands to the job runner.
struct IndexcmdAddJob {
  const char *fileName;           // URL-decoded
  const char *killDuplicates;     // settled (indexcmdSettleKillDuplicates)
  int32_t queueId;
  const char *fieldPrefix;
  const PatternList *excludeFields;
  const PatternList *includeFields;
  const PatternList *documentDelimiters;
  int xml;                        // 1 XML, 0 IDX
  int32_t database;               // -1: the command named none
  int32_t languageType;           // 0: none
  int32_t securityType;           // 0: none
  int32_t stripXmlWhiteSpace;
};

// Replacements of the job runner's functions (tests). A NULL slot, or no
// table, uses the real one.
struct IndexcmdAddHooks {
  // In place of indexerRunIndexFile: the job's result.
  int32_t (*runIndexFile)(void *ctx, const IndexcmdAddJob *job);
  // In place of indexerDetectFileFormat: 1 XML, 0 IDX, -1 undecided.
  int32_t (*detectFileFormat)(void *ctx, const char *fileName);
  // Passed to every hook.
  void *ctx;
};
// Installs a copy of the table; NULL removes it.
void indexcmdAddSetHooks(const IndexcmdAddHooks *hooks);
