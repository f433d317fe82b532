/*
 * Runs the file copying functions on real files and checks both their result codes and the bytes
 * they leave behind. Each test starts from the directory set in SetUp, writes its sources there,
 * copies them and reads the targets back. The system's gzip tools serve as an independent judge of
 * the packed format, in both directions. Two result styles meet here: the gzip and verified copies
 * give FILE_COPY_ codes, while the plain, retry, buffered and temporary copies give 1 for success
 * and 0 for failure.
 */
#include "foundation/filecopy.h"

#include "foundation/file.h"
#include "support/testutil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A few hundred kilobytes of text that compresses but is not trivial.
std::string sampleData() {
  std::string s;
  unsigned x = 12345;
  for (int i = 0; i < 40000; ++i) {
    // Unsigned arithmetic wraps without error, so every run produces the same text. Only the upper
    // bits are printed, because the low bits of a generator of this kind repeat after short
    // periods.
    x = x * 1103515245u + 12345u;
    s += "line " + std::to_string(i) + " value " + std::to_string(x >> 16) + "\n";
  }
  return s;
}

class FileCopyTest : public ::testing::Test {
 protected:
  // Runs before each test body. With dir still empty, path("a") would give "/a", a name in the
  // root directory.
  void SetUp() override { dir = testMakeDir("copy"); }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  std::string dir;
};

TEST_F(FileCopyTest, GzipCopiesAreReadByTheRealGzipTools) {
  std::string data = sampleData();
  std::string a = path("a.txt"), gz = path("a.txt.gz"), back = path("back.txt");
  ASSERT_TRUE(testWriteFile(a, data));
  ASSERT_EQ(fileCopyGzip(a.c_str(), gz.c_str(), 100), FILE_COPY_OK);  // buffer raised to 16384
  // A smaller target shows that the data was really packed and not just copied under a .gz name.
  EXPECT_LT(testReadFile(gz).size(), data.size());
  EXPECT_EQ(testRunCommand("gzip -t '" + gz + "'"), 0);
  std::string unzipped;
  ASSERT_EQ(testRunCommand("zcat '" + gz + "'", &unzipped), 0);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts, which are hundreds of
  // kilobytes long.
  EXPECT_TRUE(unzipped == data);
  // The names choose the direction: a .gz source with a target that is not .gz is unpacked. The
  // buffer size asked for here is a gigabyte, the opposite extreme to the 100 above, and must make
  // no difference to the result.
  ASSERT_EQ(fileCopyGzip(gz.c_str(), back.c_str(), 1 << 30), FILE_COPY_OK);
  EXPECT_TRUE(testReadFile(back) == data);
}

TEST_F(FileCopyTest, FilesMadeByGzipReadBackExactly) {
  std::string data = sampleData();
  std::string a = path("in.txt"), gz = path("two.gz"), out = path("out.txt");
  ASSERT_TRUE(testWriteFile(a, data));
  // Two members, as "cat x.gz y.gz" makes them; gunzip reads both.
  ASSERT_EQ(testRunCommand("gzip -9 -c '" + a + "' > '" + gz + "' && gzip -1 -c '" + a + "' >> '" + gz + "'"), 0);
  ASSERT_EQ(fileCopyGzip(gz.c_str(), out.c_str(), 16384), FILE_COPY_OK);
  // A reader that stopped at the end of the first member would deliver data only once.
  EXPECT_TRUE(testReadFile(out) == data + data);
  std::string empty = path("empty.txt"), emptyGz = path("empty.gz"), emptyOut = path("empty.out");
  ASSERT_TRUE(testWriteFile(empty, ""));
  ASSERT_EQ(testRunCommand("gzip -c '" + empty + "' > '" + emptyGz + "'"), 0);
  ASSERT_EQ(fileCopyGzip(emptyGz.c_str(), emptyOut.c_str(), 0), FILE_COPY_OK);
  // No bytes are written for an empty source, yet the target has to exist: 0 means readable, where
  // an absent file gives -1.
  EXPECT_EQ(fileCheckReadable(emptyOut.c_str()), 0);
  EXPECT_EQ(testReadFile(emptyOut), "");
}

