#include "engine/store/langtype.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "foundation/str.h"
#include "service/config.h"
#include "text/concept.h"

namespace {

std::atomic<std::shared_ptr<const LanguageTypeConfigTable>> g_table;
std::atomic<TextOptionProfile *> g_indexProfile{nullptr};

}  // namespace

void langtypeDestroyTable(LanguageTypeConfigTable **holder) {
  if (!holder || !*holder) return;
  LanguageTypeConfigTable *t = *holder;
  for (int32_t i = 0; t->records && i < t->filledCount; i++) {
    std::free(t->records[i].language);
    std::free(t->records[i].typeName);
  }
  configFree(&t->persistentFile);
  std::free(t->multiStemList);
  std::free(t->records);
  std::free(t->codeMap);
  std::free(t->persistentFileName);
  std::free(t);
  *holder = nullptr;
}

void langtypePublishTable(LanguageTypeConfigTable *table) {
  if (!table) {
    g_table.store(nullptr);
    return;
  }
  g_table.store(std::shared_ptr<const LanguageTypeConfigTable>(table, [](const LanguageTypeConfigTable *t) {
    auto *p = const_cast<LanguageTypeConfigTable *>(t);
    langtypeDestroyTable(&p);
  }));
}

void langtypeFreeTable() {
  g_table.store(nullptr);
  TextOptionProfile *profile = g_indexProfile.exchange(nullptr);
  if (profile) textoptDestroyProfile(&profile);
}

void langtypeSetIndexProfile(TextOptionProfile *profile) {
  TextOptionProfile *old = g_indexProfile.exchange(profile);
  if (old) textoptDestroyProfile(&old);
}

TextOptionProfile *langtypeGetIndexProfile() { return g_indexProfile.load(); }

int langtypeAddGeneric(LanguageTypeConfigTable *table) {
  if (!table || !table->records || !table->codeMap || table->filledCount >= table->allocatedCount) return 0;
  LanguageTypeConfig &r = table->records[table->filledCount];
  r.language = strDup("none");
  r.typeName = strDup(LANGTYPE_GENERIC_NAME);
  if (!r.language || !r.typeName) {
    std::free(r.language);
    std::free(r.typeName);
    r.language = r.typeName = nullptr;
    return 0;
  }
  r.code = 0;
  r.encoding = 1;
  r.languageId = LANGTYPE_LANGUAGE_GENERIC;
  table->codeMap[0] = table->filledCount;
  table->filledCount++;
  return 1;
}

std::shared_ptr<const LanguageTypeConfigTable> langtypeGetTable() { return g_table.load(); }

int32_t langtypeIndexForCodeIn(const LanguageTypeConfigTable *t, int32_t code) {
  if (!t || !t->codeMap || code < 1 || code >= LANGTYPE_CODE_COUNT) return -1;
  int32_t index = t->codeMap[code];
  return index >= 0 && index < t->filledCount ? index : -1;
}

const LanguageTypeConfig *langtypeFindByNameIn(const LanguageTypeConfigTable *t, const char *typeName) {
  if (!t || !typeName || !*typeName) return nullptr;
  for (int32_t i = 0; i < t->filledCount; i++)
    if (t->records[i].typeName && strcasecmp(t->records[i].typeName, typeName) == 0) return &t->records[i];
  return nullptr;
}

int langtypeCodeOwnerIn(const LanguageTypeConfigTable *t, int32_t code, char **name) {
  int32_t index = langtypeIndexForCodeIn(t, code);
  if (index < 0) return 1;
  if (name && t->records[index].typeName) {
    char *copy = strDup(t->records[index].typeName);
    if (copy) {
      std::free(*name);
      *name = copy;
    }
  }
  return 0;
}

// The lookups of the published table. A record stays valid while the table
// it came from is published; threads that keep one across a reload hold the
// snapshot (langtypeGetTable).
const LanguageTypeConfig *langtypeFindByName(const char *typeName) {
  return langtypeFindByNameIn(g_table.load().get(), typeName);
}

const LanguageTypeConfig *langtypeGetByCode(int32_t code) {
  std::shared_ptr<const LanguageTypeConfigTable> t = g_table.load();
  int32_t index = langtypeIndexForCodeIn(t.get(), code);
  return index < 0 ? nullptr : &t->records[index];
}

int32_t langtypeCodeForName(const char *typeName) {
  const LanguageTypeConfig *r = langtypeFindByName(typeName);
  return r ? r->code : 0;
}

int32_t langtypeGetCount() {
  std::shared_ptr<const LanguageTypeConfigTable> t = g_table.load();
  return t ? t->filledCount : 0;
}

int32_t langtypeIndexForCode(int32_t code) { return langtypeIndexForCodeIn(g_table.load().get(), code); }

const char *langtypeGetLanguage(int32_t code) {
  const LanguageTypeConfig *r = langtypeGetByCode(code);
  return r ? r->language : nullptr;
}

int32_t langtypeGetEncoding(int32_t code) {
  const LanguageTypeConfig *r = langtypeGetByCode(code);
  return r ? r->encoding : -1;
}

int langtypeCodeOwner(int32_t code, char **name) { return langtypeCodeOwnerIn(g_table.load().get(), code, name); }
