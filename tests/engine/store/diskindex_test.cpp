// The disk index: the files of a fresh index byte for byte, hash sizes,
// version texts, insertion (term numbers, chains, exact-size texts, list
// classes), relocation and the reuse of released extents, free lists that
// are full, the buffered writer, a read-only open, and the check at open
// that repairs the stores from the vocabulary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diskindextest.h"
#include "engine/store/faultpoint.h"
#include "platform/oshook.h"

using disktest::Cache;
using disktest::nodesOf;

namespace {

// Each test starts with a closed, empty index of 64 hash slots. The fixture's open() closes any
// open index before opening again, so calling it a second time reads back from the files whatever
// was stored.
class DiskIndexTest : public disktest::Fixture {};

// Reads a little-endian word at a byte offset. Each char goes through uint8_t so that a byte of
// 0x80 or more is not sign-extended, and the top byte is widened to uint32_t first because
// shifting it by 24 as an int could overflow.
uint32_t u32(const std::string &s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// Inserts a term that must be new: the result 0 means the text was not there before, and the
// fourth argument, 1, asks for the insertion. The write lock is held around the call because it
// changes the index. The docs value determines how large an extent the list gets.
TermRecord insert(DiskIndex *index, const char *text, int32_t docs) {
  TermRecord r{};
  rwlockWriteLock(&index->lock);
  EXPECT_EQ(diskindexFindTerm(index, text, &r, 1, docs), 0) << text;
  rwlockWriteUnlock(&index->lock);
  return r;
}

}  // namespace

TEST_F(DiskIndexTest, AFreshIndexHoldsNoTermsAndEmptySlots) {
  std::string dba = testReadFile(path("dba.db"));
  ASSERT_EQ(dba.size(), 68u);
  // Word 3 is the slot count and word 4 the mask, one less. 32 is the text size made from TermSize
  // 31, and 56 is the record size: 32 text bytes and a 24-byte entry.
  const uint32_t words[8] = {0, 0, 0, 64, 63, 32, 56, 0};
  for (int i = 0; i < 8; i++) EXPECT_EQ(u32(dba, 4 * i), words[i]) << "word " << i;
  EXPECT_EQ(dba.substr(32), std::string(36, '\0'));
  // An empty slot is all one bits rather than zero, since 0 is a valid term number.
  EXPECT_EQ(testReadFile(path("dbb.db")), std::string(64 * 4, '\xFF'));
  EXPECT_EQ(testReadFile(path("dbe.db")), std::string(66132, '\0'));
  EXPECT_EQ(testReadFile(path("dbc.db")), "");
  EXPECT_EQ(testReadFile(path("dbd.db")), "");
  EXPECT_EQ(testReadFile(path("dbf.db")), "4.5.1162322\n");
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(index_->header.termCount, 0u);
  EXPECT_EQ(diskindexIsWritable(), 1);
  EXPECT_EQ(log().find("Repaired"), std::string::npos);
}

TEST_F(DiskIndexTest, HashSlotsAreThePowerOfTwoAtOrAboveDiskHash) {
  struct Case {
    int32_t diskHash;
    // A power of two lets slots - 1 serve as the mask: 1000 gives 1024 slots and mask 1023. Zero
    // and negative sizes still give one slot with mask 0, so every hash lands in slot 0.
    uint32_t slots;
  } cases[] = {{1000, 1024}, {1024, 1024}, {1, 1}, {0, 1}, {-5, 1}, {3, 4}};
  for (const Case &c : cases) {
    std::string d = testMakeDir("slots");
    ASSERT_EQ(diskindexSetFileNamesFromPath(d.c_str()), 1);
    ASSERT_EQ(diskindexCreateFilesSized(c.diskHash, 31, "4.5.1", ""), 1);
    std::string dba = testReadFile(d + "/dba.db");
    EXPECT_EQ(u32(dba, 12), c.slots) << c.diskHash;
    EXPECT_EQ(u32(dba, 16), c.slots - 1) << c.diskHash;
    EXPECT_EQ(testReadFile(d + "/dbb.db").size(), c.slots * 4) << c.diskHash;
  }
}

TEST_F(DiskIndexTest, VersionTextsBelowFourAreRefused) {
  struct Case {
    const char *text;  // NULL: no dbf.db
    // The leading number is compared as a number, not by its first character: "12" opens although
    // '1' sorts below '4'. A missing or empty file is refused like an old version.
    bool opens;
  } cases[] = {{"3.9\n", false}, {"4.5.162322\n", true}, {nullptr, false}, {"", false}, {"12\n", true}};
  for (const Case &c : cases) {
    if (c.text) ASSERT_TRUE(testWriteFile(path("dbf.db"), c.text));
    else std::remove(path("dbf.db").c_str());
    EXPECT_EQ(open() != nullptr, c.opens) << (c.text ? c.text : "(none)");
  }
  EXPECT_NE(log().find("No PZEL v4.0+ compatible database found."), std::string::npos);
}

TEST_F(DiskIndexTest, TermsGetNumbersInOrderAndListsSizedForTheirDocuments) {
  ASSERT_NE(open(), nullptr);
  TermRecord a = insert(index_, "AFIRST", 5);
  EXPECT_EQ(a.termNumber, 0);
  // A unit is two bytes, so the 32 units of class 6 take bytes 0 to 63 and the next list starts at
  // 64. That one has 2 units, or 4 bytes, which puts the allocation end at 68.
  EXPECT_EQ(a.entry.offset, 0u);
  EXPECT_EQ(a.entry.sizeClass, 6);  // need 17 units: class 6, 32 units
  EXPECT_EQ(a.entry.flags, 3);
  EXPECT_EQ(a.entry.next, DISKINDEX_NO_TERM);
  TermRecord g = insert(index_, "GCHECK", 0);
  EXPECT_EQ(g.termNumber, 1);
  EXPECT_EQ(g.entry.offset, 64u);
  EXPECT_EQ(g.entry.sizeClass, 2);  // need 2 units
  EXPECT_EQ(index_->header.allocationEnd, 68u);
  EXPECT_EQ(index_->header.alphaCount, 1u);
  TermRecord found{};
  EXPECT_EQ(diskindexFindTerm(index_, "AFIRST", &found, 0, 0), 1);
  EXPECT_EQ(found.termNumber, 0);
  EXPECT_EQ(diskindexFindTerm(index_, "AMISSING", &found, 0, 0), 0);
  // A failed lookup still writes the record, so a caller can't mistake the number of an earlier
  // hit for this one.
  EXPECT_EQ(found.termNumber, -1);
  // Starts at a nonzero value to prove that the call itself stores 0 for a missing term.
  uint32_t count = 7;
  EXPECT_EQ(diskindexGetDocumentCount(index_, "AMISSING", &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(DiskIndexTest, ChainsAndTextsThatFillTheTextSize) {
  // One slot: every term shares the chain.
  std::string d = testMakeDir("one");
  ASSERT_EQ(diskindexSetFileNamesFromPath(d.c_str()), 1);
  ASSERT_EQ(diskindexCreateFilesSized(1, 31, "4.5.1", ""), 1);
  ASSERT_NE(open(), nullptr);
  std::string full(32, 'A');  // exactly the text size: stored without a terminator
  insert(index_, "ATWO", 1);
  insert(index_, full.c_str(), 1);
  insert(index_, "ATHREE", 1);
  std::string dbc = testReadFile(d + "/dbc.db");
  ASSERT_EQ(dbc.size(), 3u * 56);
  // The link sits 20 bytes into the entry, which follows the 32 text bytes. New terms join the
  // tail of the chain, so record 0 links to 1 and record 1 to 2.
  EXPECT_EQ(u32(dbc, 32 + 20), 1u);  // the first term's link names the second
  EXPECT_EQ(u32(dbc, 56 + 32 + 20), 2u);
  EXPECT_EQ(dbc.substr(56, 32), full);
  TermRecord r{};
  for (const char *t : {"ATWO", full.c_str(), "ATHREE"}) EXPECT_EQ(diskindexFindTerm(index_, t, &r, 0, 0), 1) << t;
  // Texts that agree in their first 32 characters are therefore one and the same term.
  EXPECT_EQ(diskindexFindTerm(index_, (full + "B").c_str(), &r, 0, 0), 1);  // cut to the text size
}

TEST_F(DiskIndexTest, RelocatedListsFreeTheirExtentForTheNextListOfThatClass) {
  ASSERT_NE(open(), nullptr);
  Cache c1;
  c1.add("AMOVE", 1);
  ASSERT_EQ(merge(c1), MERGE_OK);
  TermRecord r{};
  ASSERT_EQ(diskindexFindTerm(index_, "AMOVE", &r, 0, 0), 1);
  EXPECT_EQ(r.entry.sizeClass, 4);
  EXPECT_EQ(r.entry.length, 3u);
  uint32_t oldOffset = r.entry.offset;
  Cache c2;
  // With the 3 units already stored this makes 12, more than the 8 units of class 4, so the list
  // has to move to class 5.
  for (uint32_t n : {2u, 30000u, 60000u}) c2.add("AMOVE", n);  // three escaped ids: 9 units
  MergeResult result{};
  ASSERT_EQ(merge(c2, &result), MERGE_OK);
  EXPECT_EQ(result.moved, 1);
  ASSERT_EQ(diskindexFindTerm(index_, "AMOVE", &r, 0, 0), 1);
  EXPECT_EQ(r.entry.sizeClass, 5);
  EXPECT_EQ(r.entry.length, 12u);
  EXPECT_EQ(r.entry.documentCount, 4u);
  EXPECT_EQ(nodesOf(index_, "AMOVE"), (std::vector<uint32_t>{1, 2, 30000, 60000}));
  // The array starts with one count per class, followed by DISKINDEX_FREE_SLOTS offsets for each
  // class, hence the index arithmetic on the next line.
  EXPECT_EQ(index_->freeLists[4], 1u);
  EXPECT_EQ(index_->freeLists[DISKINDEX_CLASSES + DISKINDEX_FREE_SLOTS * 4], oldOffset);
  TermRecord fresh = insert(index_, "ANEW", 1);  // class 4 again: the released extent
  EXPECT_EQ(fresh.entry.offset, oldOffset);
  EXPECT_EQ(index_->freeLists[4], 0u);
}

TEST_F(DiskIndexTest, AFullFreeListKeepsFurtherExtentsWhileOpenAndLogsWhatItCannotStore) {
  ASSERT_NE(open(), nullptr);
  // Extents of 8 units are 16 bytes, so a step of 16 keeps them from overlapping. The three that
  // exceed the stored array go to spareFrees, which lives only in memory.
  for (uint32_t i = 0; i < DISKINDEX_FREE_SLOTS + 3; i++) diskindexFreeList(index_, 1000 + 16 * i, 8);
  EXPECT_EQ(index_->freeLists[4], static_cast<uint32_t>(DISKINDEX_FREE_SLOTS));
  EXPECT_EQ(index_->spareFrees[4].size(), 3u);
  // Last released first.
  EXPECT_EQ(diskindexAllocList(index_, 8), 1000 + 16 * (DISKINDEX_FREE_SLOTS + 2));
  // The warning is written on closing. One of the three spare extents was handed out again above,
  // so two of 16 bytes remain: 32 bytes.
  diskindexClose(index_);
  index_ = nullptr;
  EXPECT_NE(log().find("Warning: 32 bytes of released dynterm space left unused"), std::string::npos);
}

TEST_F(DiskIndexTest, BufferedWritesReachTheFileInOrderAndKeepTheBytesBetween) {
  ASSERT_NE(open(), nullptr);
  std::string big(40000, 'b');
  ASSERT_EQ(diskindexBufferedWrite(index_, 0, "abcd", 4), DISKINDEX_OK);
  ASSERT_EQ(diskindexBufferedWrite(index_, 10, "ef", 2), DISKINDEX_OK);
  EXPECT_EQ(testReadFile(path("dbd.db")), "");  // still buffered
  // The pending bytes must go out before this block, and the gaps at 4 to 9 and from 12 to 39999
  // must be filled, so the file ends at 40000 + 40000.
  ASSERT_EQ(diskindexBufferedWrite(index_, 40000, big.data(), 40000), DISKINDEX_OK);  // larger than the buffer
  std::string d = testReadFile(path("dbd.db"));
  ASSERT_EQ(d.size(), 80000u);
  EXPECT_EQ(d.substr(0, 12), std::string("abcd\0\0\0\0\0\0ef", 12));
  EXPECT_EQ(index_->header.writtenEnd, 80000u);
  // Below the written end, with the buffer empty: straight to the file.
  ASSERT_EQ(diskindexBufferedWrite(index_, 4, "XY", 2), DISKINDEX_OK);
  EXPECT_EQ(testReadFile(path("dbd.db")).substr(0, 6), "abcdXY");
  EXPECT_EQ(diskindexFlushWriteBuffer(index_), DISKINDEX_OK);
}

TEST_F(DiskIndexTest, AReadOnlyEngineOpensTheIndexWithoutInserting) {
  ASSERT_NE(open(), nullptr);
  insert(index_, "AONE", 1);
  ASSERT_EQ(diskindexSync(index_), DISKINDEX_OK);
  diskindexClose(index_);
  index_ = nullptr;
  // This flag is global to the process. If an assertion below returns early, the reset at the end
  // is skipped, but the fixture's SetUp clears the flag for the next test.
  engineReadOnly = 1;
  ASSERT_NE(open(), nullptr);
  TermRecord r{};
  EXPECT_EQ(diskindexFindTerm(index_, "AONE", &r, 0, 0), 1);
  // Looking up an existing term works, but a missing one with the insert argument set gives an
  // error instead of a new record.
  EXPECT_EQ(diskindexFindTerm(index_, "ATWO", &r, 1, 1), DISKINDEX_ERR_INVALID);
  engineReadOnly = 0;
}

// A crash after the entries were written but before the header was: the
// header on the disk is the one before the merge. Extents and term numbers
// of the merge must not be handed out again.
TEST_F(DiskIndexTest, AStaleHeaderIsRepairedFromTheVocabulary) {
  ASSERT_NE(open(), nullptr);
  Cache c1;
  c1.add("AOLD", 1);
  ASSERT_EQ(merge(c1), MERGE_OK);
  // Taken between the merges, so it counts one term while the second merge brings the records to
  // two.
  std::string header = testReadFile(path("dba.db"));
  Cache c2;
  c2.add("ANEW", 7, 30);
  c2.add("AOLD", 2);
  c2.add("AOLD", 3);
  ASSERT_EQ(merge(c2), MERGE_OK);
  // The index has its own header in memory, so it is closed before the old one is put back, and
  // the next open has to read that from the file.
  diskindexClose(index_);
  index_ = nullptr;
  ASSERT_TRUE(testWriteFile(path("dba.db"), header));
  ASSERT_NE(open(), nullptr);
  std::string text = log();
  EXPECT_NE(text.find("Repaired: the disk index header held the term count 1; the term records hold 2 terms."),
            std::string::npos);
  EXPECT_NE(text.find("Repaired: the dynterm allocation end was"), std::string::npos);
  EXPECT_EQ(index_->header.termCount, 2u);
  Cache c3;
  c3.add("ATHIRD", 9);
  // Had the allocation end stayed stale, this list could land on an extent of the second merge;
  // the three lists read below would show the damage.
  ASSERT_EQ(merge(c3), MERGE_OK);
  EXPECT_EQ(nodesOf(index_, "AOLD"), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(nodesOf(index_, "ANEW"), (std::vector<uint32_t>{7}));
  EXPECT_EQ(nodesOf(index_, "ATHIRD"), (std::vector<uint32_t>{9}));
  EXPECT_EQ(disktest::checkInvariants(index_), std::vector<std::string>{});
}

TEST_F(DiskIndexTest, TheOpenCheckRepairsFreeListsChainsAndSharedExtents) {
  ASSERT_NE(open(), nullptr);
  Cache c1;
  for (const char *t : {"AONE", "ATWO", "ATHREE"}) c1.add(t, 5);
  ASSERT_EQ(merge(c1), MERGE_OK);
  std::vector<disktest::Term> terms = disktest::allTerms(index_);
  ASSERT_EQ(terms.size(), 3u);
  // Damage: the free list of class 4 names the first term's extent and one
  // past the end; a hash slot names a term that does not exist; the third
  // term's entry points at the second term's extent.
  index_->freeLists[4] = 2;
  index_->freeLists[DISKINDEX_CLASSES + DISKINDEX_FREE_SLOTS * 4] = terms[0].entry.offset;
  index_->freeLists[DISKINDEX_CLASSES + DISKINDEX_FREE_SLOTS * 4 + 1] = 1u << 30;
  uint32_t emptySlot = 0;
  while (index_->hash[emptySlot] != DISKINDEX_NO_TERM) emptySlot++;
  // Only terms 0 to 2 exist, so 77 leads nowhere and the link is cut.
  index_->hash[emptySlot] = 77;
  // Clearing the slot cuts off its whole chain. The count of one relinked record expected below
  // holds only if no other term shares this slot.
  uint32_t slotOfThree = diskindexHashText(terms[2].text.c_str()) & index_->header.slotMask;
  index_->hash[slotOfThree] = DISKINDEX_NO_TERM;  // the third term is reached by no chain
  TermEntry shared = terms[2].entry;
  shared.offset = terms[1].entry.offset;
  uint8_t bytes[DISKINDEX_ENTRY_SIZE];
  diskindexEncodeEntry(&shared, bytes);
  std::vector<uint8_t> rec(index_->header.recordSize);
  // The whole record is read first so that its text survives; only the entry is replaced, and
  // within it only the offset differs.
  ASSERT_EQ(diskindexReadTermRecords(index_, 2, 1, rec.data()), DISKINDEX_OK);
  std::memcpy(rec.data() + index_->header.textSize, bytes, sizeof bytes);
  ASSERT_EQ(diskindexWriteTermRecords(index_, 2, 1, rec.data()), DISKINDEX_OK);
  // The free list and hash changes exist only in memory until this call stores them for the next
  // open to find.
  ASSERT_EQ(diskindexSync(index_), DISKINDEX_OK);
  ASSERT_NE(open(), nullptr);
  std::string text = log();
  EXPECT_NE(text.find("Repaired: 2 extents in use, out of range or listed twice were taken off the free lists."),
            std::string::npos);
  EXPECT_NE(text.find("Repaired: 1 broken hash chain links were cut."), std::string::npos);
  EXPECT_NE(text.find("Repaired: 1 term records that no hash chain reached were linked again."), std::string::npos);
  // Names come from the records because the merge takes terms slot by slot, so their numbers need
  // not follow the order in which they were added.
  const std::string &one = terms[0].text, &two = terms[1].text, &three = terms[2].text;
  // Of two terms claiming one extent, the lower-numbered keeps its list and the later one is
  // emptied, so term 1 still reads {5} below.
  EXPECT_NE(text.find("shared list space; the list of " + three + " was emptied."), std::string::npos);
  EXPECT_EQ(index_->freeLists[4], 0u);
  EXPECT_EQ(index_->hash[emptySlot], DISKINDEX_NO_TERM);
  EXPECT_EQ(nodesOf(index_, one), (std::vector<uint32_t>{5}));
  EXPECT_EQ(nodesOf(index_, two), (std::vector<uint32_t>{5}));
  EXPECT_EQ(nodesOf(index_, three), std::vector<uint32_t>{});
  // The emptied list grows again in a fresh extent.
  Cache c2;
  c2.add(three, 8);
  ASSERT_EQ(merge(c2), MERGE_OK);
  EXPECT_EQ(nodesOf(index_, three), (std::vector<uint32_t>{8}));
  EXPECT_EQ(nodesOf(index_, two), (std::vector<uint32_t>{5}));
  EXPECT_EQ(disktest::checkInvariants(index_), std::vector<std::string>{});
  // A clean index reopens without repairs.
  size_t before = log().size();
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(log().substr(before).find("Repaired"), std::string::npos);
}