TEST_F(FileCopyTest, DamagedGzipAndBadNamesGiveTheirCodes) {
  std::string data = sampleData();
  std::string a = path("a.txt"), gz = path("a.gz"), cut = path("cut.gz"), out = path("out");
  ASSERT_TRUE(testWriteFile(a, data));
  ASSERT_EQ(fileCopyGzip(a.c_str(), gz.c_str(), 0), FILE_COPY_OK);
  std::string whole = testReadFile(gz);
  // Half of the file ends inside the compressed data, so the checksum and length that close a gzip
  // member are missing too.
  ASSERT_TRUE(testWriteFile(cut, whole.substr(0, whole.size() / 2)));
  EXPECT_LT(fileCopyGzip(cut.c_str(), out.c_str(), 0), 0);
  std::string flipped = whole;
  // The exclusive or flips four bits, so the byte is certain to change while the file keeps its
  // length. The damage lies in the middle, far from header and trailer, and has to be found by
  // decoding or by the checksum.
  flipped[flipped.size() / 2] ^= 0x55;
  ASSERT_TRUE(testWriteFile(cut, flipped));
  EXPECT_LT(fileCopyGzip(cut.c_str(), out.c_str(), 0), 0);

  EXPECT_EQ(fileCopyGzip(nullptr, out.c_str(), 0), FILE_COPY_ERROR_SOURCE);
  // An empty target name is reported with the source code, as a null source is.
  // FILE_COPY_ERROR_TARGET is expected where a proper target name cannot be created.
  EXPECT_EQ(fileCopyGzip(a.c_str(), "", 0), FILE_COPY_ERROR_SOURCE);
  EXPECT_EQ(fileCopyGzip(path("missing.gz").c_str(), out.c_str(), 0), FILE_COPY_ERROR_SOURCE);
  EXPECT_EQ(fileCopyGzip(path("missing").c_str(), path("x.gz").c_str(), 0), FILE_COPY_ERROR_SOURCE);
  EXPECT_EQ(fileCopyGzip(dir.c_str(), path("x.gz").c_str(), 0), FILE_COPY_ERROR_SOURCE);
  // The directory no/dir does not exist. Unpacking and packing are both tried, since each has to
  // report the target.
  EXPECT_EQ(fileCopyGzip(gz.c_str(), path("no/dir/out").c_str(), 0), FILE_COPY_ERROR_TARGET);
  EXPECT_EQ(fileCopyGzip(a.c_str(), path("no/dir/out.gz").c_str(), 0), FILE_COPY_ERROR_TARGET);
  // Neither or both names end in .gz: a verified plain copy.
  std::string b = path("b.txt");
  EXPECT_EQ(fileCopyGzip(a.c_str(), b.c_str(), 0), FILE_COPY_OK);
  EXPECT_TRUE(testReadFile(b) == data);
  std::string gz2 = path("copy.gz");
  EXPECT_EQ(fileCopyGzip(gz.c_str(), gz2.c_str(), 0), FILE_COPY_OK);
  // The packed bytes must pass through untouched, so the comparison is with whole and not with
  // data.
  EXPECT_TRUE(testReadFile(gz2) == whole);
}

TEST_F(FileCopyTest, VerifiedCopyCodes) {
  std::string data = sampleData();
  std::string a = path("a"), b = path("b");
  ASSERT_TRUE(testWriteFile(a, data));
  EXPECT_EQ(fileCopyVerified(a.c_str(), b.c_str(), 4096), FILE_COPY_OK);
  EXPECT_TRUE(testReadFile(b) == data);
  EXPECT_EQ(fileCopyVerified(path("missing").c_str(), b.c_str(), 4096), FILE_COPY_ERROR_SOURCE);
  EXPECT_EQ(fileCopyVerified(a.c_str(), path("no/dir/b").c_str(), 4096), FILE_COPY_ERROR_TARGET);
  // A buffer size of 0 is an error here, whereas fileCopyGzip accepts 0.
  EXPECT_EQ(fileCopyVerified(a.c_str(), b.c_str(), 0), FILE_COPY_ERROR_MEMORY);
  // A target that cannot take the bytes is a failure, not a success.
  EXPECT_NE(fileCopyVerified(a.c_str(), "/dev/full", 4096), FILE_COPY_OK);
  // Copying a file onto itself leaves it whole.
  EXPECT_NE(fileCopyVerified(a.c_str(), a.c_str(), 4096), FILE_COPY_OK);
  EXPECT_TRUE(testReadFile(a) == data);
}

