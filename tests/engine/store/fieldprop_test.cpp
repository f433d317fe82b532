// Field properties read from [FieldProcessing] texts: records, flags and
// weights, the built-in best-terms record and the Source defaults, the
// table's limit, language type properties, the hash field rows made from
// Reference properties, the accessors' answers out of range, the language
// code for a field value, and a published table that stays whole for a
// reader while a new one is built.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "engine/store/enginesettings.h"
#include "engine/store/fieldprop.h"
#include "engine/store/langtype.h"
#include "foundation/str.h"
#include "storetest.h"

namespace {

struct Case {
  const char *name;
  std::string config;
  // The checks see the published table, the settings record whose hash rows were filled, and the
  // log of this case alone.
  std::function<void(const FieldPropertyTable &, const EngineSettings &, const std::string &log)> check;
};

std::string entries(int n) {
  std::string text = "[FieldProcessing]\n";
  for (int i = 0; i < n; i++) text += std::to_string(i) + "=E" + std::to_string(i) + "\n";
  for (int i = 0; i < n; i++)
    text += "[E" + std::to_string(i) + "]\nPropertyFieldCSVs=*/F" + std::to_string(i) + "\nProperty=P\n";
  return text + "[P]\nPrintType=on\n";
}

}  // namespace

TEST(FieldProp, ConfigurationTexts) {
  Case cases[] = {
      {"index and title",
       "[FieldProcessing]\n0=SetIndex\n1=SetTitle\n"
       "[SetIndex]\nPropertyFieldCSVs=*/content,*/body\nProperty=IndexFields\n[IndexFields]\nIndex=true\n"
       "[SetTitle]\nPropertyFieldCSVs=*/title\nProperty=TitleFields\n[TitleFields]\nTitleType=on\n",
       [](const FieldPropertyTable &t, const EngineSettings &s, const std::string &log) {
         // Two records are configured and two are added: the best-terms record and a Source record
         // made from the index fields.
         ASSERT_EQ(t.count, 4);
         // Field lists are stored in upper case.
         EXPECT_STREQ(t.records[0].fields, "*/CONTENT,*/BODY");
         EXPECT_EQ(t.records[0].index, 1);
         // An index property without a Weight gets 100, while the title record below, which is not
         // an index type, keeps 0.
         EXPECT_EQ(t.records[0].weight, 100);
         // Without a PropertyMatch the record matches any value.
         EXPECT_STREQ(t.records[0].match, "*");
         EXPECT_EQ(t.records[1].title, 1);
         EXPECT_EQ(t.records[1].weight, 0);
         EXPECT_EQ(t.records[2].bestTerms, 1);
         EXPECT_STREQ(t.records[2].fields, "ZELBESTTERMS");
         EXPECT_EQ(t.records[3].source, 1);  // Source defaults to the index fields
         EXPECT_STREQ(t.records[3].fields, "*/CONTENT,*/BODY");
         // The row the loop put in beforehand is gone, and with no Reference property the default
         // row takes its place.
         EXPECT_EQ(s.hashFieldCount, 1);
         EXPECT_STREQ(s.hashFields[0].fieldSpec, "*/ZELREFERENCE");
         EXPECT_TRUE(storeHas(log, "Property \"IndexFields\" is an index type\n"));
         EXPECT_TRUE(storeHas(log, "Property \"TitleFields\" is a Title type\n"));
         EXPECT_TRUE(storeHas(log, "Summaries and Suggests will use all index fields to generate best terms"));
         EXPECT_TRUE(storeHas(log, "no \"DatabaseType\" fields active"));
         EXPECT_TRUE(storeHas(log, "no \"DateType\" fields active"));
         EXPECT_TRUE(storeHas(log, "No reference fields configured. Creating default hash field for "
                                   "*/ZELREFERENCE\n"));
       }},
      {"gap in the numbering", "[FieldProcessing]\n0=A\n1=B\n3=D\n[A]\nProperty=X\n[B]\nProperty=X\n[D]\nProperty=X\n",
       [](const FieldPropertyTable &t, const EngineSettings &, const std::string &log) {
         // The numbers are read upwards from 0 and the reading ends at the first gap. Number 2 is
         // missing, so 3=D is not reached.
         EXPECT_EQ(t.count, 3);  // A, B and the best-terms record
         // A section without field names still gets a record; the lack is only logged.
         EXPECT_TRUE(storeHas(log, "Warning no \"PropertyFieldCSVs\" value defined for A\n"));
         EXPECT_TRUE(storeHas(log, "Warning the \"[A]\" section cannot be found. Please check your cfg file.\n"));
         EXPECT_TRUE(storeHas(log, "There are currently no \"IndexType\" fields active"));
         // Source defaults are copied from index fields. There are none here, which is why no
         // further record follows the best-terms one.
         EXPECT_TRUE(storeHas(log, "Cannot default to using index fields as these are not set either.\n"));
       }},
      {"weights",
       "[FieldProcessing]\n0=A\n1=B\n2=C\n3=D\n"
       "[A]\nPropertyFieldCSVs=a\nProperty=PA\n[PA]\nIndex=on\nWeight=0.5\n"
       "[B]\nPropertyFieldCSVs=b\nProperty=PB\n[PB]\nIndex=on\nWeight=-2\n"
       "[C]\nPropertyFieldCSVs=c\nProperty=PC\n[PC]\nIndex=on\nWeight=1\n"
       "[D]\nPropertyFieldCSVs=d\nProperty=PD\n[PD]\nFlattenIndexType=on\nWeight=0.3\nSourceType=on\n",
       [](const FieldPropertyTable &t, const EngineSettings &, const std::string &log) {
         // The weight is stored as a whole percentage: 0.5 becomes 50.
         EXPECT_EQ(t.records[0].weight, 50);
         // The sign is dropped: -2 becomes 200.
         EXPECT_EQ(t.records[1].weight, 200);
         EXPECT_EQ(t.records[2].weight, 100);
         EXPECT_EQ(t.records[3].weight, 100);  // a flatten property ends with 100
         EXPECT_EQ(t.records[3].flattenIndex, 1);
         EXPECT_EQ(t.count, 5);  // a Source property exists: no defaults added
         EXPECT_TRUE(storeHas(log, "Property \"PA\" is weighted at 50%\n"));
         EXPECT_TRUE(storeHas(log, "Property \"PD\" is an source field type\n"));
       }},
      {"references",
       "[FieldProcessing]\n0=R1\n1=R2\n2=R3\n"
       "[R1]\nPropertyFieldCSVs=*/zelreference\nProperty=Ref\n[Ref]\nReferenceType=on\n"
       "[R2]\nPropertyFieldCSVs=*/url\nProperty=RefTrim\n[RefTrim]\nReferenceType=on\nTrimSpaces=on\n"
       "[R3]\nProperty=Ref\n",
       [](const FieldPropertyTable &t, const EngineSettings &s, const std::string &log) {
         // Three entries use a Reference property, but R3 names no field, so only two rows are
         // made. They follow the order of the entries.
         ASSERT_EQ(s.hashFieldCount, 2);
         EXPECT_STREQ(s.hashFields[0].fieldSpec, "*/ZELREFERENCE");
         EXPECT_EQ(s.hashFields[0].trimSpaces, 0);
         EXPECT_STREQ(s.hashFields[1].fieldSpec, "*/URL");
         // TrimSpaces belongs to the property and is carried over to the hash row.
         EXPECT_EQ(s.hashFields[1].trimSpaces, 1);
         EXPECT_EQ(t.records[1].reference, 1);
         // R3 keeps its record, but without the reference flag.
         EXPECT_EQ(t.records[2].reference, 0);
         EXPECT_TRUE(storeHas(log, "Warning. Property [R3] is a reference type. But no field name has been "
                                   "specified.\n"));
         EXPECT_FALSE(storeHas(log, "No reference fields configured"));
       }},
      {"no reference field name", "[FieldProcessing]\n0=R\n[R]\nProperty=Ref\n[Ref]\nReferenceType=on\n",
       [](const FieldPropertyTable &, const EngineSettings &s, const std::string &) {
         // The only Reference property has no field name, which ends in the same default row as
         // having no Reference property at all.
         ASSERT_EQ(s.hashFieldCount, 1);
         EXPECT_STREQ(s.hashFields[0].fieldSpec, "*/ZELREFERENCE");
       }},
      {"flags",
       "[FieldProcessing]\n0=A\n[A]\nPropertyFieldCSVs=*/x\nPropertyMatch=Fr*\nProperty=All\n"
       "[All]\nSectionBreakType=on\nDateType=on\nExpireDateType=on\nDatabaseType=on\nPrintType=on\n"
       "HiddenType=on\nInvertedAgentType=on\nStoredType=on\nLanguageType=true\n",
       [](const FieldPropertyTable &t, const EngineSettings &, const std::string &log) {
         const FieldProperty &p = t.records[0];
         // Each flag adds 1, so a sum of 9 means that all nine are set by the one property
         // section.
         EXPECT_EQ(p.sectionBreak + p.date + p.expireDate + p.database + p.print + p.hidden + p.invertedAgent +
                       p.stored + p.language,
                   9);
         // "true" switches the language flag on but names no language type, so there is no code.
         EXPECT_EQ(p.languageCode, -1);
         EXPECT_STREQ(p.match, "Fr*");  // match lists keep their case
         // The value fits the match list "Fr*", yet the answer is -1, because that is the code the
         // record holds. The caller cannot tell this from a field without a record.
         EXPECT_EQ(fieldpropLanguageCodeForName(&t, "DOC/X", "French"), -1);
         EXPECT_FALSE(storeHas(log, "no \"SectionBreakType\" fields active"));
       }},
      {"language type without types",
       "[FieldProcessing]\n0=A\n[A]\nPropertyFieldCSVs=*/lang\nProperty=L\n[L]\nLanguageType=frenchUTF8\n"
       "[frenchUTF8]\nLanguageCode=3\n",
       [](const FieldPropertyTable &t, const EngineSettings &, const std::string &log) {
         // Here LanguageType names a section that has a code, but with no language types
         // configured the property stays without the flag.
         EXPECT_EQ(t.records[0].language, 0);
         EXPECT_TRUE(storeHas(log, "But no language types are currently configured. Language will not be "
                                   "enabled\n"));
       }},
      {"too many", entries(33),
       [](const FieldPropertyTable &t, const EngineSettings &, const std::string &log) {
         // The text has 33 entries, one more than the table holds. The surplus one is dropped with
         // a message, and the first 32 are kept.
         EXPECT_EQ(t.count, 32);
         EXPECT_EQ(t.records[31].bestTerms, 0);  // no room for the best-terms record
         EXPECT_TRUE(storeHas(log, "Too many configured field properties. Max is 32\n"));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The log is opened before the read so that it catches the messages.
    StoreLog log("fieldprop");
    ConfigFile *cfg = storeParse(c.config);
    // settingsFreeRecord releases the record below, so it comes from calloc and not from the
    // stack. The zero bytes make the fields the test does not set empty.
    auto *s = static_cast<EngineSettings *>(std::calloc(1, sizeof(EngineSettings)));
    // The stale text is a heap copy because the read discards the old rows before it makes new
    // ones.
    s->hashFields[0].fieldSpec = strDup("stale");  // rows are made anew
    s->hashFieldCount = 1;
    // The read publishes the table itself, so fieldpropGetTable below already gives the new one,
    // and the number returned must agree with it.
    int32_t count = fieldpropReadConfig(cfg, s);
    std::shared_ptr<const FieldPropertyTable> t = fieldpropGetTable();
    EXPECT_EQ(count, t->count);
    c.check(*t, *s, log.text());
    settingsFreeRecord(&s);
    configFree(&cfg);
  }
}

TEST(FieldProp, AccessorsAndLanguageCodes) {
  // Starts an empty draft. The setters work on the draft, and the getters below see it only after
  // fieldpropPublish.
  fieldpropReset();
  int32_t a = fieldpropAdd();
  fieldpropSetFields(a, "*/LANG");
  fieldpropSetMatch(a, "fr*,FR*");
  fieldpropSetLanguage(a, 1, 3);
  int32_t b = fieldpropAdd();
  fieldpropSetFields(b, "*/LANG");
  // The second record takes any value for the same field. Since the first fitting record decides,
  // it must come after the special one to serve as the fallback.
  fieldpropSetMatch(b, "*");
  fieldpropSetLanguage(b, 1, 7);
  // The setter drops the sign as the configuration reader does, so -40 reads back as 40.
  fieldpropSetWeight(b, -40);
  fieldpropSetIndex(99, 1);  // ignored
  fieldpropPublish();
  EXPECT_EQ(fieldpropGetCount(), 2);
  EXPECT_EQ(fieldpropGetWeight(b), 40);
  // Out of range the weight is 1 and not 0, the field list is null and the flags are 0.
  EXPECT_EQ(fieldpropGetWeight(5), 1);
  EXPECT_EQ(fieldpropGetFields(5), nullptr);
  EXPECT_STREQ(fieldpropGetFields(a), "*/LANG");
  EXPECT_EQ(fieldpropIsIndex(-1), 0);
  EXPECT_EQ(fieldpropIsLanguage(a), 1);
  std::shared_ptr<const FieldPropertyTable> t = fieldpropGetTable();
  EXPECT_EQ(fieldpropLanguageCodeForName(t.get(), "DOC/LANG", "french"), 3);
  // "german" fails the first match list, so the search goes on to the record with "*".
  EXPECT_EQ(fieldpropLanguageCodeForName(t.get(), "DOC/LANG", "german"), 7);
  // No record covers this field, and an empty path fits none either; both give -1.
  EXPECT_EQ(fieldpropLanguageCodeForName(t.get(), "DOC/OTHER", "french"), -1);
  EXPECT_EQ(fieldpropLanguageCodeForName(t.get(), "", "french"), -1);

  // A reader's snapshot stays as it was while the next table is built and published.
  fieldpropReset();
  fieldpropAdd();
  EXPECT_EQ(fieldpropGetCount(), 2);  // the draft is not visible
  fieldpropPublish();
  EXPECT_EQ(fieldpropGetCount(), 1);
  // The snapshot shares ownership of the first table, so its records and texts stay valid although
  // another table is now published.
  EXPECT_EQ(t->count, 2);
  EXPECT_STREQ(t->records[0].fields, "*/LANG");
  // Leaves an empty table published, so that these records do not reach later tests.
  fieldpropReset();
  fieldpropPublish();
}
