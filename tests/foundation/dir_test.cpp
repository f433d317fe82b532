/*
 * Exercises walking, listing, creating and deleting directories on the real file system, below a
 * root directory obtained for each test. Walks report through callbacks that append to a vector
 * passed as context, so tests can compare the exact order of files and of the closing call, which
 * has an empty name. Test hooks inject listing errors, replace the waits between retries, and
 * change the tree between listing and descent. They refer to locals of the test, so the fixture
 * detaches them afterwards.
 */
#include "foundation/dir.h"

#include "foundation/strlist.h"
#include "platform/childutil.h"
#include "support/testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Call {
  std::string dir;
  std::string name;
};

// The strings are copied into the vector, so the record stays valid whatever happens to the
// pointers after the callback.
int record(const char *dir, const char *name, void *ctx) {
  static_cast<std::vector<Call> *>(ctx)->push_back({dir, name});
  return 0;
}

struct TimedCall {
  std::string dir;
  std::string name;
  int64_t created, written, accessed;
};

// The times arrive in the order created, written, accessed; all three have the same type, so a
// mix-up would compile.
int recordTimes(const char *dir, const char *name, int64_t c, int64_t w, int64_t a, void *ctx) {
  static_cast<std::vector<TimedCall> *>(ctx)->push_back({dir, name, c, w, a});
  return 0;
}

// A null list reads as empty and a null entry as an empty string, so tests can compare lists that
// were perhaps not created.
std::vector<std::string> listOf(const StringList *l) {
  std::vector<std::string> r;
  for (int i = 0; l && i < l->count; ++i) r.push_back(l->strings[i] ? l->strings[i] : "");
  return r;
}

class DirTest : public ::testing::Test {
 protected:
  void SetUp() override { root = testMakeDir("dir"); }
  // Hooks are global to the directory code and point into the body of a test, so leaving them set
  // would affect the next one.
  void TearDown() override { dirSetTestHooks(nullptr); }
  std::string p(const std::string &rel) const { return root + "/" + rel; }
  // The ASSERT leaves just this helper; the test itself goes on after a failed write.
  void touch(const std::string &rel, const std::string &data = "x") { ASSERT_TRUE(testWriteFile(p(rel), data)); }
  std::string root;
};

// Patterns match in either letter case, and the names come in sorted order although b.log was made
// first. Two matches give three calls, because the closing call follows. A pattern without a
// match, like *.none, adds nothing.
TEST_F(DirTest, WalkReportsMatchingFilesThenTheClosingCall) {
  touch("b.log");
  touch("a.txt");
  touch("c.TXT");
  for (const char *patterns : {"*.txt", "*.TXT"}) {
    std::vector<Call> calls;
    ASSERT_EQ(dirWalk(root.c_str(), patterns, record, &calls, 0), 0);
    ASSERT_EQ(calls.size(), 3u) << patterns;
    EXPECT_EQ(calls[0].name, "a.txt");
    EXPECT_EQ(calls[1].name, "c.TXT");
    EXPECT_EQ(calls[2].name, "");
    for (const Call &c : calls) EXPECT_EQ(c.dir, root);
  }
  std::vector<Call> calls;
  ASSERT_EQ(dirWalk(root.c_str(), "*.log,*.none", record, &calls, 0), 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "b.log");
}

// Order matters to callbacks that delete: everything below a directory is reported before its
// closing call, so it can be empty by then. Here deeper closes first, then sub, and the file
// top.txt comes after both subdirectories.
TEST_F(DirTest, RecursiveWalkClosesSubdirectoriesBeforeTheParent) {
  touch("top.txt");
  ASSERT_EQ(dirCreate(p("sub").c_str(), 0), 0);
  ASSERT_EQ(dirCreate(p("sub/deeper").c_str(), 0), 0);
  touch("sub/inner.txt");
  touch("sub/deeper/deep.txt");
  std::vector<Call> calls;
  ASSERT_EQ(dirWalk(root.c_str(), "*", record, &calls, 1), 0);
  std::vector<std::string> seen;
  for (const Call &c : calls) seen.push_back(c.dir + "|" + c.name);
  std::vector<std::string> expected = {
      root + "/sub/deeper|deep.txt", root + "/sub/deeper|", root + "/sub|inner.txt",
      root + "/sub|",                root + "|top.txt",      root + "|",
  };
  EXPECT_EQ(seen, expected);
  // Without the flag the subdirectory is not entered.
  calls.clear();
  // Only top.txt and the closing call remain; sub itself is not reported as an entry.
  ASSERT_EQ(dirWalk(root.c_str(), "*", record, &calls, 0), 0);
  ASSERT_EQ(calls.size(), 2u);
  // A missing directory reports nothing.
  calls.clear();
  EXPECT_EQ(dirWalk(p("missing").c_str(), "*", record, &calls, 1), -1);
  EXPECT_TRUE(calls.empty());
}

