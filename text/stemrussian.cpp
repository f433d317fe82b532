#include "text/stemrussian.h"

#include <cstring>
#include <string_view>

#include "text/stemcommon.h"

namespace {

// One repair: the ending is replaced by the replacement.
struct RussianRepair {
  std::string_view ending;
  const char *replacement;
};

// The tables and letters one of the two stemmers works with.
struct RussianRules {
  const std::string_view *endings;
  int endingCount;
  const RussianRepair *repairs;
  int repairCount;
  const std::string_view *finals;
  int finalCount;
  int minStem;                  // bytes every step leaves in front of what it removes
  std::string_view letterA;     // an ending that starts with A or U is kept after Y
  std::string_view letterU;
  std::string_view letterY;
  std::string_view letterCh;    // an ending that starts with CH is kept after SH
  std::string_view letterSh;
};

// Inflectional endings of the Latin form, longest first, in the order tried.
constexpr std::string_view kLatinEndings[] = {
    "CHISHKA", "NOSTIYU", "CHANIN", "CHANKA", "CHIKOM", "CHIKOV", "EJSHEE", "EJSHIJ", "ESKAYA", "ESKIKH",
    "ESKOGO", "ESKOMU", "ESKUYU", "INSTVO", "IVNOST", "JATSJA", "JSTVOM", "LIVAJA", "LIVAJO", "LIVAJU",
    "NISHKA", "NOSTEJ", "SOCHKA", "SOCHKU", "YATSYA", "CHANE", "CHIKA", "CHIKE", "CHIKI", "CHIKO",
    "CHIKU", "ENIEM", "ENIJA", "ENNYE", "ENNYJ", "ESKIE", "ESKIJ", "ESKOE", "ESKOJ", "ESKOM",
    "ILSJA", "ILSYA", "ISTAM", "ISTOJ", "ISTOV", "ITSJA", "ITSYA", "IVAYA", "IVNYJ", "IYAMI",
    "JNOGO", "JSHEE", "JSKIJ", "LIVYM", "NIKOM", "NIKOV", "NOSTI", "NYAYA", "OVANA", "SKAYA",
    "SKIKH", "SKOGO", "SKOMU", "SKUYU", "AETE", "ALAS", "ANIE", "AYUT", "CHIK", "ENIE",
    "ENIJ", "IJEJ", "ILAS", "ILIS", "ILOS", "INOJ", "ISTA", "ISTI", "ISTJ", "ISTY",
    "ITES", "IVNO", "JSKI", "LAJA", "LAJU", "LOJE", "LSJA", "LUJE", "LUJU", "MSJA",
    "NAJA", "NIEM", "NIKA", "NIKE", "NIKH", "NIKO", "NIKU", "NOGO", "NOMU", "NOST",
    "NOYU", "NUJU", "NUYU", "NYKH", "NYMI", "OSTI", "OVAL", "OVAN", "OVAT", "SKIE",
    "SKIJ", "SKOE", "SKOJ", "SKOM", "STVA", "STVO", "TAYA", "TOGO", "TSYA", "UJUT",
    "VALA", "VALI", "VALO", "VALU", "YAKH", "YAMI", "YAYA", "YUYU", "AET", "AJA",
    "AJU", "AKH", "ALA", "ALE", "ALI", "ALO", "AMI", "AYA", "AYU", "EGO",
    "EJU", "EMU", "ENI", "ESH", "ETE", "EYU", "IEJ", "IEM", "IJA", "IJI",
    "IJO", "IJU", "IKH", "IKU", "ILA", "ILI", "ILO", "IMI", "INA", "ISH",
    "IST", "ITE", "IYA", "IYU", "JAL", "JTE", "JUT", "KOJ", "KOM", "LAJ",
    "LOS", "LYU", "NEE", "NEJ", "NEL", "NET", "NIE", "NIJ", "NIK", "NOE",
    "NOJ", "NOM", "NYE", "NYJ", "NYM", "OGO", "OMU", "OST", "OVA", "OYU",
    "SJA", "SKA", "SYA", "TES", "TKI", "TOJ", "TOM", "TQA", "UYU", "VAJ",
    "VAL", "VAT", "YAL", "YAM", "YAT", "YKH", "YMI", "YUS", "AK", "AL",
    "AM", "AS", "AT", "EE", "EJ", "EL", "EM", "EN", "ET", "EV",
    "IE", "II", "IJ", "IL", "IM", "IS", "IT", "IV", "JA", "JO",
    "JU", "KA", "KE", "KI", "KL", "KO", "KU", "NA", "NO", "OE",
    "OJ", "OM", "OR", "OS", "OV", "SA", "TI", "UL", "US", "UT",
    "YA", "YE", "YJ", "YM", "YU", "A", "E", "I", "K", "L",
    "O", "S", "T", "U", "Y",
};
static_assert(sizeof(kLatinEndings) / sizeof(kLatinEndings[0]) == 265);

constexpr RussianRepair kLatinRepairs[] = {{"OK", "K"}, {"CH", "K"}, {"ZH", "Z"}, {"SH", "KH"}};

constexpr std::string_view kLatinFinals[] = {"AN", "IN", "STVEN", "EN", "ILET", "IL"};

// Inflectional endings of the Cyrillic form, in the order tried. Eight of
// them end with the Cyrillic K followed by the Latin H (the Latin table's
// KH carried over letter by letter); they are matched as they stand.
constexpr std::string_view kCyrillicEndings[] = {
    "НОСТИЫУ", "ЕСКОГО", "ЕСКУЫУ", "ИНСТВО", "ИЦБСЙА", "ИВНОСТ", "ЙСТВОМ", "ЛИВАЙА",
    "ЛИВАЙО", "ЛИВАЙУ", "НОСТЕЙ", "ЕСКАЫА", "ЕСКИКH", "ЕСКИЙ", "ЧАНКА", "ЕСКОЕ",
    "ЧИКОМ", "ЕСКОЙ", "ЕСКОМ", "ЧИКОВ", "ИЛСЙА", "ИЛСЫА", "ЧИШКА", "ИСТАМ",
    "ИСТОЙ", "ИСТОВ", "ЕЙШЕЕ", "ИВАЫА", "ЕЙШИЙ", "ИВНЫЙ", "ИЫАМИ", "ЙАЦЙА",
    "ЙНОГО", "ЙСКИЙ", "ЕНИЕМ", "ЕНИЙА", "ЕННЫЕ", "ЕННЫЙ", "ЛИВЫМ", "НИКОМ",
    "НИКОВ", "НИШКА", "ЧАНИН", "НОСТИ", "ЕСКИЕ", "НЫАЫА", "ОВАНА", "СКАЫА",
    "СКОГО", "СКУЫУ", "СОЧКА", "СОЧКУ", "ЫАЦЫА", "СКИКH", "ЕНИЕ", "ЧИКА",
    "ЕНИЙ", "ИЙЕЙ", "ЙШЕЕ", "ЙСКИ", "ИЛАС", "ИЛИС", "ЛАЙА", "ЛАЙУ",
    "ИЛОС", "ЧИКЕ", "ЧИКИ", "ИНОЙ", "ЛОЙЕ", "ЛСЙА", "ЛУЙЕ", "ЛУЙУ",
    "МСЙА", "НАЙА", "НИЕМ", "НИКА", "НИКЕ", "НИКО", "ЧИКО", "ИСТА",
    "НИКУ", "АНИЕ", "НОГО", "НОМУ", "НОСТ", "ИСТИ", "ИСТЙ", "АЫУТ",
    "НОЫУ", "НУЙУ", "НУЫУ", "ЧИКУ", "НЫМИ", "ОСТИ", "ОВАЛ", "ОВАН",
    "ИСТЫ", "ОВАТ", "ИТЕС", "СКИЕ", "СКИЙ", "ЧАНЕ", "СКОЕ", "ИЦЙА",
    "СКОЙ", "СКОМ", "ИЦЫА", "АЕТЕ", "ИВНО", "СТВА", "СТВО", "ТАЫА",
    "ТОГО", "УЙУТ", "ВАЛА", "ВАЛИ", "ВАЛО", "ВАЛУ", "ЫАМИ", "АЛАС",
    "ЫАЫА", "ЫУЫУ", "НЫКH", "ЫАКH", "НИКH", "ИТЕ", "ЕТЕ", "ЕЫУ",
    "ИЕЙ", "ИЕМ", "ИЙА", "НОЕ", "ЧИК", "НОЙ", "НОМ", "ИЙИ",
    "ИЙО", "ИЙУ", "ИЫУ", "ЙАЛ", "ИКУ", "ИЛА", "АЛИ", "НЫЕ",
    "НЫЙ", "ИЛИ", "НЫМ", "АЛО", "ОГО", "ОМУ", "ОСТ", "ИЛО",
    "ОВА", "ЙТЕ", "ЙУТ", "КОЙ", "КОМ", "ОЫУ", "СЙА", "СКА",
    "ЛАЙ", "АМИ", "АЙА", "АЫА", "ИМИ", "ИНА", "АЫУ", "АЙУ",
    "ЛОС", "ИСТ", "АЛА", "ЕГО", "ЛЫУ", "СЫА", "АЕТ", "ТЕС",
    "ТКИ", "АЛЕ", "ТОЙ", "ТОМ", "ЦЫА", "НЕЕ", "УЫУ", "ВАЙ",
    "ВАЛ", "НЕЙ", "НЕЛ", "НЕТ", "НИЕ", "ВАТ", "ЕЙУ", "ЫАЛ",
    "ЫАМ", "НИЙ", "ЫАТ", "НИК", "ЕМУ", "ЫМИ", "ЫУС", "ЕНИ",
    "АКH", "ИКH", "ЫКH", "КУ", "НО", "ЕМ", "АТ", "ИИ",
    "ИВ", "ИМ", "ИЙ", "ЕН", "ЕЕ", "АМ", "ИС", "ИШ",
    "ЙА", "ЕЙ", "ТИ", "АЛ", "НА", "АК", "ЙО", "ЦА",
    "АС", "ОЕ", "УЛ", "УС", "УТ", "ИЛ", "ОЙ", "ОМ",
    "ЕТ", "ОР", "ОС", "ЕЛ", "ЕВ", "ЫА", "ОВ", "ЙУ",
    "ИТ", "КА", "КЕ", "КИ", "КЛ", "ЫЕ", "ЫЙ", "СА",
    "ЫМ", "КО", "ЫУ", "ЕШ", "ИЕ", "ИЯ", "К", "Л",
    "С", "Ы", "И", "О", "Е", "Т", "А", "У",
};
static_assert(sizeof(kCyrillicEndings) / sizeof(kCyrillicEndings[0]) == 264);

constexpr RussianRepair kCyrillicRepairs[] = {{"ЕЦ", "Ц"}, {"ОК", "К"}, {"Ч", "К"}, {"Ж", "Д"}};

constexpr std::string_view kCyrillicFinals[] = {"АН", "ИН", "СТВЕН", "ЕН", "Ь", "ИЛЕТ", "ИЛ"};

template <typename T, int N>
constexpr int russianCount(const T (&)[N]) {
  return N;
}

constexpr RussianRules kLatinRules = {
    kLatinEndings,  russianCount(kLatinEndings), kLatinRepairs, russianCount(kLatinRepairs),
    kLatinFinals,   russianCount(kLatinFinals),  STEM_MIN_LENGTH, "A", "U", "Y", "CH", "SH"};

constexpr RussianRules kCyrillicRules = {
    kCyrillicEndings, russianCount(kCyrillicEndings), kCyrillicRepairs, russianCount(kCyrillicRepairs),
    kCyrillicFinals,  russianCount(kCyrillicFinals),  6, "А", "У", "Ы", "Ч", "Ш"};

bool russianStartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// True when the bytes right before start are the letter. The callers have
// made sure that at least the minimum stem lies before start, and the
// minimum stem is at least as long as two letters.
bool russianLetterBefore(const char *start, std::string_view letter) {
  return memcmp(start - letter.size(), letter.data(), letter.size()) == 0;
}

// Removes the first ending of the table that fits; the word's length
// afterwards.
int russianRemoveEnding(char *word, int n, const RussianRules &rules) {
  for (int i = 0; i < rules.endingCount; ++i) {
    std::string_view ending = rules.endings[i];
    int k = static_cast<int>(ending.size());
    if (n < k + rules.minStem) continue;
    char *start = stemEndsWithLength(word, ending.data(), k);
    if (start == nullptr) continue;
    if ((russianStartsWith(ending, rules.letterA) || russianStartsWith(ending, rules.letterU)) &&
        russianLetterBefore(start, rules.letterY)) {
      continue;
    }
    if (russianStartsWith(ending, rules.letterCh) && russianLetterBefore(start, rules.letterSh)) continue;
    *start = 0;
    return n - k;
  }
  return n;
}

// Replaces the first repair ending that fits; the word's length afterwards.
int russianRepairEnding(char *word, int n, const RussianRules &rules) {
  for (int i = 0; i < rules.repairCount; ++i) {
    const RussianRepair &row = rules.repairs[i];
    int k = static_cast<int>(row.ending.size());
    if (n < k + rules.minStem) continue;
    char *start = stemEndsWithLength(word, row.ending.data(), k);
    if (start == nullptr) continue;
    // No replacement is longer than its ending, so it fits in place.
    strcpy(start, row.replacement);
    return static_cast<int>(strlen(word));
  }
  return n;
}

// Removes the first derivational ending that fits.
void russianRemoveFinal(char *word, int n, const RussianRules &rules) {
  for (int i = 0; i < rules.finalCount; ++i) {
    std::string_view ending = rules.finals[i];
    int k = static_cast<int>(ending.size());
    if (n < k + rules.minStem) continue;
    char *start = stemEndsWithLength(word, ending.data(), k);
    if (start != nullptr) {
      *start = 0;
      return;
    }
  }
}

int russianStem(char *word, const RussianRules &rules) {
  if (word == nullptr) return 1;
  int n = static_cast<int>(strlen(word));
  if (n <= rules.minStem) return 1;
  n = russianRemoveEnding(word, n, rules);
  if (n <= rules.minStem) return 1;
  n = russianRepairEnding(word, n, rules);
  if (n <= rules.minStem) return 1;
  russianRemoveFinal(word, n, rules);
  return 1;
}

}  // namespace

int stemRussianLatin(char *word) { return russianStem(word, kLatinRules); }

int stemRussian(char *word) { return russianStem(word, kCyrillicRules); }
