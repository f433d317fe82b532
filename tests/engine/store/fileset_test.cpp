// The index file set: the five directories and the two status files (read
// back by Python's struct module), wiping, and backups: gzip copies checked
// by the real gzip, plain copies and restores by their patterns, grouped and
// flat layouts, the refusal of a backup directory that is or holds an index
// or the working directory, and a failed copy that stops the rest and keeps
// the old backup of that file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "engine/store/fileset.h"
#include "foundation/dir.h"
#include "platform/osfile.h"
#include "storetest.h"

namespace {

// Gives each test a fresh index below root_. log_ is a member and therefore exists before SetUp
// runs, so the messages about creating the directories are in it.
class Fileset : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testMakeDir("fileset");
    // The order fixes the numbers that file() takes: 0 dynterm, 1 nodetable, 2 main, 3 log, 4
    // status.
    for (const char *d : {"dynterm", "nodetable", "main", "log", "status"}) dirs_.push_back(root_ + "/index/" + d);
    // paths_ only points into the strings of dirs_, so it is filled after the last push_back.
    // Changing dirs_ later would leave these pointers dangling.
    paths_ = FilesetPaths{dirs_[0].c_str(), dirs_[1].c_str(), dirs_[2].c_str(), dirs_[3].c_str(), dirs_[4].c_str()};
    ASSERT_EQ(filesetCreateDirectoriesIn(&paths_), 0);
    // The status files go into the main directory, so the directories have to be made first.
    ASSERT_EQ(filesetCreateInfoFilesIn(&paths_), 0);
  }
  std::string file(int dir, const char *name) { return dirs_[static_cast<size_t>(dir)] + "/" + name; }
  // Puts files of four groups in place, with two names, other.txt and notes.txt, that show where
  // the patterns stop.
  void fill() {
    std::string big;
    // Gives 300000 repetitive bytes that compress well but are not the same throughout: the shift
    // changes every 1000 bytes. At i = 1000 the letter is 'b' and the shift 1, which gives 'c'.
    for (int i = 0; i < 300000; i++) big += static_cast<char>("abcdefgh\n"[i % 9] + (i / 1000) % 3);
    testWriteFile(file(0, "dba.db"), big);
    testWriteFile(file(0, "dbc.db"), "terms");
    testWriteFile(file(0, "other.txt"), "not index");
    testWriteFile(file(1, "nodetable.db"), "nodes");
    testWriteFile(file(1, "ns-info.db"), "ns");
    testWriteFile(file(2, "config.db"), "config");
    testWriteFile(file(2, "notes.txt"), "main extra");
    testWriteFile(file(4, "7.data"), "status");
  }
  StoreLog log_{"filesetlog"};
  std::string root_;
  std::vector<std::string> dirs_;
  FilesetPaths paths_{};
};

}  // namespace

TEST_F(Fileset, DirectoriesAndStatusFiles) {
  for (const std::string &d : dirs_) EXPECT_TRUE(dirExists(d.c_str())) << d;
  EXPECT_TRUE(storeHas(log_.text(), "Creating directory " + dirs_[0] + "\n"));
  std::string out;
  // unpack insists on the exact length, so this also checks that the files have 48 and 16 bytes.
  // "<" fixes the byte order as little-endian.
  ASSERT_EQ(testRunCommand("python3 -c \"import struct,sys;print(struct.unpack('<12I',open(sys.argv[1],'rb').read()),"
                           "struct.unpack('<4I',open(sys.argv[2],'rb').read()))\" " +
                               file(2, "stats.db") + " " + file(2, "info.db"),
                           &out),
            0);
  EXPECT_EQ(out, "(0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1) (1, 10, 0, 0)\n");
  // A directory that cannot be made is an error.
  testWriteFile(root_ + "/plainfile", "x");
  // A directory cannot be made below a plain file, so this fails whatever rights the test runs
  // with.
  std::string bad = root_ + "/plainfile/sub";
  // Only the copy gets the bad path; its other pointers still lead into dirs_.
  FilesetPaths p = paths_;
  p.log = bad.c_str();
  EXPECT_EQ(filesetCreateDirectoriesIn(&p), -1);
  EXPECT_TRUE(storeHas(log_.text(), "Cannot create or open directory " + bad + ". Exiting\n"));
}

TEST_F(Fileset, WipeDeletesIndexFilesOnly) {
  fill();
  testWriteFile(file(2, "indexq.dat"), "queue");
  // stats.db and info.db are not merely deleted by the wipe but written anew, so this text must be
  // gone afterwards.
  testWriteFile(file(2, "stats.db"), "changed");
  ASSERT_EQ(filesetWipeIn(&paths_), 0);
  for (auto [dir, name] : std::vector<std::pair<int, const char *>>{{0, "dba.db"}, {0, "dbc.db"}, {1, "nodetable.db"},
                                                                    {2, "config.db"}, {2, "indexq.dat"}, {4, "7.data"}})
    EXPECT_FALSE(osFileExists(file(dir, name).c_str())) << name;
  EXPECT_EQ(testReadFile(file(0, "other.txt")), "not index");
  EXPECT_EQ(testReadFile(file(2, "notes.txt")), "main extra");
  // Twelve 32-bit numbers make 48 bytes, where "changed" had 7. info.db has four numbers, hence
  // 16.
  EXPECT_EQ(testReadFile(file(2, "stats.db")).size(), 48u);
  EXPECT_EQ(testReadFile(file(2, "info.db")).size(), 16u);
}