// The caller's spelling of the directory is passed back unchanged. A trailing backslash counts as
// a separator, so no slash is added behind it.
TEST_F(DirTest, WalkTakesBackslashesAndTimes) {
  touch("f.dat");
  std::string back = root + "\\";
  std::vector<TimedCall> calls;
  ASSERT_EQ(dirWalkWithTimes(back.c_str(), "*.dat", recordTimes, &calls, 1, ""), 0u);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].dir, back);
  EXPECT_EQ(calls[0].name, "f.dat");
  int64_t now = static_cast<int64_t>(time(nullptr));
  // The minute of tolerance allows for a slow run and for a file system clock that differs a
  // little from time().
  EXPECT_LE(std::llabs(calls[0].written - now), 60);
  EXPECT_GT(calls[0].created, 0);
  EXPECT_GT(calls[0].accessed, 0);
  EXPECT_EQ(calls[1].dir, back);  // already ends in a separator
  EXPECT_EQ(calls[1].name, "");
  EXPECT_EQ(calls[1].written, 0);
}

TEST_F(DirTest, IncludeAndExcludePatternsSelectSubdirectories) {
  for (const char *d : {"keep", "skip", "Logs"}) {
    ASSERT_EQ(dirCreate(p(d).c_str(), 0), 0);
    touch(std::string(d) + "/f.txt");
  }
  std::vector<TimedCall> calls;
  EXPECT_EQ(dirWalkWithTimesEx(root.c_str(), "*", recordTimes, &calls, 1, "*", "*/SKIP/,*/logs/", 0, nullptr), 0u);
  std::vector<std::string> dirs;
  for (const TimedCall &c : calls)
    if (c.name == "f.txt") dirs.push_back(c.dir);
  EXPECT_EQ(dirs, std::vector<std::string>{root + "/keep/"});
  calls.clear();
  EXPECT_EQ(dirWalkWithTimes(root.c_str(), "*", recordTimes, &calls, 1, "*/Logs/"), 0u);
  dirs.clear();
  for (const TimedCall &c : calls)
    if (c.name == "f.txt") dirs.push_back(c.dir);
  EXPECT_EQ(dirs, std::vector<std::string>{root + "/Logs/"});
  // A missing directory ends the walk with "path not found" and reports nothing.
  calls.clear();
  EXPECT_EQ(dirWalkWithTimes(p("missing").c_str(), "*", recordTimes, &calls, 1, ""), 3u);
  EXPECT_TRUE(calls.empty());
}

// The defaults describe an error that outlasts the retries: 1000 failures are left, and they
// strike at the first entry.
struct RetryState {
  uint32_t code = 59;
  int failuresLeft = 1000;  // how many more listings fail
  int failAt = 0;           // entry index at which a listing fails
  std::vector<int> sleeps;
};

// Returns 0 to let the listing go on, or an error code in its place. Counting down failuresLeft is
// what lets a later attempt succeed.
uint32_t failRead(void *ctx, const char *, int index) {
  RetryState *s = static_cast<RetryState *>(ctx);
  if (index == s->failAt && s->failuresLeft > 0) {
    s->failuresLeft--;
    return s->code;
  }
  return 0;
}

// Records the wait instead of sleeping; the five waits of 5000 ms would otherwise cost 25 seconds.
void noteSleep(void *ctx, int ms) { static_cast<RetryState *>(ctx)->sleeps.push_back(ms); }

