/*
 * Binds a parser to one language and encoding, and expands profile numbers into flag arrays for
 * the tokenizer. A parser starts unbound; setting a language looks it up through the context, and
 * the two getters then read the stored language and entry. Profiles come from one constant table
 * through a single fill routine, which serves heap profiles, callers' own structs and the two
 * process-wide ones. Those two become visible only once the global creation call has filled both.
 */
#include "text/concept.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "foundation/str.h"
#include "text/langreg.h"

// ---- Concept parser ----

int langConceptParserCreate(ConceptParser **ppParser, TextContext *tc) {
  if (ppParser == nullptr || *ppParser != nullptr) return CONCEPT_BAD_PARSER;
  if (tc == nullptr) return CONCEPT_BAD_ARGUMENT;
  // Zeroed memory leaves language and entry NULL, the unbound state that the getters report as
  // CONCEPT_NO_LANGUAGE.
  auto *parser = static_cast<ConceptParser *>(calloc(1, sizeof(ConceptParser)));
  if (parser == nullptr) return CONCEPT_NO_MEMORY;
  parser->context = tc;
  *ppParser = parser;
  return CONCEPT_OK;
}

int langConceptParserDestroy(ConceptParser **ppParser) {
  if (ppParser == nullptr || *ppParser == nullptr) return CONCEPT_BAD_PARSER;
  // Only the binding itself is freed; the context, language and entry it points at stay untouched.
  free(*ppParser);
  *ppParser = nullptr;
  return CONCEPT_OK;
}

int langConceptParserSetLanguage(ConceptParser *parser, const char *name, int encodingId) {
  if (parser == nullptr || parser->context == nullptr || parser->context->languages == nullptr) {
    return CONCEPT_BAD_PARSER;
  }
  parser->language = nullptr;
  parser->entry = nullptr;
  if (name == nullptr) return CONCEPT_BAD_ARGUMENT;
  // The lookup writes to locals, and both fields are set together only on LANG_OK, so a failed
  // lookup cannot leave a language without its entry.
  LanguageType *language = nullptr;
  EncodingEntry *entry = nullptr;
  int rc = langLookup(parser->context, name, encodingId, &language, &entry);
  if (rc != LANG_OK) return rc;
  parser->language = language;
  parser->entry = entry;
  return CONCEPT_OK;
}

int langConceptParserGetEncoding(const ConceptParser *parser, char **name) {
  if (parser == nullptr) return CONCEPT_BAD_PARSER;
  if (name != nullptr && *name != nullptr) return CONCEPT_BAD_ARGUMENT;
  if (parser->language == nullptr || parser->entry == nullptr) return CONCEPT_NO_LANGUAGE;
  if (name != nullptr) {
    *name = strDup(parser->language->names[0]);
    if (*name == nullptr) return CONCEPT_NO_MEMORY;
  }
  return parser->entry->encodingId;
}

int langConceptParserGetLanguage(const ConceptParser *parser, char **name, int *encodingId) {
  if (parser == nullptr) return CONCEPT_BAD_PARSER;
  if (name == nullptr || *name != nullptr || encodingId == nullptr) return CONCEPT_BAD_ARGUMENT;
  // The result carries either an encoding id or an error, told apart by sign; *encodingId is
  // written only for an id.
  int rc = langConceptParserGetEncoding(parser, name);
  if (rc < 0) return rc;
  *encodingId = rc;
  return CONCEPT_OK;
}

// ---- Option profiles ----