TEST_F(FileCopyTest, PlainAndAppendingCopies) {
  std::string a = path("a"), b = path("b");
  ASSERT_TRUE(testWriteFile(a, "hello"));
  EXPECT_EQ(fileCopy(a.c_str(), b.c_str(), "w"), 1);
  EXPECT_EQ(testReadFile(b), "hello");
  EXPECT_EQ(fileCopy(a.c_str(), b.c_str(), "a"), 1);
  EXPECT_EQ(testReadFile(b), "hellohello");
  // Neither a read mode nor a null mode can produce a target, so both give 0.
  EXPECT_EQ(fileCopy(a.c_str(), b.c_str(), "r"), 0);
  EXPECT_EQ(fileCopy(a.c_str(), b.c_str(), nullptr), 0);
  EXPECT_EQ(fileCopy(path("missing").c_str(), b.c_str(), "wb"), 0);
  // /dev/full can be opened but refuses the bytes. With buffered output so short a text may fail
  // only at the flush or close, so success must not be decided before then.
  EXPECT_EQ(fileCopy(a.c_str(), "/dev/full", "wb"), 0);
  // Opening the target with "wb" would empty the source, so the match has to be noticed before
  // that; the next line checks that the text survived.
  EXPECT_EQ(fileCopy(a.c_str(), a.c_str(), "wb"), 0);
  EXPECT_EQ(testReadFile(a), "hello");
  EXPECT_EQ(fileCopyRetry(a.c_str(), b.c_str(), "wb", 0), 1);
  // Tiny buffers still copy (a one-byte buffer would copy nothing per piece).
  EXPECT_EQ(fileCopyBuffered(a.c_str(), b.c_str(), "wb", 1), 1);
  EXPECT_EQ(testReadFile(b), "hello");
  EXPECT_EQ(fileCopyBuffered(a.c_str(), b.c_str(), "wb", 2), 1);
  EXPECT_EQ(testReadFile(b), "hello");
}

// A second name of the source (a hard link) is the source itself: every
// kind of copy refuses it and the source stays whole.
TEST_F(FileCopyTest, CopiesOntoAHardLinkOfTheSourceAreRefused) {
  std::string data = sampleData();
  std::string a = path("a.txt"), link = path("link.txt"), linkGz = path("link.txt.gz");
  std::string gz = path("a.gz"), gzLink = path("gzlink.txt");
  ASSERT_TRUE(testWriteFile(a, data));
  // Hard links are different names for one inode, so comparing the path texts would not reveal
  // that source and target are the same file.
  ASSERT_EQ(testRunCommand("ln '" + a + "' '" + link + "' && ln '" + a + "' '" + linkGz + "'"), 0);
  EXPECT_EQ(fileCopy(a.c_str(), link.c_str(), "w"), 0);
  EXPECT_EQ(fileCopy(a.c_str(), link.c_str(), "a"), 0);  // would append to itself without end
  EXPECT_NE(fileCopyVerified(a.c_str(), link.c_str(), 4096), FILE_COPY_OK);
  EXPECT_NE(fileCopyGzip(a.c_str(), link.c_str(), 0), FILE_COPY_OK);
  // The .gz name leads to packing instead of the plain copy tried just above, so the refusal has
  // to hold on that way too. The gzlink.txt case below does the same for unpacking.
  EXPECT_NE(fileCopyGzip(a.c_str(), linkGz.c_str(), 0), FILE_COPY_OK);
  EXPECT_TRUE(testReadFile(a) == data);
  ASSERT_EQ(fileCopyGzip(a.c_str(), gz.c_str(), 0), FILE_COPY_OK);
  std::string packed = testReadFile(gz);
  ASSERT_EQ(testRunCommand("ln '" + gz + "' '" + gzLink + "'"), 0);
  EXPECT_NE(fileCopyGzip(gz.c_str(), gzLink.c_str(), 0), FILE_COPY_OK);
  EXPECT_TRUE(testReadFile(gz) == packed);
  // Two distinct files of equal content are copied as usual.
  std::string other = path("other.txt");
  ASSERT_TRUE(testWriteFile(other, data));
  EXPECT_EQ(fileCopy(a.c_str(), other.c_str(), "w"), 1);
}

