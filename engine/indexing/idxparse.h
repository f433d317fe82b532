// idxparse: the IDX document format, read and written. IDX is the engine's
// line-oriented text format for documents to index: each document is a
// block of "#ZEL" keyword lines (REFERENCE, TITLE, DBNAME, DATE, FIELD,
// SECTION, CONTENT, ENDDOC) and the data ends at a line beginning with
// "#ZELENDDATA". idxParseFile reads a file into DocumentRecords and hands
// each finished one to the caller's add slot; the idxWrite functions write
// documents so that the parser reads them back unchanged.
//
// Escaping of text lines: a title or content line that begins with "#ZEL"
// would be read as a keyword. Writers therefore put one more "#" in front of
// every text line that begins with one or more "#" followed by "ZEL"
// ("#ZELENDDATA" is written "##ZELENDDATA", "##ZEL" is written "###ZEL"),
// and the parser drops one "#" from every title or content line that begins
// with two or more "#" followed by "ZEL". Text read back is the written text
// byte for byte when it is empty or ends with a line feed; a writer adds a
// line feed to text that does not.
//
// Inline deletes ("#ZELDELETEREF?", "#ZELDELETEDOC?") are honoured only
// between documents: after "#ZELENDDOC" (or at the start of the data) and
// before the next document's first field. Inside an open document such a
// line is refused and logged; met while a title or content is being read it
// stays part of that text.
//
// Offsets and sizes are 64-bit; lines are read whole, whatever their length.
// Threads: one call reads one file on the calling thread; the callbacks are
// called on that thread. Nothing survives the call but what the callbacks did.
#pragma once

#include <cstdint>

struct DocumentRecord;
struct ElementLevel;
struct PatternList;
struct StringBuffer;
struct XmlFieldTable;

// Results of idxParseFile (the queue's final statuses).
constexpr int32_t IDX_DONE = -1;        // read to its end (or the end-of-data line, or a stop) and closed
constexpr int32_t IDX_ERR_OPEN = -3;    // the file cannot be opened
constexpr int32_t IDX_CANCELLED = -18;  // the entry was cancelled; nothing more added, no merge

// Queue statuses the parser reacts to.
constexpr int32_t IDX_STATUS_PAUSED = -16;
constexpr int32_t IDX_STATUS_CANCELLED = -18;

// Results of the writer.
constexpr int32_t IDX_WRITE_OK = 0;
constexpr int32_t IDX_WRITE_ERR_ARGUMENT = -1;  // no buffer or no document
constexpr int32_t IDX_WRITE_ERR_MEMORY = -2;    // the buffer could not grow (it is left empty)

constexpr const char *IDX_DEFAULT_FIELD_PREFIX = "DOCUMENT";
constexpr int32_t IDX_PAUSE_STEP_MS = 1000;   // wait between status reads while paused
constexpr int32_t IDX_DISK_TEST_LINES = 1000; // passes between free-disk-space tests

// The caller's side of a parse. Every slot may be NULL (see each slot).
struct IdxParseCallbacks {
  void *context;  // handed to every slot
  // Adds a finished document. The record belongs to the parser and is
  // reused after the call; level->nodeId may be set to the new node id.
  // Negative results are the adding step's own errors: it reports them, the
  // parse goes on. NULL: documents are dropped.
  int32_t (*addDocument)(void *context, DocumentRecord *document, ElementLevel *level);
  // Inline delete by reference with the command parameters (the text after
  // "#ZELDELETEREF?", without its line end); the slot defers references not yet found until
  // closeBatch. NULL: not honoured.
  int32_t (*deleteReference)(void *context, const char *parameters);
  // Inline delete by document id with the parameters after "#ZELDELETEDOC?".
  int32_t (*deleteDocument)(void *context, const char *parameters);
  // The queue entry's status, read afresh before each line. NULL: never
  // paused or cancelled.
  int32_t (*getStatus)(void *context);
  // Writes the progress percentage 0..100 as the entry's status.
  void (*setStatus)(void *context, int32_t percent);
  // Waits one pause step. NULL: the thread sleeps IDX_PAUSE_STEP_MS.
  void (*waitPaused)(void *context);
  // 1 when the engine's stop flag is set; it also ends a pause. NULL: never.
  int (*stopRequested)(void *context);
  // Runs the free-disk-space test: 1 when there is too little space (the
  // slot sets the engine's low-disk flag, and clears it on 0). NULL: no test.
  int (*checkDiskLow)(void *context);
  // Called once after the file was opened, before the first line.
  void (*markIndexingStart)(void *context);
  // Closes the batch: cancelled 0 merges the added documents with the disk
  // index and runs the deferred deletes; cancelled 1 recounts the counters.
  void (*closeBatch)(void *context, int cancelled);
};

// What a parse reads and how.
struct IdxParseOptions {
  const char *fileName;
  const char *fieldPrefix;            // NULL or empty: IDX_DEFAULT_FIELD_PREFIX
  const PatternList *excludeFields;   // FIELD names left out unless includeFields is given; may be NULL
  const PatternList *includeFields;   // when non-empty, exactly the FIELD names it matches are kept
  int useSections;                    // "#ZELSECTION" lines join sections to a document
  XmlFieldTable *fields;              // field-name table: names are found or added here
  int32_t *referenceFieldId;          // when given and negative: receives the reference field's id
};

// Reads the file and hands every finished document to callbacks->addDocument:
// IDX_DONE, IDX_ERR_OPEN or IDX_CANCELLED. Documents whose last "#ZELENDDOC"
// is missing are dropped; names that do not fit the field table are logged
// and their fields dropped.
int32_t idxParseFile(const IdxParseOptions *options, const IdxParseCallbacks *callbacks);

// One FIELD line of a written document.
struct IdxWriteField {
  const char *name;   // the parser makes it a valid XML name
  const char *value;  // line ends inside become blanks (a field value is one line)
};

// A document to write. NULL members are left out.
struct IdxWriteDocument {
  const char *reference;  // line ends inside become blanks; trimmed when read
  const char *title;      // text lines, escaped
  int64_t titleLength;    // bytes of title; -1: up to its NUL
  const char *date;       // one line
  const char *database;   // one line
  const IdxWriteField *fields;
  int32_t fieldCount;
  const char *content;    // text lines, escaped
  int64_t contentLength;  // bytes of content; -1: up to its NUL
};

// Appends the text escaped as title or content lines (see the escaping rule
// above), with a line feed added when the text does not end with one:
// IDX_WRITE_OK or IDX_WRITE_ERR_*.
int32_t idxWriteText(StringBuffer *out, const char *text, int64_t length);
// Appends one document block, "#ZELREFERENCE" to "#ZELENDDOC".
int32_t idxWriteDocument(StringBuffer *out, const IdxWriteDocument *document);
// Appends the end-of-data line.
int32_t idxWriteEnd(StringBuffer *out);
