/*
 * Turns the [FieldProcessing] configuration into a table of field properties and serves lookups on
 * it. Two tables are involved: a plain draft that the setters write, and a published snapshot
 * behind an atomic shared pointer that the getters read. A value just set therefore can't be read
 * back through a getter until fieldpropPublish has swapped the draft in. fieldpropReadConfig
 * drives the whole path: reset, one record per list entry, the flags of its property section, the
 * built-in and default records, then publication.
 */
#include "engine/store/fieldprop.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/enginerun.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "engine/store/langtype.h"
#include "engine/store/xmlfields.h"
#include "foundation/encoding.h"
#include "foundation/str.h"
#include "foundation/utf8.h"
#include "foundation/wildcard.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/logstream.h"

namespace {

// Frees the lists of the records below count and nothing beyond. That is enough because
// fieldpropAdd raises count once both lists of the new record exist, and clears the slot when it
// fails.
void freeTable(FieldPropertyTable *table) {
  if (!table) return;
  for (int32_t i = 0; i < table->count; i++) {
    std::free(table->records[i].fields);
    std::free(table->records[i].match);
  }
  std::free(table);
}

// The zeroed block is a valid empty table: count 0, no lists. NULL when memory runs out.
FieldPropertyTable *newTable() { return static_cast<FieldPropertyTable *>(std::calloc(1, sizeof(FieldPropertyTable))); }

// Takes ownership of the table. The deleter runs when the last holder lets go, which may be a
// reader long after a newer table was published. The cast is sound because the table came from
// calloc and isn't a const object.
std::shared_ptr<const FieldPropertyTable> makeShared(FieldPropertyTable *table) {
  return std::shared_ptr<const FieldPropertyTable>(
      table, [](const FieldPropertyTable *t) { freeTable(const_cast<FieldPropertyTable *>(t)); });
}

// What fieldpropGetTable hands out before the first publication; it is static, so its shared
// pointer gets a deleter that does nothing.
const FieldPropertyTable kEmpty{};

// The published snapshot; NULL until the first publication.
std::atomic<std::shared_ptr<const FieldPropertyTable>> g_current;
// The draft the builder fills (the main worker only).
FieldPropertyTable *g_draft = nullptr;

// The bounds check behind the setters. It gives NULL when there is no draft, which is also the
// state right after a publication, so late setter calls have no effect. Records sit inside the
// table and don't move when others are added.
FieldProperty *draftRecord(int32_t index) {
  if (!g_draft || index < 0 || index >= g_draft->count) return nullptr;
  return &g_draft->records[index];
}

// Copies before it frees, so text may point into the very list being replaced, and a failed copy
// loses nothing.
void replaceText(char **field, const char *text) {
  char *copy = strDup(text ? text : "");
  if (!copy) return;  // the old list stays
  std::free(*field);
  *field = copy;
}

// Shared body of the Is getters; field is a pointer to the member to read. The local shared
// pointer keeps the table alive during the read even if another thread publishes meanwhile.
template <typename F>
int32_t readFlag(int32_t index, F field) {
  std::shared_ptr<const FieldPropertyTable> t = g_current.load();
  if (!t || index < 0 || index >= t->count) return 0;
  return t->records[index].*field;
}

// Stores the flag as given, without reducing it to 0 or 1.
template <typename F>
void writeFlag(int32_t index, F field, int32_t flag) {
  if (FieldProperty *p = draftRecord(index)) p->*field = flag;
}

}  // namespace

// Frees a draft that was started but not published. If the new allocation fails, g_draft is NULL
// and fieldpropAdd tries again.
void fieldpropReset() {
  freeTable(g_draft);
  g_draft = newTable();
}

// Fills the slot at index count and raises count as the last step, so a half-made record isn't
// visible to draftRecord or freeTable.
int32_t fieldpropAdd() {
  if (!g_draft) g_draft = newTable();
  if (!g_draft || g_draft->count >= FIELDPROP_MAX) return -1;
  FieldProperty &p = g_draft->records[g_draft->count];
  std::memset(&p, 0, sizeof p);
  p.fields = strDup("");
  p.match = strDup("");
  // One of the two copies may have succeeded; free accepts NULL for the other. Clearing the slot
  // leaves no pointer to freed memory in it.
  if (!p.fields || !p.match) {
    std::free(p.fields);
    std::free(p.match);
    std::memset(&p, 0, sizeof p);
    return -1;
  }
  return g_draft->count++;
}