// Code 59 is retried without the caller asking for it. Once the retries are used up, the error is
// returned and the closing call is still made, so a callback can't take that call as a sign of
// success.
TEST_F(DirTest, NetworkErrorsAreRetriedFiveTimesThenReported) {
  touch("a");
  touch("b");
  RetryState state;
  DirTestHooks hooks = {failRead, noteSleep, &state, nullptr};
  dirSetTestHooks(&hooks);
  std::vector<TimedCall> calls;
  EXPECT_EQ(dirWalkWithTimes(root.c_str(), "*", recordTimes, &calls, 0, ""), 59u);
  EXPECT_EQ(state.sleeps, std::vector<int>(5, 5000));
  ASSERT_EQ(calls.size(), 1u);  // only the closing call
  EXPECT_EQ(calls[0].name, "");
}

// Two listings fail at index 1, which gives two waits, and the third runs through. Names already
// handled are passed over on a restart, so "a" is reported once and not three times.
TEST_F(DirTest, ARetriedWalkGoesOnAfterTheLastNameSeen) {
  touch("a");
  touch("b");
  touch("c");
  RetryState state;
  state.code = 1234;  // a code the caller asked to retry
  state.failuresLeft = 2;
  state.failAt = 1;
  DirTestHooks hooks = {failRead, noteSleep, &state, nullptr};
  dirSetTestHooks(&hooks);
  std::vector<TimedCall> calls;
  uint32_t retry[] = {1234};
  // The last two arguments are the number of extra codes to retry and the codes themselves.
  EXPECT_EQ(dirWalkWithTimesEx(root.c_str(), "*", recordTimes, &calls, 0, "", "", 1, retry), 0u);
  std::vector<std::string> names;
  for (const TimedCall &c : calls) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", ""}));
  EXPECT_EQ(state.sleeps.size(), 2u);
  // Other codes end the walk at once.
  state = RetryState();
  // The state was reset in place, so the hooks still point at it. Code 5 is neither a built-in
  // retry code nor asked for here, so there is no wait.
  state.code = 5;
  calls.clear();
  EXPECT_EQ(dirWalkWithTimes(root.c_str(), "*", recordTimes, &calls, 0, ""), 5u);
  EXPECT_TRUE(state.sleeps.empty());
}

// Both kinds of separator may be mixed in one path. The result says whether the directory exists
// afterwards, so a second call succeeds too, unlike dirCreate on an existing directory. An empty
// or null path fails.
TEST_F(DirTest, CreatePathMakesEveryLevelAndReportsFailure) {
  std::string rel = root + "\\a\\b/c";
  EXPECT_EQ(dirCreatePath(rel.c_str()), 1);
  EXPECT_EQ(dirExists(p("a").c_str()), 1);
  EXPECT_EQ(dirExists(p("a/b").c_str()), 1);
  EXPECT_EQ(dirExists(p("a/b/c").c_str()), 1);
  EXPECT_EQ(dirCreatePath(rel.c_str()), 1);  // again: nothing to do
  EXPECT_EQ(dirCreatePath(""), 0);
  EXPECT_EQ(dirCreatePath(nullptr), 0);
  // A file in the way: the directory cannot exist afterwards.
  touch("file");
  EXPECT_EQ(dirCreatePath(p("file/sub").c_str()), 0);
  // dirExists asks for a directory, so an ordinary file gives 0.
  EXPECT_EQ(dirExists(p("file").c_str()), 0);
  EXPECT_EQ(dirExists(nullptr), 0);
  // Relative paths are made below the working directory.
  char cwd[4096];
  // The working directory belongs to the whole process; it is saved here and put back below, so
  // later tests don't run inside this one's root.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(dirSetCurrent(root.c_str()), 1);
  EXPECT_EQ(dirCreatePath("x\\y"), 1);
  EXPECT_EQ(dirExists(p("x/y").c_str()), 1);
  ASSERT_EQ(dirSetCurrent(cwd), 1);
  EXPECT_EQ(dirSetCurrent(p("missing").c_str()), 0);
}

