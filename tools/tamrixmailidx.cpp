// tamrixmailidx: writes a directory tree of mail files (one message per
// file, as the public spam corpora ship them) as IDX files for the index
// pipe:
//   tamrixmailidx [-n MAILS] [-p PATTERNS] [-d DATABASE] CORPUS_DIR OUT_DIR
// Every mail becomes one document: the reference is the file's path below
// CORPUS_DIR ('/' separators), the title its Subject header (unfolded), the
// content the whole file as it stands (headers and body, bytes unchanged),
// the date its Date header as YYYY/MM/DD when that header holds a day,
// a month name and a year from 1970 on (otherwise no date line), and the
// database DATABASE (default "Default", the built-in configuration's one;
// an empty name writes no database line). Mails are
// taken in byte order of their paths; each directory's mails go into IDX
// files of at most MAILS mails (default 1000), named after the directory
// ("easy-ham-1-001.idx"; the top directory is "mail"; a name two directories
// would share gets a number: "a_b_2-001.idx"). PATTERNS picks the
// files (comma-separated wildcards, default "*"). Content lines are escaped
// by the engine's own IDX writer, so no line of a mail can be read as a
// command. For each IDX file written a line "PATH<TAB>MAILS<TAB>BYTES"
// (BYTES: the mail bytes it holds) goes to standard output.
// Exit code 0 when every mail was written, 1 when a file could not be read
// or written (with its message), 2 on bad usage.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/indexing/idxparse.h"
#include "foundation/date.h"
#include "foundation/dir.h"
#include "foundation/file.h"
#include "foundation/strbuf.h"