// Hands the draft over to the shared pointer and forgets it, so the setters can no longer reach a
// table that readers share. Calling it without a draft replaces the published table by an empty
// one.
void fieldpropPublish() {
  FieldPropertyTable *table = g_draft ? g_draft : newTable();
  g_draft = nullptr;
  if (!table) return;  // no memory: the old table stays
  g_current.store(makeShared(table));
}

// The result is not NULL, so callers can use it without a check, as fieldpropReadConfig's readers
// may run before the first publication.
std::shared_ptr<const FieldPropertyTable> fieldpropGetTable() {
  std::shared_ptr<const FieldPropertyTable> t = g_current.load();
  if (t) return t;
  return std::shared_ptr<const FieldPropertyTable>(&kEmpty, [](const FieldPropertyTable *) {});
}

void fieldpropSetFields(int32_t index, const char *text) {
  if (FieldProperty *p = draftRecord(index)) replaceText(&p->fields, text);
}
void fieldpropSetMatch(int32_t index, const char *text) {
  if (FieldProperty *p = draftRecord(index)) replaceText(&p->match, text);
}
// The sign is dropped: -150 is stored as 150. The value must be above the lowest 32-bit integer,
// whose negation doesn't fit; readPropertySection clamps to that range before calling.
void fieldpropSetWeight(int32_t index, int32_t percent) {
  if (FieldProperty *p = draftRecord(index)) p->weight = percent < 0 ? -percent : percent;
}
// Flag and code are written together, and the code isn't checked here; readLanguageType does that
// first.
void fieldpropSetLanguage(int32_t index, int32_t flag, int32_t code) {
  if (FieldProperty *p = draftRecord(index)) {
    p->language = flag;
    p->languageCode = code;
  }
}
void fieldpropSetIndex(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::index, f); }
void fieldpropSetSource(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::source, f); }
void fieldpropSetTitle(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::title, f); }
void fieldpropSetPrint(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::print, f); }
void fieldpropSetDatabase(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::database, f); }
void fieldpropSetSectionBreak(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::sectionBreak, f); }
void fieldpropSetDate(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::date, f); }
void fieldpropSetExpireDate(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::expireDate, f); }
void fieldpropSetFlattenIndex(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::flattenIndex, f); }
void fieldpropSetHidden(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::hidden, f); }
void fieldpropSetBestTerms(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::bestTerms, f); }
void fieldpropSetInvertedAgent(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::invertedAgent, f); }
void fieldpropSetStored(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::stored, f); }
void fieldpropSetTrimSpaces(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::trimSpaces, f); }
void fieldpropSetReference(int32_t i, int32_t f) { writeFlag(i, &FieldProperty::reference, f); }

int32_t fieldpropGetCount() {
  std::shared_ptr<const FieldPropertyTable> t = g_current.load();
  return t ? t->count : 0;
}

const char *fieldpropGetFields(int32_t index) {
  std::shared_ptr<const FieldPropertyTable> t = g_current.load();
  if (!t || index < 0 || index >= t->count) return nullptr;
  return t->records[index].fields;
}

// The answer 1 is for an index without a record. A record that got no weight answers 0, as
// fieldpropAdd left it.
int32_t fieldpropGetWeight(int32_t index) {
  std::shared_ptr<const FieldPropertyTable> t = g_current.load();
  if (!t || index < 0 || index >= t->count) return 1;
  return t->records[index].weight;
}

