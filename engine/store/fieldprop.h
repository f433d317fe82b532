// fieldprop: the field properties, at most 32 records each holding a list of
// field-name patterns and the flags that decide what the engine does with a
// field of a matching name (index it and with which weight, take the date,
// the database or the language from it, start a section, print or hide it,
// keep it stored, use it as a reference or an inverted agent, take the text
// for best terms from it). The [FieldProcessing] list of the configuration
// fills the table at every reading of the settings.
//
// Publication: the table is built by one thread (the main worker, during a
// settings reading) as a draft through fieldpropReset, fieldpropAdd and the
// setters, then published with fieldpropPublish as an immutable snapshot.
// The getters read the published snapshot and take no lock; a thread that
// keeps a field list or reads several records at once holds the snapshot
// itself (fieldpropGetTable), since a later publication retires the old one
// once its last reader lets go. Accessors take a property index: outside
// 0..count-1 a setter does nothing and a getter answers 0 (the weight 1, the
// field list NULL). Nothing here ends the process; failures are messages in
// the engine log.
#pragma once

#include <cstdint>
#include <memory>

struct ConfigFile;
struct EngineSettings;

constexpr int32_t FIELDPROP_MAX = 32;
// The separators of field and match lists.
constexpr const char *FIELDPROP_SEPARATORS = ",+ ";
// The field name of the built-in best-terms property.
constexpr const char *FIELDPROP_BEST_TERMS_FIELD = "ZELBESTTERMS";

struct FieldProperty {
  char *fields;           // field-name patterns, upper-cased UTF-8 (owned; "" when none)
  char *match;            // value patterns, case kept (owned; "" when none)
  int32_t weight;         // percent: 100 for Index and FlattenIndex, else from Weight, else 0
  int32_t index;          // the field's text is indexed
  int32_t language;       // the field determines the document's language type
  int32_t print;
  int32_t title;
  int32_t languageCode;   // with the language flag: the type's code, -1 when the value names the type
  int32_t database;
  int32_t date;
  int32_t expireDate;
  int32_t sectionBreak;
  int32_t flattenIndex;
  int32_t trimSpaces;
  int32_t hidden;
  int32_t bestTerms;
  int32_t reference;
  int32_t invertedAgent;
  int32_t source;
  int32_t stored;
};

struct FieldPropertyTable {
  int32_t count;
  FieldProperty records[FIELDPROP_MAX];
};

// ---- Building (the main worker, during a settings reading) ----

// Starts a new, empty draft (the published table stays until fieldpropPublish).
void fieldpropReset();
// Appends a record with two empty lists to the draft: its index, or -1 when
// 32 exist or memory runs out.
int32_t fieldpropAdd();
// Publishes the draft (an empty table when none was started) and starts none.
void fieldpropPublish();

// Setters on the draft. Lists are copied; SetWeight stores the absolute value.
void fieldpropSetFields(int32_t index, const char *text);
void fieldpropSetMatch(int32_t index, const char *text);
void fieldpropSetWeight(int32_t index, int32_t percent);
void fieldpropSetLanguage(int32_t index, int32_t flag, int32_t code);
void fieldpropSetIndex(int32_t index, int32_t flag);
void fieldpropSetSource(int32_t index, int32_t flag);
void fieldpropSetTitle(int32_t index, int32_t flag);
void fieldpropSetPrint(int32_t index, int32_t flag);
void fieldpropSetDatabase(int32_t index, int32_t flag);
void fieldpropSetSectionBreak(int32_t index, int32_t flag);
void fieldpropSetDate(int32_t index, int32_t flag);
void fieldpropSetExpireDate(int32_t index, int32_t flag);
void fieldpropSetFlattenIndex(int32_t index, int32_t flag);
void fieldpropSetHidden(int32_t index, int32_t flag);
void fieldpropSetBestTerms(int32_t index, int32_t flag);
void fieldpropSetInvertedAgent(int32_t index, int32_t flag);
void fieldpropSetStored(int32_t index, int32_t flag);
void fieldpropSetTrimSpaces(int32_t index, int32_t flag);
void fieldpropSetReference(int32_t index, int32_t flag);

// Reads [FieldProcessing] and its property sections from cfg into a new
// draft, adds the built-in best-terms property and the Source defaults, logs
// the table's gaps and publishes the table; the settings record (not yet
// published) gets its hash field rows anew: one per Reference property with
// a field list (at most the row limit), else the single "*/ZELREFERENCE".
// Returns the number of property records.
int32_t fieldpropReadConfig(const ConfigFile *cfg, EngineSettings *settings);

// ---- Reading (any thread) ----

// The published snapshot (an empty table before the first publication).
std::shared_ptr<const FieldPropertyTable> fieldpropGetTable();

int32_t fieldpropGetCount();
// The field list of the published record (not a copy; valid until the next
// publication, so threads other than the builder hold fieldpropGetTable).
const char *fieldpropGetFields(int32_t index);
int32_t fieldpropGetWeight(int32_t index);
int32_t fieldpropIsLanguage(int32_t index);
int32_t fieldpropIsIndex(int32_t index);
int32_t fieldpropIsSource(int32_t index);
int32_t fieldpropIsTitle(int32_t index);
int32_t fieldpropIsPrint(int32_t index);
int32_t fieldpropIsDatabase(int32_t index);
int32_t fieldpropIsSectionBreak(int32_t index);
int32_t fieldpropIsDate(int32_t index);
int32_t fieldpropIsExpireDate(int32_t index);
int32_t fieldpropIsFlattenIndex(int32_t index);
int32_t fieldpropIsHidden(int32_t index);
int32_t fieldpropIsBestTerms(int32_t index);
int32_t fieldpropIsInvertedAgent(int32_t index);
int32_t fieldpropIsStored(int32_t index);

// The language code for a field value: the code of the first property with
// the language flag whose field list matches the full name of the field id
// in the engine's XML field-name table and whose match list matches the
// value; -1 when none does or the name is empty.
int32_t fieldpropLanguageCodeForValue(int32_t fieldId, const char *value);
// The same over a given table and field name.
int32_t fieldpropLanguageCodeForName(const FieldPropertyTable *table, const char *name, const char *value);