TEST_F(Fileset, GzipGroupedBackupPassesGzipAndRestores) {
  fill();
  std::string backup = testMakeDir("backupgz");
  // The last three arguments are 0 for a backup or 1 for a restore, then the grouped layout, then
  // gzip. The slash at the end of the target is accepted.
  ASSERT_EQ(backupCopyIndexIn(&paths_, root_.c_str(), (backup + "/").c_str(), 0, 1, 1), BACKUP_OK);
  std::string gz = backup + "/dynterm/dba.db.gz";
  ASSERT_TRUE(osFileExists(gz.c_str()));
  EXPECT_LT(testReadFile(gz).size(), testReadFile(file(0, "dba.db")).size());
  EXPECT_EQ(testRunCommand("gzip -t " + gz), 0);
  std::string inflated;
  ASSERT_EQ(testRunCommand("gzip -dc " + gz, &inflated), 0);
  EXPECT_EQ(inflated, testReadFile(file(0, "dba.db")));
  EXPECT_TRUE(osFileExists((backup + "/main/notes.txt.gz").c_str()));  // the grouped main group takes "*.*"
  // Outside the main group the patterns still apply in a grouped backup, so this file is left out.
  EXPECT_FALSE(osFileExists((backup + "/dynterm/other.txt.gz").c_str()));
  EXPECT_TRUE(osFileExists((backup + "/status/7.data.gz").c_str()));
  EXPECT_TRUE(osFileExists((backup + "/nodetable/ns-info.db.gz").c_str()));
  // Restore: the index files come back uncompressed.
  std::string original = testReadFile(file(0, "dba.db"));
  // One file is damaged and one removed, so the restore has to both overwrite and create.
  testWriteFile(file(0, "dba.db"), "damaged");
  osFileRemove(file(1, "nodetable.db").c_str());
  // The gzip argument is 0, yet the compressed copies are found and inflated.
  ASSERT_EQ(backupCopyIndexIn(&paths_, backup.c_str(), root_.c_str(), 1, 1, 0), BACKUP_OK);
  EXPECT_EQ(testReadFile(file(0, "dba.db")), original);
  EXPECT_EQ(testReadFile(file(1, "nodetable.db")), "nodes");
  EXPECT_FALSE(osFileExists(file(0, "dba.db.gz").c_str()));
}

TEST_F(Fileset, FlatBackupAndRestoreByPatterns) {
  fill();
  std::string backup = testMakeDir("backupflat");
  testWriteFile(backup + "/dba.db", "old backup");
  // The flat layout puts the files of all groups side by side in the backup directory, so only
  // their names tell them apart on a restore.
  ASSERT_EQ(backupCopyIndexIn(&paths_, root_.c_str(), backup.c_str(), 0, 0, 0), BACKUP_OK);
  EXPECT_EQ(testReadFile(backup + "/dba.db"), testReadFile(file(0, "dba.db")));  // the old copy replaced
  for (const char *name : {"dbc.db", "nodetable.db", "ns-info.db", "config.db", "stats.db", "info.db", "7.data"})
    EXPECT_TRUE(osFileExists((backup + "/" + name).c_str())) << name;
  // notes.txt is left out here although the grouped layout takes it: the flat main group goes by
  // its list of names.
  for (const char *name : {"other.txt", "notes.txt"}) EXPECT_FALSE(osFileExists((backup + "/" + name).c_str())) << name;
  // A file the lists do not name is not restored; the listed ones are, each
  // into its group's directory.
  testWriteFile(backup + "/stray.db", "stray");
  // One file of each group is altered, so that a group the restore passes over would show.
  for (auto [dir, name] : std::vector<std::pair<int, const char *>>{{0, "dbc.db"}, {1, "ns-info.db"}, {2, "config.db"}, {4, "7.data"}})
    testWriteFile(file(dir, name), "changed");
  ASSERT_EQ(backupCopyIndexIn(&paths_, backup.c_str(), root_.c_str(), 1, 0, 0), BACKUP_OK);
  EXPECT_EQ(testReadFile(file(0, "dbc.db")), "terms");
  EXPECT_EQ(testReadFile(file(1, "ns-info.db")), "ns");
  EXPECT_EQ(testReadFile(file(2, "config.db")), "config");
  EXPECT_EQ(testReadFile(file(4, "7.data")), "status");
  // stray.db must not turn up in any of the five directories.
  for (int d = 0; d < 5; d++) EXPECT_FALSE(osFileExists(file(d, "stray.db").c_str()));
  EXPECT_TRUE(storeHas(log_.text(), "Copying dynterm files from " + backup + " to " + dirs_[0] + "\n"));
}