// dirCreate fails on an existing directory, and dirRemove takes only an empty one, so the file has
// to go first.
TEST_F(DirTest, CreateRemoveAndCurrentDirectory) {
  EXPECT_EQ(dirCreate(p("one").c_str(), 0755), 0);
  EXPECT_EQ(dirCreate(p("one").c_str(), 0755), -1);
  touch("one/f");
  EXPECT_EQ(dirRemove(p("one").c_str()), -1);  // not empty
  unlink(p("one/f").c_str());
  EXPECT_EQ(dirRemove(p("one").c_str()), 0);
  EXPECT_EQ(dirExists(p("one").c_str()), 0);
  EXPECT_EQ(dirIsDotEntry("."), 1);
  EXPECT_EQ(dirIsDotEntry(".."), 1);
  EXPECT_EQ(dirIsDotEntry("..."), 0);
  EXPECT_EQ(dirIsDotEntry(nullptr), 0);
  char buf[4096];
  char real[4096];
  ASSERT_NE(getcwd(real, sizeof real), nullptr);
  EXPECT_STREQ(dirGetCurrent(buf, sizeof buf), real);
  // A path that does not fit yields an empty string, not a cut-off path that could name some other
  // directory.
  char tiny[2];
  EXPECT_STREQ(dirGetCurrent(tiny, sizeof tiny), "");
}

TEST_F(DirTest, EmptyDirectoryNameIsNoDirectoryNotTheRoot) {
  // With the separator added an empty name would list "/": a deletion of
  // the tree of an unset path must find nothing at all.
  std::vector<Call> calls;
  EXPECT_EQ(dirWalk("", "*", record, &calls, 0), -1);
  EXPECT_TRUE(calls.empty());
  std::vector<TimedCall> timed;
  EXPECT_NE(dirWalkWithTimesEx("", "*", recordTimes, &timed, 0, nullptr, nullptr, 0, nullptr), 0u);
  EXPECT_NE(dirWalkWithTimes("", "*", recordTimes, &timed, 0, "*"), 0u);
  EXPECT_TRUE(timed.empty());
  StringList *dirs = nullptr;
  StringList *files = nullptr;
  // The list functions return 0 for the empty name where the walks report an error, so a caller
  // has to look at the lists and not at the result.
  EXPECT_EQ(dirList("", &dirs, &files), 0);
  EXPECT_TRUE(listOf(dirs).empty());
  EXPECT_TRUE(listOf(files).empty());
  EXPECT_EQ(dirListSorted("", "*", 0, &dirs, &files), 0);
  EXPECT_TRUE(listOf(dirs).empty());
  EXPECT_TRUE(listOf(files).empty());
  strlistFree(dirs);
  strlistFree(files);
}

// dirDeleteFiles clears files at every level but keeps the directories. The file b is then made
// again, so that dirDeleteTree has both a file and directories to remove. A tree that is already
// gone counts as success.
TEST_F(DirTest, DeleteTreeRemovesFilesAndEmptiedDirectories) {
  std::string tree = p("tree");
  ASSERT_EQ(dirCreatePath((tree + "/s1/s2").c_str()), 1);
  touch("tree/a");
  touch("tree/s1/b");
  touch("tree/s1/s2/c");
  EXPECT_EQ(dirDeleteFiles(tree.c_str(), 1), 1);
  EXPECT_EQ(dirExists((tree + "/s1/s2").c_str()), 1);
  struct stat st;
  EXPECT_NE(stat((tree + "/s1/b").c_str(), &st), 0);
  touch("tree/s1/b");
  EXPECT_EQ(dirDeleteTree(tree.c_str(), 1, 1), 1);
  EXPECT_EQ(dirExists(tree.c_str()), 0);
  EXPECT_EQ(dirDeleteTree(tree.c_str(), 1, 1), 1);  // gone: nothing to do
}