namespace {

// What a profile number changes from the start (all flags 0, flag 17 on):
// the flags it sets to 1, then flag 17 and the surface-form level.
struct ProfileRow {
  int number;
  // The longest row, profile 8, has ten flags and the end mark, which fills the array; a longer
  // list needs a larger size.
  int on[11];      // flag numbers set to 1, ended by -1
  int kind0Only;   // flag 17
  int surface;     // flag 19
};

// Ends each flag list. Unused slots are zero, so without the mark the fill loop would read them as
// flag 0 and switch that on.
constexpr int E = -1;
// Rows must stay in number order without gaps, because the fill routine takes row number - 1.
// Number 4 reads kProfiles[3]: flags 14, 16 and 21 become 1, flag 17 becomes 0 and flag 19 becomes
// 1.
const ProfileRow kProfiles[] = {
    {1, {14, 16, E}, 1, 0},
    {2, {14, 16, E}, 1, 1},
    {3, {14, 16, E}, 0, 1},
    {4, {14, 16, 21, E}, 0, 1},
    {5, {9, 10, E}, 1, 1},
    {6, {6, 8, 9, 10, 12, 14, E}, 0, 1},
    {7, {2, 6, 7, 8, 9, 10, 12, 14, E}, 0, 1},
    {8, {0, 3, 5, 6, 8, 9, 10, 12, 14, 18, E}, 0, 1},
    {9, {0, 3, 9, 10, 14, 18, E}, 0, 1},
    {10, {9, 10, E}, 1, 1},
    {11, {0, 3, 9, 10, 14, E}, 1, 1},
    {12, {0, 3, 9, 10, 14, 21, E}, 1, 1},
    {13, {0, 3, 10, 14, 21, E}, 1, 1},
    {14, {0, 1, 3, 5, 9, 10, 14, 18, E}, 1, 1},
    {15, {0, 3, 9, 10, 14, E}, 1, 1},
    {16, {2, E}, 1, 0},
    {17, {0, 3, 10, 11, 14, 15, E}, 1, 2},
    {18, {2, E}, 1, 0},
    {19, {1, 11, 14, 21, E}, 1, 3},
    {20, {0, 11, 14, 21, E}, 1, 1},
    {21, {0, 14, E}, 1, 0},
    {22, {14, E}, 1, 0},
    {23, {0, 11, 14, 15, 16, E}, 1, 2},
    {24, {14, E}, 1, 0},
    {25, {0, 14, E}, 1, 0},
    {26, {1, 2, 13, E}, 1, 0},
    {27, {11, 14, 16, 20, E}, 0, 2},
};
// Checks the row count only, not the order of the rows.
static_assert(sizeof(kProfiles) / sizeof(kProfiles[0]) == TEXTOPT_PROFILE_MAX);

// Written only inside the once call, and read by other threads only after gGlobalsMade is seen as
// 1.
TextOptionProfile gGlobal24, gGlobal25;
std::atomic<int> gGlobalsMade{0};

}  // namespace

void textoptFillProfile(TextOptionProfile *profile, int number) {
  if (profile == nullptr) return;
  *profile = TextOptionProfile{};
  profile->flags[TEXTOPT_KIND0_ONLY] = 1;
  if (number < 1 || number > TEXTOPT_PROFILE_MAX) return;
  const ProfileRow &row = kProfiles[number - 1];
  for (int f : row.on) {
    if (f == E) break;
    profile->flags[f] = 1;
  }
  // Replaces the 1 preset above, so a row with 0 here turns flag 17 off.
  profile->flags[TEXTOPT_KIND0_ONLY] = row.kind0Only;
  profile->flags[TEXTOPT_SURFACE_LEVEL] = row.surface;
}

int textoptCreateProfile(TextOptionProfile **ppProfile, int number) {
  if (ppProfile == nullptr || *ppProfile != nullptr) return CONCEPT_BAD_ARGUMENT;
  auto *profile = static_cast<TextOptionProfile *>(malloc(sizeof(TextOptionProfile)));
  if (profile == nullptr) return CONCEPT_NO_MEMORY;
  // The fill overwrites the whole struct, alignBase included, so the uninitialised memory from
  // malloc is never read.
  textoptFillProfile(profile, number);
  *ppProfile = profile;
  return CONCEPT_OK;
}

int textoptDestroyProfile(TextOptionProfile **ppProfile) {
  if (ppProfile == nullptr || *ppProfile == nullptr) return CONCEPT_BAD_PARSER;
  free(*ppProfile);
  *ppProfile = nullptr;
  return CONCEPT_OK;
}

int textoptCreateGlobalProfiles() {
  // Filled once even when called from several threads outside the start.
  static std::once_flag once;
  try {
    std::call_once(once, [] {
      textoptFillProfile(&gGlobal24, 24);
      textoptFillProfile(&gGlobal25, 25);
      // Stored last: the release pairs with the acquire load in the getter, so a thread that sees
      // 1 also sees both filled profiles.
      gGlobalsMade.store(1, std::memory_order_release);
    });
  } catch (...) {
    return CONCEPT_NO_MEMORY;  // the system could not run the once call; a later call tries again
  }
  return CONCEPT_OK;
}

const TextOptionProfile *textoptGetGlobalProfile(int number) {
  if (!gGlobalsMade.load(std::memory_order_acquire)) return nullptr;
  // These point to static storage and must not reach textoptDestroyProfile, which would call free
  // on them.
  if (number == 24) return &gGlobal24;
  if (number == 25) return &gGlobal25;
  return nullptr;
}