// A gzip file cut short is a zlib error (unexpected end of file), and no
// partial target is left behind.
TEST_F(FileCopyTest, CutGzipSourceGivesTheReadErrorAndNoTarget) {
  std::string data = sampleData();
  std::string a = path("a.txt"), gz = path("a.txt.gz"), cut = path("cut.gz"), out = path("out.txt");
  ASSERT_TRUE(testWriteFile(a, data));
  ASSERT_EQ(testRunCommand("gzip -c '" + a + "' > '" + gz + "'"), 0);
  std::string whole = testReadFile(gz);
  ASSERT_TRUE(testWriteFile(cut, whole.substr(0, whole.size() / 2)));
  ASSERT_NE(testRunCommand("gzip -t '" + cut + "' 2>/dev/null"), 0);  // gzip agrees it is damaged
  EXPECT_EQ(fileCopyGzip(cut.c_str(), out.c_str(), 0), -5 + FILE_COPY_ZLIB_BASE);  // Z_BUF_ERROR
  EXPECT_EQ(fileCheckReadable(out.c_str()), -1);
  // A whole file still copies.
  EXPECT_EQ(fileCopyGzip(gz.c_str(), out.c_str(), 0), FILE_COPY_OK);
  EXPECT_TRUE(testReadFile(out) == data);
}

TEST_F(FileCopyTest, RotatingBackupsShiftOlderCopies) {
  std::string f = path("index.cfg");
  // The number follows the full name directly: backup(1) is index.cfg1.bak.
  auto backup = [&](int i) { return f + std::to_string(i) + ".bak"; };
  ASSERT_TRUE(testWriteFile(f, "v3"));
  ASSERT_TRUE(testWriteFile(backup(1), "v2"));
  ASSERT_TRUE(testWriteFile(backup(2), "v1"));
  // The shift has to start at the oldest copy: v1 moves to 3, v2 to 2, then v3 is copied to 1.
  // Starting at the new end would overwrite v1 with v2 before v1 had moved.
  EXPECT_EQ(fileRotateBackups(f.c_str(), 3), 0);
  EXPECT_EQ(testReadFile(backup(1)), "v3");
  EXPECT_EQ(testReadFile(backup(2)), "v2");
  EXPECT_EQ(testReadFile(backup(3)), "v1");
  EXPECT_EQ(fileCheckReadable(backup(4).c_str()), -1);
  EXPECT_EQ(fileRotateBackups("", 3), -1);
  EXPECT_EQ(fileRotateBackups(nullptr, 3), -1);
}

TEST_F(FileCopyTest, TemporaryFileCopies) {
  std::string base = path("job");
  FILE *t = fileOpenTemp(base.c_str(), "wb");
  ASSERT_NE(t, nullptr);
  fileWriteBytes("tmp", 1, 3, t);
  // Closed before the copy, since the three bytes could otherwise still wait in the stream's
  // buffer.
  fileClose(t);
  std::string target = path("result");
  EXPECT_EQ(fileCopyTemp(base.c_str(), target.c_str(), "wb"), 1);
  EXPECT_EQ(testReadFile(target), "tmp");
  fileDeleteTemp(base.c_str());
  // The same base name leads open, copy and delete to one temporary file, so after the delete
  // there is no source left.
  EXPECT_EQ(fileCopyTemp(base.c_str(), target.c_str(), "wb"), 0);
}

}  // namespace
