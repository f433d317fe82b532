/*
 * Reads stop-word text line by line into the PRE and POST lists of one language and encoding
 * entry, and answers lookups in the PRE list. Bracketed tags choose the list and the encoding of
 * the lines after them; words are converted, folded like tokenizer terms and put in an ordered
 * map. StopLoad carries this state from line to line. When reading succeeds, an open PRE list is
 * frozen into one memory block with a hash over it, while a POST list stays a map. A list marked
 * open is still being filled, and lookups treat it as absent.
 */
#include "text/stoplist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/charset.h"
#include "foundation/file.h"
#include "foundation/path.h"
#include "foundation/rbmap.h"
#include "foundation/str.h"
#include "service/globallog.h"
#include "text/charops.h"
#include "text/concept.h"
#include "text/langhash.h"
#include "text/langreg.h"
#include "text/langsettings.h"
#include "text/langutil.h"
#include "text/translitterm.h"

namespace {

constexpr int kLineBytes = 32768;  // lines of up to 32767 bytes
constexpr const char *kWordSeparators = " \n\r\t";

// ---- Terms and their hash ----

int32_t stoplistCompareTerms(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// The term hash: h = h * 131 + byte over the bytes from the second one up to
// and including the terminator, masked to the table size. An empty term
// hashes to 0 without looking past its terminator.
uint32_t stoplistHashTerm(const void *term, uint32_t mask) {
  const unsigned char *p = static_cast<const unsigned char *>(term);
  if (p[0] == 0) return 0;
  uint32_t h = 0;
  for (++p;; ++p) {
    // For "AT" the A is skipped, T gives 84 and the terminator gives 84 * 131 = 11004, which under
    // mask 1023 is 764. "IT" lands on the same value, so stoplistMatchTerm has to tell such terms
    // apart.
    h = (h * 131 + *p) & mask;
    if (*p == 0) break;
  }
  return h;
}

int stoplistMatchTerm(const void *stored, const void *key) {
  return strcmp(static_cast<const char *>(stored), static_cast<const char *>(key));
}

void stoplistFreeKey(void **slot) {
  free(*slot);
  *slot = nullptr;
}

// Drops the terms and the frozen form; the list keeps its keys.
void stoplistEmpty(Stoplist *list) {
  // Before freezing, the map owns the term strings as its keys. After freezing, the strings lie in
  // the block and frozenTerms only points into it, so its entries are not freed one by one.
  rbmapDestroy(list->terms, stoplistFreeKey, nullptr);
  list->terms = nullptr;
  free(list->block);
  list->block = nullptr;
  free(list->frozenTerms);
  list->frozenTerms = nullptr;
  list->termCount = 0;
  if (list->lookup != nullptr) langFreeHolder(&list->lookup);
}

// ---- One load ----

struct StopLoad {
  TextContext *tc;
  const StoplistLoadOptions *options;
  LanguageType *language;
  EncodingEntry *entry;
  const char *fileName;
  int line = 0;
  Stoplist *current = nullptr;  // the list words go to
  int tagEncoding = CHARSET_UTF8;
  bool preOpened = false;       // this load opened the PRE / POST list
  bool postOpened = false;
  char *translitBuffer = nullptr;
  int translitSize = 0;
  LanguageSettings settings{};
};

void stoplistWarn(const StopLoad &load, const char *format, const char *word = nullptr) {
  // The line number is 0 until the first line is read, so nothing is logged before that. A format
  // used with a word needs its %s first, ahead of the file name and the line number.
  if (load.options == nullptr || !load.options->logWarnings || load.line <= 0) return;
  if (word != nullptr) {
    logPrintf(format, word, load.fileName, load.line);
  } else {
    logPrintf(format, load.fileName, load.line);
  }
}

// Creates, or takes over and empties, the entry's list of the kind for this
// load and makes it the current list.
int stoplistSelect(StopLoad &load, int kind) {
  Stoplist **slot = kind == STOPLIST_POST ? &load.entry->postStoplist : &load.entry->preStoplist;
  bool &opened = kind == STOPLIST_POST ? load.postOpened : load.preOpened;
  // The list is still being filled, so a repeated tag goes on adding to it: with [PRE], [POST],
  // [PRE] the last section joins the first instead of replacing it.
  if (*slot != nullptr && (*slot)->open) {
    load.current = *slot;
    return STOPLIST_OK;
  }
  const char *languageName = load.language->names[0];
  const char *encodingName = charsetGetEncodingName(load.entry->encodingId);
  if (strlen(load.fileName) + strlen(languageName) + strlen(encodingName) >
      static_cast<size_t>(STOPLIST_KEY_NAMES_MAX))
    return STOPLIST_KEY_TOO_LONG;
  std::string keyText = std::string(load.fileName) + " " + languageName + " " + encodingName +
                        (kind == STOPLIST_POST ? " POST" : " PRE");
  char *key = strDup(keyText.c_str());
  // Both allocations come before the existing list is touched, so a failure here leaves its terms
  // in place.
  OrderedMap *terms = rbmapCreate(stoplistCompareTerms, 0);
  if (key == nullptr || terms == nullptr) {
    free(key);
    rbmapDestroy(terms, nullptr, nullptr);
    return STOPLIST_NO_MEMORY;
  }
  LanguageTable *table = load.tc->languages;
  Stoplist *list = *slot;
  if (list == nullptr) {
    list = static_cast<Stoplist *>(calloc(1, sizeof(Stoplist)));
    if (list == nullptr || rbmapInsert(table->stoplists, key, list) == nullptr) {
      free(list);
      free(key);
      rbmapDestroy(terms, nullptr, nullptr);
      return STOPLIST_NO_MEMORY;
    }
    // The map node and the list share this one string. The list owns it, and stoplistFree releases
    // it.
    list->key = key;
    table->releaseStoplist = stoplistFree;
    *slot = list;
  } else {
    stoplistWarn(load, "Replacing existing stoplist with stoplist from file %s - line %d\n");
    // From here the old terms are gone, even if a later step of the replacement fails.
    stoplistEmpty(list);
    if (strcmp(list->key, key) == 0) {
      free(key);  // registered under this key already
    } else {
      // The map has no removal: the old node stays with its value cleared,
      // and its key (which the node still points at) stays with the list.
      char **keys = static_cast<char **>(
          realloc(list->oldKeys, sizeof(char *) * static_cast<size_t>(list->oldKeyCount + 1)));
      if (keys == nullptr) {
        free(key);
        rbmapDestroy(terms, nullptr, nullptr);
        return STOPLIST_NO_MEMORY;
      }
      // Stored at once because realloc may have moved the array. The count rises only when the old
      // key is really added, so a failure below leaves one unused slot.
      list->oldKeys = keys;
      OrderedMapNode *old = rbmapFind(table->stoplists, list->key);
      OrderedMapNode *again = rbmapFind(table->stoplists, key);
      // Inserting before the old node is cleared keeps the list registered under its old key if
      // this fails. Loading file A, then B, then A again finds A's node here, so nothing is
      // inserted: that node gets the list back, B's node is cleared, and oldKeys holds the first A
      // and B.
      if (again == nullptr && rbmapInsert(table->stoplists, key, list) == nullptr) {
        free(key);
        rbmapDestroy(terms, nullptr, nullptr);
        return STOPLIST_NO_MEMORY;
      }
      if (old != nullptr) old->value = nullptr;
      if (again != nullptr) again->value = list;  // a key of an earlier load, kept by this list
      list->oldKeys[list->oldKeyCount++] = list->key;
      list->key = key;
    }
  }
  list->terms = terms;
  // Hides the list from stoplistIsStopWord until the load ends and lets later tags of this load
  // find it again.
  list->open = 1;
  opened = true;
  load.current = list;
  return STOPLIST_OK;
}

int stoplistReadTag(StopLoad &load, const char *line) {
  // Text after the closing bracket is ignored, so words on the same line as a tag are not read.
  const char *close = strchr(line, ']');
  if (close == nullptr) {
    stoplistWarn(load, "Invalid tag in stoplist file %s - line %d\n");
    return STOPLIST_BAD_TAG;
  }
  std::string inside(line + 1, close);
  std::vector<std::string> words;
  size_t at = 0;
  while (at < inside.size()) {
    size_t end = inside.find(' ', at);
    if (end == std::string::npos) end = inside.size();
    if (end > at) words.push_back(inside.substr(at, end - at));
    at = end + 1;
  }
  if (words.size() > 2) {
    stoplistWarn(load, "Invalid tag in stoplist file %s - line %d\n");
    return STOPLIST_BAD_TAG;
  }
  const CharOps *bytes = charopsGetByteTable();
  // Makes tags independent of case, so [post] works like [POST].
  for (std::string &w : words) bytes->upperString(w.data(), w.c_str());
  int kind = !words.empty() && words.back() == "POST" ? STOPLIST_POST : STOPLIST_PRE;
  int encoding = CHARSET_UTF8;
  // A lone PRE or POST names the list, not an encoding. Thus [POST] and [DEFAULT POST] both give
  // the POST list in UTF-8, and [] gives the PRE list in UTF-8.
  bool onlyListWord = words.size() == 1 && (words[0] == "PRE" || words[0] == "POST");
  if (!words.empty() && words[0] != "DEFAULT" && !onlyListWord) {
    encoding = charsetGetEncodingId(words[0].c_str());
    if (encoding < 0) {
      stoplistWarn(load, "%s tag in stoplist file %s - line %d\n", "Unrecognised");
      return STOPLIST_BAD_TAG;
    }
  }
  // Checked at the tag, so an encoding that cannot be converted is refused before its words are
  // read and before any list is replaced for it.
  if (encoding != load.entry->encodingId &&
      charsetCanConvert(encoding, load.entry->encodingId, load.language->languageId) != 0) {
    stoplistWarn(load, "%s tag in stoplist file %s - line %d\n", "Incompatible");
    return STOPLIST_INCOMPATIBLE;
  }
  load.tagEncoding = encoding;
  return stoplistSelect(load, kind);
}

// Normalises one word as the tokenizer normalises a term and adds it.
int stoplistAddWord(StopLoad &load, const char *word) {
  const EncodingEntry *entry = load.entry;
  int type = entry->transliterationType != -1 && entry->transliteration
                 ? entry->transliterationType
                 : TRANSLIT_TYPE_NONE;
  translitByType(word, &load.translitBuffer, &load.translitSize, type, load.language->languageId,
                 &load.settings);
  // A word for which transliteration yields nothing is kept in its original form. The copy below
  // is needed because the buffer is reused for the next word, and the map keeps the copy as its
  // key.
  const char *folded =
      load.translitBuffer != nullptr && load.translitBuffer[0] != 0 ? load.translitBuffer : word;
  char *term = strDup(folded);
  if (term == nullptr) return STOPLIST_NO_MEMORY;
  const CharOps *ops = charopsGetTable(entry->encodingId);
  if (ops == nullptr && charsetIsSingleByte(entry->encodingId)) ops = charopsGetByteTable();
  // Multi-byte encodings without character operations keep their case: an
  // 8-bit upper-casing would change their trail bytes.
  if (ops != nullptr) ops->upperString(term, term);
  // Compared after folding, so "the" and "The" count as duplicates once both are upper-cased. The
  // second is dropped and the load goes on.
  if (rbmapFind(load.current->terms, term) != nullptr) {
    stoplistWarn(load, "Duplicated term in stoplist file %s - line %d\n");
    free(term);
    return STOPLIST_OK;
  }
  if (rbmapInsert(load.current->terms, term, nullptr) == nullptr) {
    free(term);
    return STOPLIST_NO_MEMORY;
  }
  return STOPLIST_OK;
}

int stoplistReadWords(StopLoad &load, char *line) {
  // Selecting a list sets current, so this happens at most once in a load, for words ahead of the
  // first tag.
  if (load.current == nullptr) {
    stoplistWarn(load, "Stopword before tag in stoplist file %s - line %d; assuming [default]\n");
    load.tagEncoding = CHARSET_UTF8;
    int rc = stoplistSelect(load, STOPLIST_PRE);
    if (rc != STOPLIST_OK) return rc;
  }
  char *converted = nullptr;
  if (load.tagEncoding != load.entry->encodingId) {
    ConversionContext context{load.entry->languageDirectory, -1};
    int length = 0;
    int rc = charsetConvert(load.tagEncoding, load.entry->encodingId, line,
                            static_cast<int>(strlen(line)), &converted, &length, &context);
    if (rc != 0) {
      return rc == -5   ? STOPLIST_CONVERSION_INVALID
             : rc == -4 ? STOPLIST_INCOMPATIBLE
             : rc == -3 ? STOPLIST_CONVERSION_NO_TABLE
                        : STOPLIST_CONVERSION_FAILED;
    }
    if (converted == nullptr) return STOPLIST_OK;  // nothing left after conversion
    // The words are now split inside the converted copy, which must live until the loop ends.
    // Without conversion, the line buffer of the caller is split directly.
    line = converted;
  }
  int rc = STOPLIST_OK;
  char *save = nullptr;
  for (char *word = strtok_r(line, kWordSeparators, &save); word != nullptr && rc == STOPLIST_OK;
       word = strtok_r(nullptr, kWordSeparators, &save)) {
    rc = stoplistAddWord(load, word);
  }
  free(converted);
  return rc;
}

int stoplistReadLine(StopLoad &load, char *line) {
  while (*line == '\t' || *line == '\r' || *line == '\n' || *line == ' ') ++line;
  if (*line == 0) return STOPLIST_OK;
  // A bracket counts as a tag only as the first non-blank byte of a line; later in a line it is
  // part of a word.
  if (*line == '[') return stoplistReadTag(load, line);
  return stoplistReadWords(load, line);
}

// Concatenates the PRE list's terms into one block and builds the lookup.
int stoplistFreeze(Stoplist *list) {
  int count = list->terms == nullptr ? 0 : list->terms->count;
  size_t bytes = 0;
  for (OrderedMapNode *n = count > 0 ? list->terms->first : nullptr; n != nullptr; n = rbmapNext(n))
    bytes += strlen(static_cast<char *>(n->key)) + 1;
  // For AND and OF the sum is 4 + 3 = 7 bytes and the block gets 8. The extra byte keeps the size
  // above zero for an empty list, where malloc(0) may return NULL and look like a lack of memory.
  char *block = static_cast<char *>(malloc(bytes + 1));
  char **frozen = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
  if (block == nullptr || frozen == nullptr) {
    free(block);
    free(frozen);
    return STOPLIST_NO_MEMORY;
  }
  char *w = block;
  int i = 0;
  for (OrderedMapNode *n = count > 0 ? list->terms->first : nullptr; n != nullptr; n = rbmapNext(n)) {
    size_t len = strlen(static_cast<char *>(n->key)) + 1;
    memcpy(w, n->key, len);
    frozen[i++] = w;
    w += len;
  }
  LangHash *lookup = nullptr;
  // An empty list gets no hash; stoplistIsStopWord reads the missing lookup as an absent term.
  if (count > 0) {
    int rc = langHashCreate(static_cast<uint32_t>(count), reinterpret_cast<void *const *>(frozen), 1,
                            stoplistHashTerm, stoplistMatchTerm, &lookup);
    if (rc != LANGHASH_OK) {
      free(block);
      free(frozen);
      return rc == LANGHASH_NO_MEMORY ? STOPLIST_NO_MEMORY : STOPLIST_BAD_ARGUMENT;
    }
  }
  // Dropped only now that the block holds copies and the hash exists. The failure returns above
  // leave the map and the list as they were.
  rbmapDestroy(list->terms, stoplistFreeKey, nullptr);
  list->terms = nullptr;
  list->block = block;
  list->frozenTerms = frozen;
  list->termCount = count;
  list->lookup = lookup;
  list->open = 0;
  return STOPLIST_OK;
}

}  // namespace

void stoplistFree(Stoplist **list) {
  if (list == nullptr || *list == nullptr) return;
  stoplistEmpty(*list);
  // Nodes in the table's map still point at the current and old keys, so that map must not be
  // searched by key once they are freed.
  free((*list)->key);
  for (int i = 0; i < (*list)->oldKeyCount; ++i) free((*list)->oldKeys[i]);
  free((*list)->oldKeys);
  free(*list);
  *list = nullptr;
}

int stoplistReadLines(TextContext *tc, const StoplistLoadOptions *options, LanguageType *language,
                      EncodingEntry *entry, FILE *file, const char *text, const char *fileName) {
  if (tc == nullptr || tc->languages == nullptr || options == nullptr || language == nullptr ||
      entry == nullptr || fileName == nullptr || (file == nullptr && text == nullptr))
    return STOPLIST_BAD_ARGUMENT;
  if (options->listFormat != STOPLIST_FORMAT) return STOPLIST_BAD_FORMAT;
  StopLoad load{tc, options, language, entry, fileName};
  langSettingsInit(&load.settings);
  int rc = langSettingsSetLibrary(&load.settings, entry->pluginLibrary);
  if (rc == 0) rc = langSettingsSetDirectory(&load.settings, entry->languageDirectory);
  // The variant too, so that the words fold as the tokenizer folds terms.
  if (rc == 0) rc = langSettingsSetVariantByType(&load.settings, entry->transliterationType);
  // Any failure while preparing the settings is reported as lack of memory. The loop is then
  // skipped, but the cleanup below still runs.
  if (rc != 0) rc = STOPLIST_NO_MEMORY;

  std::vector<char> buffer(kLineBytes);
  const char *position = text;
  while (rc == STOPLIST_OK) {
    // The file wins when both a file and a text are given.
    char *line = file != nullptr
                     ? fgets(buffer.data(), kLineBytes, file)
                     : langReadLine(buffer.data(), kLineBytes, &position);
    if (line == nullptr) break;
    ++load.line;
    rc = stoplistReadLine(load, line);
  }
  // A PRE list from an earlier load is already closed, so a source with only POST words leaves it
  // as it is.
  if (rc == STOPLIST_OK && entry->preStoplist != nullptr && entry->preStoplist->open)
    rc = stoplistFreeze(entry->preStoplist);
  if (load.postOpened && entry->postStoplist != nullptr) entry->postStoplist->open = 0;
  // After a failure the list is closed without being frozen. Left open, it would make the next
  // load add to the half-read terms instead of replacing them.
  if (rc != STOPLIST_OK && load.preOpened && entry->preStoplist != nullptr)
    entry->preStoplist->open = 0;
  free(load.translitBuffer);
  langSettingsFree(&load.settings);
  // Reported after the PRE list has been frozen, so that list can be used despite this code. A
  // POST list left by an earlier load causes it too.
  if (rc == STOPLIST_OK && entry->postStoplist != nullptr) rc = STOPLIST_HAS_POST_LIST;
  return rc;
}

int stoplistLoadFile(TextContext *tc, const StoplistLoadOptions *options, const char *fileName,
                     const char *languageName, int encodingId) {
  if (tc == nullptr || options == nullptr || fileName == nullptr || languageName == nullptr)
    return STOPLIST_BAD_ARGUMENT;
  if (options->listFormat != STOPLIST_FORMAT) return STOPLIST_BAD_FORMAT;
  LanguageType *language = nullptr;
  EncodingEntry *entry = nullptr;
  int rc = langLookup(tc, languageName, encodingId, &language, &entry);
  if (rc != LANG_OK) return rc;
  char *path = nullptr;
  const char *directory = entry->languageDirectory;
  // Without a directory, or when the two lengths together exceed the limit, the name is opened as
  // given.
  if (options->relativeName && directory != nullptr && *directory != 0 &&
      strlen(directory) + strlen(fileName) <= static_cast<size_t>(STOPLIST_PATH_MAX)) {
    path = filePathJoin(directory, fileName);
    if (path == nullptr) return STOPLIST_NO_MEMORY;
  }
  FILE *file = fileOpen(path != nullptr ? path : fileName, "rb");
  free(path);
  // Returns before any list is touched, so a file that cannot be opened leaves the entry's present
  // lists in force.
  if (file == nullptr) return STOPLIST_CANNOT_OPEN;
  // Passes the name as given, not the joined path, so list keys and warnings do not contain the
  // directory.
  rc = stoplistReadLines(tc, options, language, entry, file, nullptr, fileName);
  fileClose(file);
  return rc;
}

int stoplistIsStopWord(const ConceptParser *parser, const char *term, int listKind) {
  if (parser == nullptr || parser->language == nullptr || parser->entry == nullptr)
    return STOPLIST_BAD_PARSER;
  if (term == nullptr) return STOPLIST_BAD_ARGUMENT;
  if (listKind != STOPLIST_PRE) return STOPLIST_BAD_LIST_KIND;
  const Stoplist *list = parser->entry->preStoplist;
  if (list == nullptr || list->open || list->lookup == nullptr) return STOPLIST_ABSENT;
  // The stored terms are folded and in the entry's encoding, and the match is byte for byte, so
  // the term must arrive in that same form.
  int rc = langHashFind(list->lookup, term, nullptr);
  if (rc == LANGHASH_FOUND) return STOPLIST_PRESENT;
  if (rc == LANGHASH_FULL) return STOPLIST_HASH_FULL;
  return STOPLIST_ABSENT;
}