int32_t fieldpropIsLanguage(int32_t i) { return readFlag(i, &FieldProperty::language); }
int32_t fieldpropIsIndex(int32_t i) { return readFlag(i, &FieldProperty::index); }
int32_t fieldpropIsSource(int32_t i) { return readFlag(i, &FieldProperty::source); }
int32_t fieldpropIsTitle(int32_t i) { return readFlag(i, &FieldProperty::title); }
int32_t fieldpropIsPrint(int32_t i) { return readFlag(i, &FieldProperty::print); }
int32_t fieldpropIsDatabase(int32_t i) { return readFlag(i, &FieldProperty::database); }
int32_t fieldpropIsSectionBreak(int32_t i) { return readFlag(i, &FieldProperty::sectionBreak); }
int32_t fieldpropIsDate(int32_t i) { return readFlag(i, &FieldProperty::date); }
int32_t fieldpropIsExpireDate(int32_t i) { return readFlag(i, &FieldProperty::expireDate); }
int32_t fieldpropIsFlattenIndex(int32_t i) { return readFlag(i, &FieldProperty::flattenIndex); }
int32_t fieldpropIsHidden(int32_t i) { return readFlag(i, &FieldProperty::hidden); }
int32_t fieldpropIsBestTerms(int32_t i) { return readFlag(i, &FieldProperty::bestTerms); }
int32_t fieldpropIsInvertedAgent(int32_t i) { return readFlag(i, &FieldProperty::invertedAgent); }
int32_t fieldpropIsStored(int32_t i) { return readFlag(i, &FieldProperty::stored); }

// Goes through the records in table order, so the earlier of two matching properties wins. A
// result of -1 has two causes: nothing matched, or the matching record itself carries -1 because
// its LanguageType was a plain true value. A NULL value is matched as empty text.
int32_t fieldpropLanguageCodeForName(const FieldPropertyTable *table, const char *name, const char *value) {
  if (!table || !name || !*name) return -1;
  for (int32_t i = 0; i < table->count; i++) {
    const FieldProperty &p = table->records[i];
    if (p.language && strMatchList(p.fields, name, FIELDPROP_SEPARATORS) &&
        strMatchList(p.match, value ? value : "", FIELDPROP_SEPARATORS))
      return p.languageCode;
  }
  return -1;
}

int32_t fieldpropLanguageCodeForValue(int32_t fieldId, const char *value) {
  // info and table stay in locals until the match is done, because the code passes on raw pointers
  // taken from them.
  std::shared_ptr<const EngineInfo> info = engineGetInfo();
  const char *name = xmlfieldsGetName(info ? info->xmlFields : nullptr, fieldId);
  std::shared_ptr<const FieldPropertyTable> table = fieldpropGetTable();
  return fieldpropLanguageCodeForName(table.get(), name, value);
}

// ---- Reading the configuration ----

namespace {

// Bundles what reading the flags of one property needs. The pointers are borrowed, and record is
// an index into the draft.
struct PropertyReader {
  const ConfigFile *cfg;
  const char *section;  // the property section
  int32_t record;