// The link is removed as an entry of the tree and not entered. The file behind it must still hold
// its "x" afterwards.
TEST_F(DirTest, DeleteTreeDeletesLinksNotWhatTheyPointTo) {
  std::string outside = p("outside");
  ASSERT_EQ(dirCreate(outside.c_str(), 0), 0);
  touch("outside/precious");
  std::string tree = p("tree");
  ASSERT_EQ(dirCreate(tree.c_str(), 0), 0);
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);
  touch("tree/own");
  EXPECT_EQ(dirDeleteTree(tree.c_str(), 1, 1), 1);
  EXPECT_EQ(dirExists(tree.c_str()), 0);
  EXPECT_EQ(testReadFile(outside + "/precious"), "x");
}

TEST_F(DirTest, ListsCollectDirectoriesAndFiles) {
  touch("b.txt");
  touch("a.log");
  ASSERT_EQ(dirCreate(p("sub").c_str(), 0), 0);
  touch("sub/c.txt");
  StringList *dirs = nullptr;
  StringList *files = nullptr;
  // Directories are collected as they close, so sub comes before root.
  ASSERT_EQ(dirListEx(root.c_str(), 1, &dirs, &files), 0);
  EXPECT_EQ(listOf(dirs), (std::vector<std::string>{root + "/sub", root}));
  EXPECT_EQ(listOf(files), (std::vector<std::string>{root + "/a.log", root + "/b.txt", root + "/sub/c.txt"}));
  // dirList adds one level to the same lists.
  ASSERT_EQ(dirList(p("sub").c_str(), &dirs, &files), 0);
  // The lists are appended to, not replaced: two directories and three files grow by one each to 3
  // and 4. The caller frees both once at the end.
  EXPECT_EQ(dirs->count, 3);
  EXPECT_EQ(files->count, 4);
  strlistFree(dirs);
  strlistFree(files);
  EXPECT_EQ(dirListEx(root.c_str(), 1, nullptr, &files), -1);

  // Both must be null again before the next call, since a non-null pointer is taken as a list to
  // append to.
  dirs = nullptr;
  files = nullptr;
  ASSERT_EQ(dirListSorted(root.c_str(), "*.txt,*.log", 7, &dirs, &files), 0);
  EXPECT_EQ(listOf(dirs), (std::vector<std::string>{root + "/"}));
  EXPECT_EQ(listOf(files), (std::vector<std::string>{root + "/a.log", root + "/b.txt"}));
  strlistFree(dirs);
  strlistFree(files);
}

