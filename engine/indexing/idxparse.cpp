/*
 * Reads an IDX file of "#ZEL" keyword lines into document records and hands them to callbacks, and
 * writes documents in the same format. idxRun reads a line, idxHandleKeyword acts on it, and the
 * field helpers fill the current record. A finished document is held back as pending, because
 * sections that follow are joined to it; it goes out when the next document ends or the parse
 * finishes without a cancel. The writer escapes text lines that look like keywords, and the reader
 * takes that escape off again.
 */
#include "engine/indexing/idxparse.h"

#include <cstdio>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "engine/indexing/elemlevel.h"
#include "engine/query/querymath.h"
#include "engine/store/docrecord.h"
#include "engine/store/elog.h"
#include "engine/store/xmlfields.h"
#include "foundation/file.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/wildcard.h"
#include "platform/osthread.h"

namespace {

constexpr std::string_view kMarker = "#ZEL";
constexpr size_t kReadChunk = 65536;
constexpr size_t kMaxValue = static_cast<size_t>(INT32_MAX - 1);  // what a field value can hold

// ---- Lines ----

// Reads a stream line by line, line ends kept, whatever the line length;
// position counts the bytes of the lines handed out (64-bit).
struct IdxLineReader {
  FILE *stream = nullptr;
  std::string chunk;
  size_t chunkPos = 0;
  size_t chunkLen = 0;
  bool atEnd = false;
  uint64_t position = 0;
};

// The next line into line: false at the end of the file (line empty).
bool idxReadLine(IdxLineReader *reader, std::string *line) {
  line->clear();
  for (;;) {
    // The chunk is refilled only once it is used up, so a line may be put together from several
    // chunks. With 10 bytes left and no line feed among them, those 10 are appended and the search
    // goes on in the next chunk.
    if (reader->chunkPos == reader->chunkLen) {
      if (reader->atEnd) break;
      size_t got = fileReadBytes(reader->chunk.data(), 1, reader->chunk.size(), reader->stream);
      reader->chunkPos = 0;
      reader->chunkLen = got;
      if (got == 0) {
        // A read error ends the data like its end, but says so.
        if (std::ferror(reader->stream))
          elogIndex(4, "Error reading index file at byte %llu; the rest is skipped.\n",
                    static_cast<unsigned long long>(reader->position));
        reader->atEnd = true;
        break;
      }
    }
    const char *start = reader->chunk.data() + reader->chunkPos;
    size_t avail = reader->chunkLen - reader->chunkPos;
    const void *lf = std::memchr(start, '\n', avail);
    size_t take = lf ? static_cast<size_t>(static_cast<const char *>(lf) - start) + 1 : avail;
    line->append(start, take);
    reader->chunkPos += take;
    reader->position += take;
    if (lf) return true;
  }
  // A last line without a line feed is still handed out; the call after it finds nothing and
  // returns false.
  return !line->empty();
}

bool idxIsKeywordLine(std::string_view line) { return line.substr(0, kMarker.size()) == kMarker; }

bool idxIsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view idxTrim(std::string_view text) {
  while (!text.empty() && idxIsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && idxIsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view idxSkipLeading(std::string_view text) {
  while (!text.empty() && idxIsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view idxFrom(std::string_view line, size_t offset) {
  // An offset past the end gives an empty view, where a plain substr would throw. Keyword handlers
  // rely on this for lines with nothing after the keyword.
  return offset < line.size() ? line.substr(offset) : std::string_view();
}

// A text line that begins with two or more "#" and then "ZEL": the length of
// the escape to drop (1), else 0.
size_t idxEscapeLength(std::string_view line) {
  size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') hashes++;
  // A single "#" before "ZEL" is a real keyword line, so only two or more count as escaped:
  // "##ZELDATE" gives 1 and is read as "#ZELDATE", while "#ZELDATE" gives 0.
  if (hashes < 2) return 0;
  return line.substr(hashes, 3) == "ZEL" ? 1 : 0;
}

// A line that begins with a hash run and then "ZEL" (the writer escapes it).
bool idxNeedsEscape(std::string_view line) {
  size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') hashes++;
  return hashes >= 1 && line.substr(hashes, 3) == "ZEL";
}

bool idxStartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    char a = text[i], b = prefix[i];
    // Only text is raised to upper case, so prefix must be passed in upper case already.
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

bool idxIsInlineDelete(std::string_view line) {
  std::string_view rest = idxFrom(line, kMarker.size());
  // DELETEREF must match in exact case, DELETEDOC in any case. idxHandleKeyword makes the same
  // distinction, and the two must stay in step, or a command refused inside text would be judged
  // differently from one between documents.
  return idxIsKeywordLine(line) && (rest.substr(0, 10) == "DELETEREF?" || idxStartsNoCase(rest, "DELETEDOC?"));
}

// ---- Parser state ----

struct IdxParser {
  const IdxParseOptions *options = nullptr;
  const IdxParseCallbacks *callbacks = nullptr;
  std::string prefix;
  IdxLineReader reader;
  std::string line;
  std::string value;
  std::string name;
  // The two records take turns: current is being filled while pending holds the finished document
  // that may still gain sections. pending is null until the first document ends, and from then on
  // the two always point to different records.
  DocumentRecord records[2]{};
  DocumentRecord *current = nullptr;
  DocumentRecord *pending = nullptr;
  ElementLevel level{};
  // Above 0 means that the next ENDDOC closes a section and not a document. It keeps its value
  // across documents until a section line with zero or no number sets it back.
  uint32_t sectionCounter = 0;
  int32_t lineCounter = 0;
  int64_t lastPercent = 0;
  int32_t lastStatus = 0;
  uint64_t size = 0;
  bool endOfFile = false;
  // Set when idxReadTextLines ran into a keyword line: line then holds that keyword, and idxRun
  // must handle it before reading on.
  bool lineAlreadyRead = false;
  bool valueCut = false;
  // Per record: a field of the document could not be stored for want of
  // memory, so the document is incomplete and is not added.
  bool incomplete[2] = {false, false};
};

// The flag belongs to the record and not to its role, so it stays with the document when pending
// and current are swapped.
bool &idxIncomplete(IdxParser *p, const DocumentRecord *doc) { return p->incomplete[doc == &p->records[1] ? 1 : 0]; }

int32_t idxGetStatus(IdxParser *p) {
  return p->callbacks->getStatus ? p->callbacks->getStatus(p->callbacks->context) : 0;
}

// The field id of the name (found or added); negative when the table refuses it.
int32_t idxFieldId(IdxParser *p, const std::string &name) {
  if (!p->options->fields) return -1;
  int32_t id = xmlfieldsAddField(p->options->fields, name.c_str(), 1);
  // An id above DOC_MAX_FIELD_ID is turned down like an error code, and the caller sees -1 in both
  // cases.
  if (id < 0 || id > DOC_MAX_FIELD_ID) {
    elogIndex(4, "Error: Unable to add field %s to the field table.\n", name.c_str());
    // A field lost for want of memory leaves the document incomplete; a
    // name the table refuses only loses that field.
    if (id == XMLFIELDS_ERR_MEMORY) idxIncomplete(p, p->current) = true;
    return -1;
  }
  return id;
}

bool idxSetNodeValue(FieldNode *node, const std::string &text) {
  if (text.size() > static_cast<size_t>(INT32_MAX - 1)) return false;
  strbufClear(node->value);
  strbufAppendBytes(node->value, text.data(), static_cast<int32_t>(text.size()));
  // The append is checked by its effect: a buffer shorter than the text means that it could not
  // grow. The length is then set to 0, so a partly stored value is not taken for a whole one.
  if (!text.empty() && node->value->length != static_cast<int32_t>(text.size())) {
    node->valueLength = 0;
    return false;
  }
  node->valueLength = node->value->length;
  return true;
}

// Sets the field of the current document (replacing an earlier value of the
// same field id): its node index, or -1 when it could not be stored.
int32_t idxSetField(IdxParser *p, int32_t fieldId, const std::string &text) {
  DocumentRecord *doc = p->current;
  if (fieldId < 0) return -1;
  for (int32_t i = 0; i < doc->nodeCount; i++) {
    if (doc->nodes[i].fieldId != fieldId) continue;
    if (!idxSetNodeValue(&doc->nodes[i], text)) {
      elogIndex(4, "Error: Unable to allocate %lld bytes for a field value.\n", static_cast<long long>(text.size()));
      idxIncomplete(p, doc) = true;
      return -1;
    }
    // The content handler sets contentNode to nodeCount, the index a new node would get, before it
    // calls here. When the field exists already that guess is wrong: with 6 nodes and the content
    // at node 5, it is corrected from 6 to 5.
    if (doc->contentNode == doc->nodeCount) doc->contentNode = i;
    return i;
  }
  if (text.size() > static_cast<size_t>(INT32_MAX - 1)) return -1;
  StringBuffer *buffer = strbufCreateBytes(text.data(), static_cast<int32_t>(text.size()));
  if (!buffer) {
    elogIndex(4, "Error: Unable to allocate %lld bytes for a field value.\n", static_cast<long long>(text.size()));
    idxIncomplete(p, doc) = true;
    return -1;
  }
  FieldNode node{};
  node.value = buffer;
  node.fieldId = fieldId;
  // Fields hang under node 0, which is the root node that the REFERENCE line adds before any
  // field.
  node.parent = 0;
  int32_t index = docAddField(doc, &node);
  strbufFree(buffer);
  if (index < 0) {
    elogIndex(4, "Error: Unable to add a field to the document (%d).\n", index);
    idxIncomplete(p, doc) = true;
  }
  return index;
}

int32_t idxSetNamedField(IdxParser *p, const char *suffix, const std::string &text) {
  p->name = p->prefix;
  p->name += '/';
  p->name += suffix;
  return idxSetField(p, idxFieldId(p, p->name), text);
}

// Appends continuation lines (title or content) to the value, up to the next
// keyword line (left in the line buffer) or the end of the file.
void idxReadTextLines(IdxParser *p) {
  bool readAny = false;
  p->valueCut = false;
  while (idxReadLine(&p->reader, &p->line)) {
    readAny = true;
    std::string_view text = p->line;
    if (idxIsKeywordLine(text)) {
      // An inline delete does not end the text: it is logged as refused and then falls through to
      // be kept as ordinary text. Any other keyword line stays in the line buffer for idxRun.
      if (!idxIsInlineDelete(text)) {
        p->lineAlreadyRead = true;
        return;
      }
      // Unescaped text of a mail, say: never a command inside a document.
      bool byReference = text.substr(kMarker.size(), 10) == "DELETEREF?";
      elogIndex(5, "Inline %s command inside a document refused.\n", byReference ? "DELETEREF" : "DELETEDOC");
    }
    text.remove_prefix(idxEscapeLength(text));
    // A line that does not fit is dropped whole and reading goes on, so the next keyword is still
    // found. valueCut holds the error down to one message per value.
    if (text.size() > kMaxValue - p->value.size()) {
      if (!p->valueCut) elogIndex(4, "Error: Field value over %lld bytes cut.\n", static_cast<long long>(kMaxValue));
      p->valueCut = true;
      continue;
    }
    p->value.append(text);
  }
  // The end of the file: nothing more to read (the loop's next read would
  // say so as well; with nothing after the keyword line this is where it ends).
  (void)readAny;
  p->endOfFile = true;
}

void idxAddDocument(IdxParser *p, DocumentRecord *doc) {
  // The flag is cleared as it is acted on, because the record is used again for a later document.
  if (idxIncomplete(p, doc)) {
    idxIncomplete(p, doc) = false;
    elogIndex(4, "Error: A document could not be read whole (out of memory) and is not indexed.\n");
    return;
  }
  if (doc->nodeCount < 1 || !p->callbacks->addDocument) return;
  // The level is the add context and still carries the node id of the document before, so it is
  // set back to -1 before each add.
  p->level.nodeId = -1;
  p->callbacks->addDocument(p->callbacks->context, doc, &p->level);
}

void idxEndSection(IdxParser *p) {
  DocumentRecord *doc = p->current;
  DocumentRecord *base = p->pending;
  // A section that lost a field makes the whole document incomplete. The flag moves from the
  // section's record to the base record, where idxAddDocument looks for it.
  if (idxIncomplete(p, doc)) {
    idxIncomplete(p, doc) = false;
    if (base) idxIncomplete(p, base) = true;
  }
  int32_t sectionNode = doc->contentNode;
  if (sectionNode < 0 || sectionNode >= doc->nodeCount) {
    docReset(doc);
    return;
  }
  int32_t joinNode = base ? base->contentNode : -1;
  if (!base || joinNode < 0 || joinNode >= base->nodeCount) {
    elogIndex(5, "Warning IDX file corruption. ZELSECTION did not start at 0.\n");
    docReset(doc);
    return;
  }
  FieldNode &content = base->nodes[joinNode];
  // Text still in the join node means that no section has been joined yet. Base text A followed by
  // sections B and C ends as an empty join node with three split nodes under it: A flagged as
  // first chunk, then B and C flagged as sections.
  if (content.valueLength > 0) {
    // The first join: the base text moves into the first section node.
    FieldNode first{};
    first.value = content.value;
    first.fieldId = content.fieldId;
    first.flags = DOC_NODE_SPLIT | DOC_NODE_FIRST_CHUNK;
    first.parent = joinNode;
    if (docAddField(base, &first) < 0) {
      elogIndex(4, "Error: Unable to join a section to its document.\n");
      idxIncomplete(p, base) = true;
      docReset(doc);
      return;
    }
    // The node is looked up again by index and content is not used after the add, since a growing
    // node array can move and leave the older reference dangling.
    FieldNode &moved = base->nodes[joinNode];
    strbufClear(moved.value);
    moved.valueLength = 0;
    moved.flags = 0;
  }
  FieldNode &sectionContent = doc->nodes[sectionNode];
  FieldNode next{};
  next.value = sectionContent.value;
  next.fieldId = sectionContent.fieldId;
  next.flags = DOC_NODE_SPLIT | DOC_NODE_SECTION;
  next.parent = joinNode;
  int32_t added = docAddField(base, &next);
  if (added < 0 || docAddSection(base, added) != DOC_OK) {
    elogIndex(4, "Error: Unable to join a section to its document.\n");
    idxIncomplete(p, base) = true;
  } else {
    base->contentFieldId = static_cast<uint32_t>(sectionContent.fieldId);
  }
  docReset(doc);
}

void idxEndDocument(IdxParser *p) {
  // A section is joined to pending at once and pending stays where it is, so further sections can
  // follow it.
  if (p->sectionCounter > 0) {
    idxEndSection(p);
    return;
  }
  // Trace of two documents: the first ENDDOC only makes record 0 pending and turns current to
  // record 1. The second hands out record 0, resets it and swaps, so record 1 is pending and the
  // emptied record 0 takes the next document.
  if (!p->pending) {
    p->pending = p->current;
    p->current = p->current == &p->records[0] ? &p->records[1] : &p->records[0];
    docReset(p->current);
  } else {
    idxAddDocument(p, p->pending);
    docReset(p->pending);
    std::swap(p->pending, p->current);
  }
}

// An inline delete: honoured between documents only.
void idxInlineDelete(IdxParser *p, bool byReference) {
  // 14 is the four bytes of the marker plus ten for either keyword, question mark included. Only
  // line ends are cut from the back, so blanks within the parameters are passed on.
  std::string_view text = idxFrom(p->line, 14);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string params(text);
  // A document that has begun already holds nodes, whereas current is freshly reset between
  // documents.
  if (p->current->nodeCount > 0) {
    elogIndex(5, "Inline %s command inside a document refused.\n", byReference ? "DELETEREF" : "DELETEDOC");
    return;
  }
  if (byReference) {
    elogIndex(2, "Inline DELETEREF command encountered.\n");
    if (p->callbacks->deleteReference) p->callbacks->deleteReference(p->callbacks->context, params.c_str());
  } else {
    elogIndex(2, "Inline DELETEDOC command encountered.\n");
    if (p->callbacks->deleteDocument) p->callbacks->deleteDocument(p->callbacks->context, params.c_str());
  }
}

bool idxFieldRetained(IdxParser *p, const std::string &name) {
  const PatternList *include = p->options->includeFields;
  const PatternList *exclude = p->options->excludeFields;
  // A non-empty include list decides alone; the exclude list is looked at only when there is no
  // include pattern.
  if (include && include->count > 0) return strMatchPatternList(include, name.c_str()) != 0;
  if (exclude && exclude->count > 0) return strMatchPatternList(exclude, name.c_str()) == 0;
  return true;
}

void idxHandleField(IdxParser *p) {
  std::string_view rest = idxSkipLeading(idxFrom(p->line, 9));
  size_t nameEnd = rest.find_first_of(" =");
  if (nameEnd == std::string_view::npos || nameEnd == 0) return;
  std::string fieldName(rest.substr(0, nameEnd));
  std::string_view after = rest.substr(nameEnd);
  size_t open = after.find('"');
  if (open == std::string_view::npos) return;
  // The value runs from the first quote to the last, so quotes inside it survive: AUTHOR="a "b" c"
  // gives a "b" c. With a single quote, open and close are the same and the rest of the line is
  // taken.
  size_t close = after.rfind('"');
  std::string_view text =
      close > open ? after.substr(open + 1, close - open - 1) : after.substr(open + 1);
  // The name is rewritten in place before the path is put together, so the include and exclude
  // patterns are matched against the rewritten path, prefix included.
  strMakeXmlName(fieldName.data(), '_');
  p->name = p->prefix;
  p->name += '/';
  p->name += fieldName;
  if (!idxFieldRetained(p, p->name)) return;
  p->value.assign(text);
  idxSetField(p, idxFieldId(p, p->name), p->value);
}

void idxHandleSection(IdxParser *p) {
  std::string_view line = p->line;
  size_t start = line.find_first_of("0123456789");
  if (start == std::string_view::npos) {
    p->sectionCounter = 0;
    return;
  }
  size_t end = line.find_first_not_of("0123456789", start);
  std::string_view digits = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  // The digits are looked at and not converted, so a very long number cannot overflow. Any
  // non-zero number adds one whatever its value: "#ZELSECTION 7" after a counter of 0 gives 1.
  bool nonZero = digits.find_first_not_of('0') != std::string_view::npos;
  if (nonZero) p->sectionCounter++;
  else p->sectionCounter = 0;
}

// One keyword line; false when it ends the data.
bool idxHandleKeyword(IdxParser *p) {
  std::string_view rest = idxFrom(p->line, kMarker.size());
  // This is a case-sensitive prefix test, so whatever follows the keyword does not hinder a match.
  // A new keyword that begins with an existing one has to be tested before it.
  auto is = [&](std::string_view keyword) { return rest.substr(0, keyword.size()) == keyword; };
  if (is("ENDDATA")) return false;
  if (is("ENDDOC")) {
    idxEndDocument(p);
  } else if (is("REFERENCE")) {
    p->value.assign(idxTrim(idxFrom(p->line, 13)));
    // A reference line starts afresh: fields gathered since the last ENDDOC are dropped, and so is
    // their incomplete flag. The root has to be added first so that it becomes node 0, the parent
    // of every field set later.
    docReset(p->current);
    idxIncomplete(p, p->current) = false;
    p->name = p->prefix;
    int32_t rootId = idxFieldId(p, p->name);
    if (rootId >= 0) {
      FieldNode root{};
      root.fieldId = rootId;
      if (docAddField(p->current, &root) < 0) {
        elogIndex(4, "Error: Unable to start a document.\n");
        idxIncomplete(p, p->current) = true;
      }
    }
    // The caller's reference field id is filled in once, while it is still negative, and left
    // alone by later documents.
    int32_t index = idxSetNamedField(p, "ZELREFERENCE", p->value);
    if (index >= 0 && p->options->referenceFieldId && *p->options->referenceFieldId < 0)
      *p->options->referenceFieldId = p->current->nodes[index].fieldId;
  } else if (is("TITLE")) {
    // Text on the keyword line itself opens the title, line end kept, and the lines up to the next
    // keyword are appended to it.
    p->value.assign(idxSkipLeading(idxFrom(p->line, 9)));
    idxReadTextLines(p);
    idxSetNamedField(p, "ZELTITLE", p->value);
  } else if (is("DBNAME")) {
    p->value.assign(idxTrim(idxFrom(p->line, 10)));
    idxSetNamedField(p, "ZELDBNAME", p->value);
  } else if (is("DATE")) {
    p->value.assign(idxTrim(idxFrom(p->line, 8)));
    idxSetNamedField(p, "ZELDATE", p->value);
  } else if (is("TYPE")) {
    // ignored
  } else if (is("SECTION") && p->options->useSections) {
    idxHandleSection(p);
  } else if (is("FIELD")) {
    idxHandleField(p);
  } else if (is("CONTENT")) {
    p->value.clear();
    idxReadTextLines(p);
    // The index is set ahead on the guess that a new node is appended. idxSetField corrects it
    // when an earlier value is replaced, and the check below takes it back to -1 when nothing was
    // stored.
    p->current->contentNode = p->current->nodeCount;
    int32_t index = idxSetNamedField(p, "ZELCONTENT", p->value);
    if (index < 0 && p->current->contentNode >= p->current->nodeCount) p->current->contentNode = -1;
  } else if (is("DELETEREF?")) {
    idxInlineDelete(p, true);
  } else if (idxStartsNoCase(rest, "DELETEDOC?")) {
    idxInlineDelete(p, false);
  }
  return true;
}

bool idxStopRequested(IdxParser *p) {
  return p->callbacks->stopRequested && p->callbacks->stopRequested(p->callbacks->context);
}

// Progress and pause before a line; false when the entry was cancelled.
bool idxUpdateProgress(IdxParser *p) {
  // The status is kept in lastStatus because idxParseFile reads it after the loop to tell a
  // cancelled job from a finished one.
  int32_t status = idxGetStatus(p);
  p->lastStatus = status;
  if (status == IDX_STATUS_CANCELLED) return false;
  int64_t percent = queryPercent(p->reader.position, p->size);
  if (status == IDX_STATUS_PAUSED) {
    status = idxGetStatus(p);
    // A stop ends the wait: the paused job is cut short like a running one.
    while (status == IDX_STATUS_PAUSED && !idxStopRequested(p)) {
      if (p->callbacks->waitPaused) p->callbacks->waitPaused(p->callbacks->context);
      else osThreadSleep(IDX_PAUSE_STEP_MS);
      status = idxGetStatus(p);
    }
    p->lastStatus = status;
    if (status == IDX_STATUS_CANCELLED) return false;
  } else if (percent != p->lastPercent && p->callbacks->setStatus) {
    p->callbacks->setStatus(p->callbacks->context, static_cast<int32_t>(percent));
  }
  p->lastPercent = percent;
  return true;
}

void idxCountLine(IdxParser *p) {
  // Counts the lines that idxRun handles. Text lines swallowed by idxReadTextLines do not come
  // through here, so a long content block counts as one.
  if (p->lineCounter > IDX_DISK_TEST_LINES) {
    p->lineCounter = 0;
    if (p->callbacks->checkDiskLow && p->callbacks->checkDiskLow(p->callbacks->context))
      elogIndex(5, "Indexing Error: Insufficient disk space.  Pausing indexing operation\n");
  }
  p->lineCounter++;
}

void idxRun(IdxParser *p) {
  while (!idxStopRequested(p)) {
    // Set when text ran to the end of the file. The value has been stored by then, and line holds
    // nothing left to handle.
    if (p->endOfFile) break;
    if (!p->lineAlreadyRead && !idxReadLine(&p->reader, &p->line)) break;
    if (!idxUpdateProgress(p)) break;
    // Must be cleared before the keyword is handled, since a title or content handler sets it
    // again for the keyword line that it stops at.
    p->lineAlreadyRead = false;
    p->value.clear();
    p->name.clear();
    // A line that is not a keyword line and belongs to no title or content is passed over.
    if (idxIsKeywordLine(p->line) && !idxHandleKeyword(p)) break;
    idxCountLine(p);
  }
}

}  // namespace

int32_t idxParseFile(const IdxParseOptions *options, const IdxParseCallbacks *callbacks) {
  // An all-null set stands in for missing callbacks, so the rest of the code tests single
  // callbacks but never the set itself.
  static const IdxParseCallbacks kNone{};
  if (!callbacks) callbacks = &kNone;
  if (!options || !options->fileName) {
    elogIndex(4, "Can't open index file %s\n", "(none)");
    return IDX_ERR_OPEN;
  }
  IdxParser p;
  p.options = options;
  p.callbacks = callbacks;
  // Without the buffers nothing can be read: the job fails with the
  // file's code and the engine goes on (no process exit for one file).
  bool ready = docInit(&p.records[0]) == DOC_OK && docInit(&p.records[1]) == DOC_OK &&
               elemlevelInit(&p.level) == ELEMLEVEL_OK;
  try {
    p.prefix = options->fieldPrefix && *options->fieldPrefix ? options->fieldPrefix : IDX_DEFAULT_FIELD_PREFIX;
    p.reader.chunk.resize(kReadChunk);
  } catch (const std::bad_alloc &) {
    ready = false;
  }
  if (!ready) {
    docFree(&p.records[0]);
    docFree(&p.records[1]);
    elemlevelFree(&p.level);
    elogIndex(4, "Fatal Error: Unable to allocate %d bytes for parse buffer.\n", static_cast<int>(kReadChunk));
    return IDX_ERR_OPEN;
  }
  p.current = &p.records[0];
  try {
    p.reader.stream = fileOpen(options->fileName, "rb");
  } catch (const std::bad_alloc &) {
    p.reader.stream = nullptr;  // the name could not be converted: as unopened
  }
  if (!p.reader.stream) {
    elogIndex(4, "Can't open index file %s\n", options->fileName);
    docFree(&p.records[0]);
    docFree(&p.records[1]);
    elemlevelFree(&p.level);
    return IDX_ERR_OPEN;
  }
  int64_t size = fileStreamSize(p.reader.stream);
  p.size = size > 0 ? static_cast<uint64_t>(size) : 0;
  if (callbacks->markIndexingStart) callbacks->markIndexingStart(callbacks->context);

  try {
    idxRun(&p);
  } catch (const std::bad_alloc &) {
    // A line or value the memory cannot hold: what was read so far is kept.
    elogIndex(4, "Error: Out of memory reading index file %s; the rest is skipped.\n", options->fileName);
  }

  bool cancelled = p.lastStatus == IDX_STATUS_CANCELLED;
  // Stop requests, end of data and running out of memory all still hand out the pending document;
  // only a cancel drops it. A document whose ENDDOC was not reached is in current and is not
  // added. The add must come before closeBatch.
  if (p.pending && !cancelled) idxAddDocument(&p, p.pending);
  int32_t result = IDX_DONE;
  if (cancelled) {
    if (callbacks->closeBatch) callbacks->closeBatch(callbacks->context, 1);
    elogIndex(2, "Indexing Cancelled\n");
    result = IDX_CANCELLED;
  } else {
    if (callbacks->closeBatch) callbacks->closeBatch(callbacks->context, 0);
    elogIndex(2, "Done Indexing\n");
  }
  fileClose(p.reader.stream);
  docFree(&p.records[0]);
  docFree(&p.records[1]);
  elemlevelFree(&p.level);
  return result;
}

// ---- Writing ----

namespace {

bool idxAppend(StringBuffer *out, std::string_view text) {
  if (text.empty()) return true;
  // The room left is worked out by subtraction, so the test itself cannot overflow. The length is
  // compared after the append to find out whether the buffer grew as needed.
  if (text.size() > static_cast<size_t>(INT32_MAX - 1) - static_cast<size_t>(out->length)) return false;
  int32_t before = out->length;
  strbufAppendBytes(out, text.data(), static_cast<int32_t>(text.size()));
  return out->length == before + static_cast<int32_t>(text.size());
}

// One keyword line whose value must stay on it: line ends become blanks.
bool idxAppendLine(StringBuffer *out, std::string_view keyword, const char *value) {
  // A null value leaves the line out and counts as success, which is how a document without a date
  // or database name is written.
  if (!value) return true;
  std::string line(keyword);
  line += ' ';
  line += value;
  for (size_t i = keyword.size(); i < line.size(); i++)
    if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
  line += '\n';
  return idxAppend(out, line);
}

std::string_view idxTextOf(const char *text, int64_t length) {
  if (!text) return {};
  // A negative length means that the text is NUL-terminated; otherwise the length counts and the
  // text may hold zero bytes.
  return length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(length));
}

}  // namespace

int32_t idxWriteText(StringBuffer *out, const char *text, int64_t length) {
  if (!out) return IDX_WRITE_ERR_ARGUMENT;
  std::string_view rest = idxTextOf(text, length);
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = lf == std::string_view::npos ? rest : rest.substr(0, lf + 1);
    rest.remove_prefix(line.size());
    // One "#" goes in front of a line that would read as a keyword or as an escaped one:
    // "#ZELDATE" becomes "##ZELDATE" and "##ZELDATE" becomes "###ZELDATE". The reader drops
    // exactly one, so both come back as they were.
    if (idxNeedsEscape(line) && !idxAppend(out, "#")) return IDX_WRITE_ERR_MEMORY;
    if (!idxAppend(out, line)) return IDX_WRITE_ERR_MEMORY;
    // A last line without a line feed gets one, so that the next keyword starts on a line of its
    // own. The text "abc" is therefore read back as "abc" plus a line feed.
    if (lf == std::string_view::npos && !idxAppend(out, "\n")) return IDX_WRITE_ERR_MEMORY;
  }
  return IDX_WRITE_OK;
}

int32_t idxWriteDocument(StringBuffer *out, const IdxWriteDocument *document) {
  if (!out || !document) return IDX_WRITE_ERR_ARGUMENT;
  // The reference line is written even when empty and has to come first, because the parser starts
  // a new record there and drops what came before.
  bool ok = idxAppendLine(out, "#ZELREFERENCE", document->reference ? document->reference : "");
  if (ok && document->title) {
    // The title starts on the line after its keyword, so idxWriteText escapes its first line like
    // the others.
    ok = idxAppend(out, "#ZELTITLE\n") &&
         idxWriteText(out, document->title, document->titleLength) == IDX_WRITE_OK;
  }
  ok = ok && idxAppendLine(out, "#ZELDATE", document->date) && idxAppendLine(out, "#ZELDBNAME", document->database);
  for (int32_t i = 0; ok && document->fields && i < document->fieldCount; i++) {
    const IdxWriteField &field = document->fields[i];
    if (!field.name) continue;
    std::string value = "\"";
    value += field.value ? field.value : "";
    value += '"';
    std::string keyword = "#ZELFIELD ";
    keyword += field.name;
    keyword += '=';
    // The reader takes a field from a single line, so line ends in the name or value become
    // blanks. Quotes in the value need no escape, as the reader goes by the first and last quote.
    std::string line = keyword + value;
    for (char &c : line)
      if (c == '\r' || c == '\n') c = ' ';
    line += '\n';
    ok = idxAppend(out, line);
  }
  if (ok && document->content) {
    ok = idxAppend(out, "#ZELCONTENT\n") &&
         idxWriteText(out, document->content, document->contentLength) == IDX_WRITE_OK;
  }
  ok = ok && idxAppend(out, "#ZELENDDOC\n");
  // On failure, the part already appended stays in out; a caller that wants all or nothing has to
  // remember the length from before the call.
  return ok ? IDX_WRITE_OK : IDX_WRITE_ERR_MEMORY;
}

int32_t idxWriteEnd(StringBuffer *out) {
  if (!out) return IDX_WRITE_ERR_ARGUMENT;
  // Goes after the last document, since the parser stops at this line and ignores all that
  // follows.
  return idxAppend(out, "#ZELENDDATA\n") ? IDX_WRITE_OK : IDX_WRITE_ERR_MEMORY;
}