namespace {

// Day, month name and year of an RFC 2822 date ("Wed, 04 Dec 2002 11:52:22
// +0000"), with the two-digit years older mailers wrote.
constexpr const char *kMailDateFormats = "D+#SSHORTMONTH#SYYYY,D+#SSHORTMONTH#SYY";

struct MailFile {
  std::string path;       // as the walk built it
  std::string relative;   // below the corpus directory, '/' separators
  std::string folder;     // the relative directory, "" at the top
};

struct WalkContext {
  std::string top;  // the corpus directory with its separator
  std::vector<MailFile> *mails;
};

int mailidxCollect(const char *directory, const char *name, void *context) {
  if (!*name) return 0;
  auto *walk = static_cast<WalkContext *>(context);
  std::string dir = directory;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  MailFile mail;
  mail.path = dir + name;
  std::string folder = dir.size() > walk->top.size() ? dir.substr(walk->top.size()) : std::string();
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  mail.folder = folder;
  mail.relative = folder.empty() ? std::string(name) : folder + "/" + name;
  walk->mails->push_back(std::move(mail));
  return 0;
}

bool mailidxSameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The first header of that name, unfolded (line ends before continuation
// lines dropped) and trimmed; false when the header part has none. The
// header part ends at the first empty line; lines without a colon (an mbox
// "From " line) are no headers.
bool mailidxFindHeader(std::string_view mail, std::string_view name, std::string *value) {
  size_t pos = 0;
  while (pos < mail.size()) {
    size_t end = mail.find('\n', pos);
    size_t next = end == std::string_view::npos ? mail.size() : end + 1;
    std::string_view line = mail.substr(pos, next - pos);
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    if (bare.empty()) return false;
    size_t colon = bare.find(':');
    if (bare[0] != ' ' && bare[0] != '\t' && colon != std::string_view::npos &&
        mailidxSameName(bare.substr(0, colon), name)) {
      value->assign(bare.substr(colon + 1));
      // Continuation lines begin with a blank.
      while (next < mail.size() && (mail[next] == ' ' || mail[next] == '\t')) {
        size_t e = mail.find('\n', next);
        size_t after = e == std::string_view::npos ? mail.size() : e + 1;
        std::string_view more = mail.substr(next, after - next);
        while (!more.empty() && (more.back() == '\n' || more.back() == '\r')) more.remove_suffix(1);
        value->append(more);
        next = after;
      }
      size_t first = value->find_first_not_of(" \t");
      size_t last = value->find_last_not_of(" \t");
      *value = first == std::string::npos ? std::string() : value->substr(first, last - first + 1);
      return true;
    }
    pos = next;
  }
  return false;
}

// The Date header as YYYY/MM/DD, or "" when it gives no day from 1970 on.
std::string mailidxDate(const std::string &header) {
  int64_t when = 0;
  if (!dateParseList(header.c_str(), kMailDateFormats, &when) || when <= 0) return {};
  char *text = nullptr;
  if (dateFormat("YYYY/MM/DD", when, &text) != 0 || !text) return {};
  std::string out = text;
  std::free(text);
  return out;
}

struct OutputFile {
  std::string path;
  FILE *stream = nullptr;
  int32_t mails = 0;
  int64_t bytes = 0;
};

bool mailidxFlush(StringBuffer *buffer, OutputFile *out) {
  size_t length = static_cast<size_t>(buffer->length);
  bool ok = length == 0 || fileWriteBytes(buffer->data, 1, length, out->stream) == length;
  strbufClear(buffer);
  return ok;
}

bool mailidxClose(StringBuffer *buffer, OutputFile *out) {
  bool ok = idxWriteEnd(buffer) == IDX_WRITE_OK && mailidxFlush(buffer, out);
  ok = fileClose(out->stream) == 0 && ok;
  out->stream = nullptr;
  if (!ok) {
    std::fprintf(stderr, "tamrixmailidx: cannot write %s\n", out->path.c_str());
    return false;
  }
  std::printf("%s\t%d\t%lld\n", out->path.c_str(), out->mails, static_cast<long long>(out->bytes));
  return true;
}

// Appends one mail as a document; false (with its message) when it cannot
// be read or written.
bool mailidxWriteMail(const MailFile &mail, const std::string &database, StringBuffer *buffer, OutputFile *out) {
  char *data = nullptr;
  int64_t length = fileReadAll(mail.path.c_str(), &data);
  if (length == 0 && fileGetSize(mail.path.c_str()) != 0) {
    std::fprintf(stderr, "tamrixmailidx: cannot read %s\n", mail.path.c_str());
    std::free(data);
    return false;
  }
  std::string_view text(data ? data : "", static_cast<size_t>(length));
  std::string subject, dateHeader;
  bool hasSubject = mailidxFindHeader(text, "Subject", &subject);
  std::string date = mailidxFindHeader(text, "Date", &dateHeader) ? mailidxDate(dateHeader) : std::string();
  IdxWriteDocument document{};
  document.reference = mail.relative.c_str();
  document.title = hasSubject ? subject.c_str() : nullptr;
  document.titleLength = static_cast<int64_t>(subject.size());
  document.date = date.empty() ? nullptr : date.c_str();
  document.database = database.empty() ? nullptr : database.c_str();
  document.content = text.data();
  document.contentLength = length;
  bool ok = idxWriteDocument(buffer, &document) == IDX_WRITE_OK && mailidxFlush(buffer, out);
  std::free(data);
  if (!ok) {
    std::fprintf(stderr, "tamrixmailidx: cannot write %s to %s\n", mail.path.c_str(), out->path.c_str());
    return false;
  }
  out->mails++;
  out->bytes += length;
  return true;
}

// The file name stem of a directory's IDX files: its path with '_' for
// '/'; a stem another directory has taken already ("a/b" and "a_b") gets a
// number, so no file is written twice.
std::string mailidxStem(const std::string &folder, std::set<std::string> *taken) {
  std::string stem = folder.empty() ? std::string("mail") : folder;
  std::replace(stem.begin(), stem.end(), '/', '_');
  std::string unique = stem;
  for (int n = 2; taken->count(unique); n++) unique = stem + "_" + std::to_string(n);
  taken->insert(unique);
  return unique;
}

std::string mailidxFileName(const std::string &outDir, const std::string &stem, int number) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%03d.idx", number);
  return outDir + "/" + stem + suffix;
}

int mailidxUsage() {
  std::fprintf(stderr, "usage: tamrixmailidx [-n MAILS] [-p PATTERNS] [-d DATABASE] CORPUS_DIR OUT_DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  long perFile = 1000;
  std::string patterns = "*";
  std::string database = "Default";
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "-n") == 0) {
      char *end = nullptr;
      perFile = std::strtol(argv[i + 1], &end, 10);
      if (!*argv[i + 1] || *end || perFile < 1 || perFile > 100000000) return mailidxUsage();
    } else if (std::strcmp(argv[i], "-p") == 0) {
      patterns = argv[i + 1];
    } else if (std::strcmp(argv[i], "-d") == 0) {
      database = argv[i + 1];
    } else {
      return mailidxUsage();
    }
  }
  if (argc - i != 2) return mailidxUsage();
  std::string corpus = argv[i], outDir = argv[i + 1];
  while (corpus.size() > 1 && corpus.back() == '/') corpus.pop_back();
  while (outDir.size() > 1 && outDir.back() == '/') outDir.pop_back();
  if (!dirExists(corpus.c_str())) {
    std::fprintf(stderr, "tamrixmailidx: no directory %s\n", corpus.c_str());
    return 1;
  }
  if (!dirCreatePath(outDir.c_str())) {
    std::fprintf(stderr, "tamrixmailidx: cannot create %s\n", outDir.c_str());
    return 1;
  }

  std::vector<MailFile> mails;
  WalkContext walk{corpus == "/" ? corpus : corpus + "/", &mails};
  if (dirWalk(corpus.c_str(), patterns.c_str(), mailidxCollect, &walk, 1) != 0) {
    std::fprintf(stderr, "tamrixmailidx: cannot list %s\n", corpus.c_str());
    return 1;
  }
  std::sort(mails.begin(), mails.end(), [](const MailFile &a, const MailFile &b) {
    return a.folder != b.folder ? a.folder < b.folder : a.relative < b.relative;
  });

  StringBuffer *buffer = strbufCreate("");
  if (!buffer) {
    std::fprintf(stderr, "tamrixmailidx: out of memory\n");
    return 1;
  }
  bool ok = true;
  OutputFile out;
  std::set<std::string> stems;
  std::string folder, stem;
  int number = 0;
  for (const MailFile &mail : mails) {
    if (out.stream && (mail.folder != folder || out.mails >= perFile)) ok = mailidxClose(buffer, &out) && ok;
    if (!out.stream) {
      if (number == 0 || mail.folder != folder) {
        stem = mailidxStem(mail.folder, &stems);
        number = 1;
      } else {
        number++;
      }
      folder = mail.folder;
      out = OutputFile{};
      out.path = mailidxFileName(outDir, stem, number);
      out.stream = fileOpen(out.path.c_str(), "wb");
      if (!out.stream) {
        std::fprintf(stderr, "tamrixmailidx: cannot create %s\n", out.path.c_str());
        ok = false;
        break;
      }
    }
    ok = mailidxWriteMail(mail, database, buffer, &out) && ok;
  }
  if (out.stream) ok = mailidxClose(buffer, &out) && ok;
  strbufFree(buffer);
  std::fflush(stdout);
  return ok ? 0 : 1;
}