// Run without root's rights (root reads every directory).
TEST_F(DirTest, UnreadableDirectoryIsAnErrorNotACrash) {
  // The checks run in another process, where a failed EXPECT would not reach this one. Each check
  // therefore sets its own exit code, and the last one that failed is what gets reported.
  int status = runUnprivileged([] {
    char dir[] = "/tmp/tamrix-dir-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    std::string locked = std::string(dir) + "/locked";
    int rc = 0;
    if (dirCreate(locked.c_str(), 0) != 0) rc = 3;
    chmod(locked.c_str(), 0);
    std::vector<Call> calls;
    if (dirWalk(locked.c_str(), "*", record, &calls, 1) != -1) rc = 4;
    std::vector<TimedCall> timed;
    // Code 5 comes back directly, and unlike exhausted retries it brings no closing call; the
    // check below wants both records empty.
    if (dirWalkWithTimes(locked.c_str(), "*", recordTimes, &timed, 1, "") != 5u) rc = 5;
    if (!calls.empty() || !timed.empty()) rc = 6;
    // A deletion of the tree leaves what it cannot read and does not crash.
    if (dirDeleteTree(locked.c_str(), 1, 1) != 1) rc = 7;
    chmod(locked.c_str(), 0700);
    if (dirExists(locked.c_str()) != 1) rc = 8;
    rmdir(locked.c_str());
    rmdir(dir);
    return rc;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A subdirectory swapped for a link to another directory after its parent
// was listed (as another process could) is never followed: the deletion
// removes the link, the walk lists nothing behind it.
struct SwapState {
  std::string tree, outside;
  bool swapped = false;
};

void swapSubdirectoryForLink(void *ctx, const char *path) {
  SwapState *s = static_cast<SwapState *>(ctx);
  // The hook is called with the listed directory including its trailing slash. It acts once, for
  // the tree itself; a second run would move the link instead of the directory.
  if (s->swapped || s->tree + "/" != path) return;
  s->swapped = true;
  // The real directory is moved beside the tree, out of reach of the deletion, and the link takes
  // over its name.
  EXPECT_EQ(rename((s->tree + "/sub").c_str(), (s->tree + "/../moved").c_str()), 0);
  EXPECT_EQ(symlink(s->outside.c_str(), (s->tree + "/sub").c_str()), 0);
}

TEST_F(DirTest, ADirectorySwappedForALinkAfterListingIsNotFollowed) {
  SwapState state;
  state.tree = p("tree");
  state.outside = p("outside");
  DirTestHooks hooks = {nullptr, nullptr, &state, swapSubdirectoryForLink};
  // The deleting pass comes first and removes the tree, so every pass builds it anew. The hooks
  // are set after that, once the files are in place.
  for (int deleting : {1, 0}) {
    ASSERT_EQ(dirCreatePath((state.tree + "/sub").c_str()), 1);
    ASSERT_EQ(dirCreatePath(state.outside.c_str()), 1);
    touch("tree/sub/own");
    touch("outside/precious");
    // Without this reset the second pass would run with no swap and prove nothing.
    state.swapped = false;
    dirSetTestHooks(&hooks);
    if (deleting) {
      EXPECT_EQ(dirDeleteTree(state.tree.c_str(), 1, 1), 1);
      dirSetTestHooks(nullptr);
      EXPECT_TRUE(state.swapped);
      EXPECT_EQ(testReadFile(state.outside + "/precious"), "x");
      EXPECT_EQ(dirExists(state.tree.c_str()), 0);  // the link went with the tree
    } else {
      StringList *dirs = nullptr;
      StringList *files = nullptr;
      EXPECT_EQ(dirListEx(state.tree.c_str(), 1, &dirs, &files), 0);
      dirSetTestHooks(nullptr);
      EXPECT_TRUE(state.swapped);
      EXPECT_EQ(listOf(files), std::vector<std::string>{});
      strlistFree(dirs);
      strlistFree(files);
      // Listing leaves the link in place. Once it is unlinked the tree is empty and rmdir can
      // remove it.
      unlink((state.tree + "/sub").c_str());
      rmdir(state.tree.c_str());
    }
    // The moved directory still holds the file "own", and a rename onto a directory that is not
    // empty fails, so it has to go before the next pass.
    testRunCommand("rm -rf '" + p("moved") + "'");
  }
}

// UNC paths and drive letters name nothing on this system: dirCreatePath
// refuses them instead of making "/name/share" at the root or a directory
// named "C:".
TEST_F(DirTest, CreatePathRefusesUncAndDriveLetterPaths) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(dirSetCurrent(root.c_str()), 1);
  // The process id keeps the name apart from other runs, because a path of this kind would end up
  // directly below "/", outside the test's root.
  const std::string unique = "tamrix-unc-" + std::to_string(getpid());
  for (const std::string &path : {"\\\\" + unique + "\\share", "//" + unique + "/share", std::string("C:\\docs"),
                                  std::string("c:/docs"), std::string("C:"), std::string("z:docs")}) {
    EXPECT_EQ(dirCreatePath(path.c_str()), 0) << path;
  }
  // Leading double slashes normally collapse to one here, so this is where a UNC path would have
  // landed if it had been taken as an ordinary path.
  EXPECT_EQ(dirExists(("/" + unique).c_str()), 0);
  EXPECT_EQ(dirExists("C:"), 0);
  EXPECT_EQ(dirExists("c:"), 0);
  EXPECT_EQ(dirExists("z:docs"), 0);
  // These do nothing when the paths were refused; they clear the root directory if the check above
  // failed.
  rmdir(("/" + unique + "/share").c_str());
  rmdir(("/" + unique).c_str());
  // A colon later in a name is an ordinary character.
  EXPECT_EQ(dirCreatePath("ab:c/d"), 1);
  EXPECT_EQ(dirExists(p("ab:c/d").c_str()), 1);
  ASSERT_EQ(dirSetCurrent(cwd), 1);
}

}  // namespace