  // A missing key counts as 0, so it can't be told from one set to false.
  int flag(const char *key) const {
    int v = 0;
    configGetBool(cfg, section, key, &v, 0);
    return v;
  }
  // A flag key whose effect is one setter, with its message.
  void simple(const char *key, void (*set)(int32_t, int32_t), const char *message) const {
    // A flag that is off needs no call, since fieldpropAdd zeroed the record.
    if (!flag(key)) return;
    set(record, 1);
    // message serves as the format, so it must hold exactly one %s, for the section name.
    elogApplication(LOG_LEVEL_FULL, message, section);
  }
};

// LanguageType is either a true value, meaning the field's value names the type, or the name of a
// section whose LanguageCode fixes it. For example, with LanguageType=GERMAN and LanguageCode=3
// under [GERMAN], the record gets code 3, provided langtypeIndexForCode knows 3. The language
// types must be set up before this runs, otherwise the property stays without language and a
// message is logged.
void readLanguageType(const ConfigFile *cfg, const char *section, int32_t record) {
  char *value = nullptr;
  configGetString(cfg, section, "LanguageType", &value, "");
  if (value && *value) {
    if (configParseBool(value)) {
      fieldpropSetLanguage(record, 1, -1);
      elogApplication(LOG_LEVEL_FULL, "Property \"%s\" is a language type.\n", section);
    } else if (langtypeGetCount() == 0) {
      elogApplication(LOG_LEVEL_ALWAYS,
                      "A \"LanguageType\" property has been configured. But no language types are currently "
                      "configured. Language will not be enabled\n");
    } else {
      int32_t code = 0;
      configGetInt(cfg, value, "LanguageCode", &code, 0);
      // The code starts as 0 when the key is missing, so it too must belong to a configured type
      // before the flag is set.
      if (langtypeIndexForCode(code) >= 0) {
        fieldpropSetLanguage(record, 1, code);
        elogApplication(LOG_LEVEL_FULL, "Property \"%s\" is a language type.\n", section);
      } else {
        elogApplication(LOG_LEVEL_ALWAYS,
                        "A \"LanguageType\" property has been configured, but language type [%s] has not been "
                        "successfully configured.\n",
                        value);
      }
    }
  }
  std::free(value);
}

// Applies one property section to one draft record. The order of the keys matters for the weight:
// Index sets 100, Weight may replace it, and FlattenIndexType sets 100 again. Index with
// Weight=2.5 ends at 250; with FlattenIndexType added it ends at 100. The field list must be
// stored in the record beforehand, because ReferenceType reads it.
void readPropertySection(const ConfigFile *cfg, const char *entry, const char *section, int32_t record,
                         EngineSettings *settings) {
  PropertyReader r{cfg, section, record};
  if (r.flag("Index")) {
    fieldpropSetIndex(record, 1);
    fieldpropSetWeight(record, 100);
    elogApplication(LOG_LEVEL_FULL, "Property \"%s\" is an index type\n", section);
  }
  double weight = 1.0;
  configGetDouble(cfg, section, "Weight", &weight, 1.0);
  // An explicit 1.0 looks the same as a missing key: the weight stays 100 with Index and 0 without
  // it.
  if (weight != 1.0) {
    // Truncated towards zero; values beyond the 32-bit range are held at it.
    double scaled = std::trunc(weight * 100.0);
    // True for NaN alone, which also passes the test against 1.0 above. The two range checks below
    // would let it through, and converting it to an integer is undefined.
    if (!(scaled == scaled)) scaled = 0;
    if (scaled > 2147483647.0) scaled = 2147483647.0;
    // The bound is one above the lowest 32-bit integer, so that fieldpropSetWeight can negate it.
    if (scaled < -2147483647.0) scaled = -2147483647.0;
    fieldpropSetWeight(record, static_cast<int32_t>(scaled));
    // Reads the weight back from the draft, so that the message shows the stored value:
    // Weight=-0.5 is scaled to -50 and logged as 50%.
    FieldProperty *p = draftRecord(record);
    elogApplication(LOG_LEVEL_FULL, "Property \"%s\" is weighted at %d%%\n", section, p ? p->weight : 0);
  }
  r.simple("SourceType", fieldpropSetSource, "Property \"%s\" is an source field type\n");
  r.simple("SectionBreakType", fieldpropSetSectionBreak, "Property \"%s\" is a section break type\n");
  r.simple("DateType", fieldpropSetDate, "Property \"%s\" is a date type\n");
  r.simple("ExpireDateType", fieldpropSetExpireDate, "Property \"%s\" is an expire date type\n");
  r.simple("DatabaseType", fieldpropSetDatabase, "Property \"%s\" is a database type\n");
  if (r.flag("FlattenIndexType")) {
    fieldpropSetFlattenIndex(record, 1);
    fieldpropSetWeight(record, 100);
    elogApplication(LOG_LEVEL_FULL, "Property \"%s\" is a flatten index type\n", section);
  }
  r.simple("TitleType", fieldpropSetTitle, "Property \"%s\" is a Title type\n");
  r.simple("PrintType", fieldpropSetPrint, "Property \"%s\" is a Print type\n");
  readLanguageType(cfg, section, record);
  // Kept in a variable because a reference row below takes it over as well.
  int trim = r.flag("TrimSpaces");
  if (trim) {
    fieldpropSetTrimSpaces(record, 1);
    elogApplication(LOG_LEVEL_FULL, "Property \"%s\" is a trim spaces type\n", section);
  }
  r.simple("HiddenType", fieldpropSetHidden, "Property \"%s\" is a hidden type\n");
  if (r.flag("ReferenceType")) {
    FieldProperty *p = draftRecord(record);
    // Without a field list there is nothing to build a hash field row from, so the flag stays off
    // too.
    if (p && p->fields && *p->fields) {
      fieldpropSetReference(record, 1);
      elogApplication(LOG_LEVEL_FULL, "Property \"%s\" is a reference type\n", section);
      // The reference flag is already set here, so it holds even when the rows are used up or no
      // settings were passed.
      if (settings && settings->hashFieldCount < SETTINGS_MAX_HASH_FIELDS) {
        HashFieldEntry &row = settings->hashFields[settings->hashFieldCount];
        std::memset(&row, 0, sizeof row);
        // The row gets its own copy: the settings record and the property table are freed
        // independently of each other.
        row.fieldSpec = strDup(p->fields);
        row.trimSpaces = trim;
        // If the copy failed, the row isn't counted and the next reference property reuses it.
        if (row.fieldSpec) settings->hashFieldCount++;
      } else if (settings) {
        elogApplication(LOG_LEVEL_ALWAYS, "Too many reference fields configured. Max is %d\n",
                        SETTINGS_MAX_HASH_FIELDS);
      }
    } else {
      elogApplication(LOG_LEVEL_FULL,
                      "Warning. Property [%s] is a reference type. But no field name has been specified.\n", entry);
    }
  }
  r.simple("InvertedAgentType", fieldpropSetInvertedAgent, "Property \"%s\" is an inverted agent type\n");
  r.simple("StoredType", fieldpropSetStored, "Property \"%s\" is a stored type\n");
}

// Looks over the finished draft before publication and logs what is missing. The gaps don't stop
// the reading; the one it fills itself is missing Source records.
void checkTable() {
  bool index = false, source = false, database = false, section = false, date = false;
  int32_t count = g_draft ? g_draft->count : 0;
  for (int32_t i = 0; i < count; i++) {
    const FieldProperty &p = g_draft->records[i];
    index |= p.index != 0;
    source |= p.source != 0;
    database |= p.database != 0;
    section |= p.sectionBreak != 0;
    date |= p.date != 0;
  }
  if (!index)
    elogApplication(LOG_LEVEL_ALWAYS,
                    "Warning. There are currently no \"IndexType\" fields active in the configuration file. No text "
                    "will be indexed. All queries will therefore fail.\n");
  if (!source && index) {
    elogApplication(LOG_LEVEL_ALWAYS,
                    "Warning. There are currently no \"SourceType\" fields active in the configuration file. "
                    "Summaries and Suggests will use all index fields to generate best terms instead.\n");
    // Adds a Source record with the same field list for each Index record. The loop runs to the
    // old count, so the added records aren't visited. With 5 records of which 3 are Index, the new
    // ones take indexes 5 to 7.
    for (int32_t i = 0; i < count; i++) {
      if (!g_draft->records[i].index) continue;
      int32_t added = fieldpropAdd();
      // A full table or lack of memory ends the defaults early; those added so far stay.
      if (added < 0) break;
      fieldpropSetSource(added, 1);
      fieldpropSetFields(added, g_draft->records[i].fields);
    }
  } else if (!source) {
    elogApplication(LOG_LEVEL_ALWAYS,
                    "Warning. There are currently no \"SourceType\" fields active in the configuration file. Cannot "
                    "default to using index fields as these are not set either.\n");
  }
  if (!database)
    elogApplication(LOG_LEVEL_ALWAYS,
                    "Warning. There are currently no \"DatabaseType\" fields active in the configuration file. "
                    "Indexing may fail unless the indexing command explicitly specifies the database name.\n");
  if (!section)
    elogApplication(LOG_LEVEL_ALWAYS,
                    "Warning. There are currently no \"SectionBreakType\" fields active in the configuration file.\n");
  if (!date)
    elogApplication(LOG_LEVEL_ALWAYS,
                    "Warning. There are currently no \"DateType\" fields active in the configuration file. All "
                    "documents will be assigned the date at which they were indexed.\n");
}

}  // namespace