TEST_F(Fileset, RefusesIndexAndWorkingDirectoriesAsBackupTargets) {
  fill();
  // The working directory is one of the test's own, so that a refusal that
  // fails writes nothing outside it.
  char saved[4096];
  ASSERT_NE(dirGetCurrent(saved, sizeof saved), nullptr);
  std::string work = root_ + "/work";
  ASSERT_TRUE(dirCreatePath((work + "/inner").c_str()));
  // The working directory is a level below work, so that both it and a directory that holds it can
  // be tried as targets.
  ASSERT_EQ(dirSetCurrent((work + "/inner").c_str()), 1);
  std::string link = root_ + "/link-to-main";
  // The link has a path of its own but leads to the main directory, so comparing the path texts
  // would not be enough to refuse it.
  ASSERT_EQ(symlink(dirs_[2].c_str(), link.c_str()), 0);
  struct Case {
    std::string target;
  } cases[] = {{dirs_[0]}, {dirs_[2] + "/"}, {root_ + "/index"}, {root_}, {link}, {work + "/inner"}, {work}};
  std::string before = testReadFile(file(0, "dba.db"));
  for (const Case &c : cases) {
    // A target is refused when it is an index directory or holds one, and likewise for the working
    // directory. A closing slash makes no difference.
    EXPECT_EQ(backupCopyIndexIn(&paths_, root_.c_str(), c.target.c_str(), 0, 0, 0), BACKUP_ERR_TARGET) << c.target;
    // For a restore the same directories are refused as the source, with the code for the source.
    EXPECT_EQ(backupCopyIndexIn(&paths_, c.target.c_str(), root_.c_str(), 1, 0, 0), BACKUP_ERR_SOURCE) << c.target;
  }
  EXPECT_EQ(testReadFile(file(0, "dba.db")), before);
  // A flat backup into the main directory would have left dba.db here, so its absence shows that
  // nothing was copied before the refusal.
  EXPECT_FALSE(osFileExists((dirs_[2] + "/dba.db").c_str()));
  EXPECT_FALSE(osFileExists((work + "/dba.db").c_str()));
  // The old working directory comes back before the relative target "x" is used below.
  ASSERT_EQ(dirSetCurrent(saved), 1);
  // Missing and invalid paths.
  EXPECT_EQ(backupCopyIndexIn(&paths_, "", "x", 0, 0, 0), BACKUP_ERR_PATHS);
  // A null path and an empty one get the same code, which differs from that for a directory that
  // does not exist.
  EXPECT_EQ(backupCopyIndexIn(&paths_, nullptr, "x", 0, 0, 0), BACKUP_ERR_PATHS);
  EXPECT_EQ(backupCopyIndexIn(&paths_, (root_ + "/missing").c_str(), root_.c_str(), 0, 0, 0), BACKUP_ERR_SOURCE);
  EXPECT_EQ(backupCopyIndexIn(&paths_, root_.c_str(), (root_ + "/missing").c_str(), 0, 0, 0), BACKUP_ERR_TARGET);
}

TEST_F(Fileset, AFailedCopyStopsTheRestAndKeepsTheOldBackup) {
  fill();
  // The link leads nowhere, so the name is listed in the directory but opening it fails, whatever
  // rights the test runs with.
  ASSERT_EQ(symlink((root_ + "/nowhere").c_str(), file(0, "dbb.db").c_str()), 0);  // cannot be opened
  std::string backup = testMakeDir("backupfail");
  testWriteFile(backup + "/dbb.db", "old dbb");
  int rc = backupCopyIndexIn(&paths_, root_.c_str(), backup.c_str(), 0, 0, 0);
  EXPECT_EQ(rc, -4 - 16);
  // dba.db was copied before the failure and stays; the files after dbb.db, and the groups after
  // this one, are not begun.
  EXPECT_TRUE(osFileExists((backup + "/dba.db").c_str()));
  // A failed copy must not cost the user the last good one, so the old file keeps its content.
  EXPECT_EQ(testReadFile(backup + "/dbb.db"), "old dbb");
  EXPECT_FALSE(osFileExists((backup + "/dbc.db").c_str()));
  EXPECT_FALSE(osFileExists((backup + "/nodetable.db").c_str()));
  // No partly written copy is left beside it under the temporary name.
  EXPECT_FALSE(osFileExists((backup + "/dbb.db.tmp~").c_str()));
  EXPECT_TRUE(storeHas(log_.text(), "cannot open source file\n"));
  EXPECT_TRUE(storeHas(log_.text(), "Error copying files in database\n"));
}