// Builds and publishes the table from cfg. Gaps in the configuration are logged and the reading
// goes on, so a table is published even from an empty list. settings may be NULL, in which case no
// hash field rows are made. It must not run on several threads at once, since the draft is a plain
// global.
int32_t fieldpropReadConfig(const ConfigFile *cfg, EngineSettings *settings) {
  fieldpropReset();
  // The hash field rows are made anew from the Reference properties.
  if (settings) {
    for (int32_t i = 0; i < settings->hashFieldCount && i < SETTINGS_MAX_HASH_FIELDS; i++)
      std::free(settings->hashFields[i].fieldSpec);
    // Clears the pointers just freed and leaves row 0 zeroed for the default row further down.
    std::memset(settings->hashFields, 0, sizeof settings->hashFields);
    settings->hashFieldCount = 0;
  }
  ConversionContext conversion{settings ? settings->languageDirectory : nullptr, -1};
  int fromEncoding = settings ? settings->configurationEncoding : 0;
  bool full = false;
  // Keys count up from 0 and the first missing or empty one ends the list: with keys 0, 1 and 3
  // the last entry isn't read.
  for (int32_t i = 0;; i++) {
    char key[16];
    std::snprintf(key, sizeof key, "%d", i);
    char *entry = nullptr;
    configGetString(cfg, "FieldProcessing", key, &entry, "");
    if (!entry || !*entry) {
      std::free(entry);
      break;
    }
    // The record is added before the entry is checked, so an entry with missing values still takes
    // one of the 32 places.
    int32_t record = fieldpropAdd();
    if (record < 0) {
      elogApplication(LOG_LEVEL_ALWAYS, "Too many configured field properties. Max is %d\n", FIELDPROP_MAX);
      std::free(entry);
      full = true;
      break;
    }
    char *fields = nullptr;
    configGetStringConverted(cfg, entry, "PropertyFieldCSVs", &fields, "", fromEncoding, 1, &conversion);
    if (fields && *fields) {
      // Done before storing, as the table keeps field patterns in upper case. The call gets the
      // address of the pointer, so use fields afterwards and no earlier copy of it.
      charsetUtf8ToUpperReplace(&fields);
      fieldpropSetFields(record, fields);
    } else {
      elogApplication(LOG_LEVEL_ALWAYS, "Warning no \"PropertyFieldCSVs\" value defined for %s\n", entry);
      elogApplication(LOG_LEVEL_ALWAYS,
                      "Please ensure your unicode conversion table files are present and correctly configured.\n");
    }
    char *property = nullptr;
    configGetString(cfg, entry, "Property", &property, "");
    if (!property || !*property)
      elogApplication(LOG_LEVEL_ALWAYS, "Warning no \"Property\" value defined for %s\n", entry);
    else if (!configFindSection(cfg, property))
      elogApplication(LOG_LEVEL_ALWAYS,
                      "Warning the \"[%s]\" section cannot be found. Please check your cfg file.\n", entry);
    char *match = nullptr;
    configGetStringConverted(cfg, entry, "PropertyMatch", &match, "*", 0, 1, &conversion);
    if (match && *match) fieldpropSetMatch(record, match);
    else elogApplication(LOG_LEVEL_ALWAYS, "Warning no \"PropertyMatch\" value defined for %s\n", entry);
    // Must follow fieldpropSetFields above, because a reference property copies the record's field
    // list.
    readPropertySection(cfg, entry, property ? property : "", record, settings);
    std::free(fields);
    std::free(property);
    std::free(match);
    std::free(entry);
  }
  // The built-in record needs a free place. With exactly 32 entries full is still false, but
  // fieldpropAdd returns -1 and the record is left out, so it exists with at most 31 entries.
  if (!full) {
    int32_t best = fieldpropAdd();
    if (best >= 0) {
      fieldpropSetBestTerms(best, 1);
      fieldpropSetFields(best, FIELDPROP_BEST_TERMS_FIELD);
    }
  }
  // Comes after the built-in record, so that one has its place before the Source defaults use up
  // the rest.
  checkTable();
  if (settings && settings->hashFieldCount == 0) {
    elogApplication(LOG_LEVEL_ALWAYS,
                    "No reference fields configured. Creating default hash field for */ZELREFERENCE\n");
    settings->hashFields[0].fieldSpec = strDup("*/ZELREFERENCE");
    if (settings->hashFields[0].fieldSpec) settings->hashFieldCount = 1;
  }
  // Taken before publication, which sets g_draft to NULL. It includes the built-in record and the
  // Source defaults.
  int32_t count = g_draft ? g_draft->count : 0;
  fieldpropPublish();
  return count;
}
