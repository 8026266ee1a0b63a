// The forecourt's state files: "fp.states", "grades", "9999.trans" and "trans", how
// they are loaded, created and replaced, and how stored transactions are laid out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/datetime.h"
#include "common/errors.h"
#include "common/file_io.h"
#include "forecourt/fp_record.h"
#include "forecourt/grade_table.h"
#include "forecourt/transaction_store.h"
#include "recording_sink.h"
#include "support/server_fixture.h"

using namespace vantor;
using namespace vantor::test;
using namespace vantor::forecourt;

namespace {

// The file holds 32 records of 68 bytes, 2176 bytes in all, with the record of point k at (k - 1)
// * 68.
constexpr std::size_t kStatesSize = 32 * 68;

// A "fp.states" image of `size` bytes in which every byte differs from its neighbours,
// with a lock id of 3 in every record. Main states are 128 and above, so that none needs
// a lifted nozzle (such a point comes back at rest; see below).
TData StatesImage(std::size_t size) {
  TData f(size);
  // From one record to the next the value at the same offset moves by 68 * 7 = 476, which is 220
  // modulo 256, so a field read from the neighbouring record gives a wrong value.
  for (std::size_t i = 0; i < size; ++i) f[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // The bound keeps the writes inside an image too short for all 32 records.
  for (std::size_t k = 0; k < 32 && k * 68 + 2 < size; ++k) {
    f[k * 68] |= 0x80;
    f[k * 68 + 2] = 3;
  }
  return f;
}

// Copies the bytes instead of casting the pointer, since a double inside a byte buffer need not be
// aligned; p must have eight readable bytes.
double GetDouble(const std::uint8_t* p) {
  double v;
  std::memcpy(&v, p, sizeof v);  // little-endian host
  return v;
}

using StateFiles = ForecourtFixture;

}  // namespace

// ---------------------------------------------------------------------------------------
// "fp.states"

TEST_F(StateFiles, FpStatesIsReadOnlyWhenItHolds32WholeRecords) {
  struct Case {
    std::size_t size;  // 0: no file
    bool read;
  };
  // The number of whole records decides: 2175 / 68 gives 31, 2176 to 2243 give 32 with up to 67
  // bytes left over, and 2244 is exactly 33.
  const Case cases[] = {{0, false}, {2175, false}, {2176, true}, {2200, true}, {2243, true}, {2244, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::filesystem::remove(File("fp.states"));
    if (c.size) WriteFileBytes(File("fp.states"), StatesImage(c.size));
    // The table and the folder outlive each pass of the loop, so both are reset here; without
    // that, records loaded for one size could pass for those of the next.
    tables = ForecourtTables{};
    Fp(9).state = 77;  // whatever the table held before is replaced
    Load();

    // A file of the wrong size counts as no file: every record gets the defaults, and the 77 put
    // into point 9 is gone too.
    if (!c.read) {
      for (const TFpRecord& r : tables.fpTable.records()) EXPECT_EQ(r, DefaultFpRecord());
      EXPECT_EQ(Fp(1).state, fpsIdle);
      EXPECT_EQ(Fp(1).substates, 0x52);
      // Loading never writes the file.
      EXPECT_EQ(ReadFileBytes(File("fp.states")).size(), c.size);
      continue;
    }
    // Fields at their offsets, little-endian; the lock is cleared.
    const TData image = StatesImage(c.size);
    // Points count from 1 and records from 0. The volume total at offset 28 and the pump total at
    // 32 are neighbours, so together they pin the border between the two arrays.
    for (int k = 1; k <= 32; ++k) {
      const std::uint8_t* p = image.data() + (k - 1) * 68;
      const TFpRecord& r = Fp(k);
      EXPECT_EQ(r.state, p[0]);
      EXPECT_EQ(r.substates, p[1]);
      EXPECT_EQ(r.lockId, 0);
      EXPECT_EQ(r.transSeqNo, GetLE16(p + 4));
      EXPECT_EQ(r.prevTransSeqNo, GetLE16(p + 6));
      EXPECT_EQ(r.olderTransSeqNo, GetLE16(p + 8));
      EXPECT_EQ(r.volumeTotals[4], GetLE32(p + 28));
      EXPECT_EQ(r.pumpTotals[0], GetLE32(p + 32));
      EXPECT_EQ(r.nozzleGrades[2], p[54]);
      EXPECT_EQ(r.moneyTotal, GetLE32(p + 60));
      EXPECT_EQ(r.gradeid, p[65]);
    }
  }
}

TEST_F(StateFiles, APointStoredWithALiftedNozzleComesBackAtRest) {
  // No nozzle is lifted when the program starts: a point saved calling, starting or
  // fuelling (or paused, or lifted while unavailable) is loaded as it would be with its
  // nozzles hung up; everything else in its record stays as stored.
  struct Case {
    std::uint8_t state, substates;
    std::uint8_t loaded;
  };
  // The substates choose the state at rest. 0x52 gives idle; 0xD2 adds bit 0x80 and gives
  // pre-authorised; 0xDA adds 0x08 as well, and the point is unavailable. 0x42 lacks bit 0x10 of
  // 0x52 and also gives unavailable.
  const Case cases[] = {
      {fpsCalling, 0x52, fpsIdle},
      {fpsStarting, 0xD2, fpsPreAuthorized},
      {fpsStartingPaused, 0xDA, fpsUnavailable},  // emergency stop
      {fpsFuelling, 0x52, fpsIdle},
      {fpsFuellingPaused, 0x5A, fpsUnavailable},
      {fpsUnavailableCalling, 0x42, fpsUnavailable},  // the buffer holds a sale
      {fpsUnavailableCalling, 0x4A, fpsUnavailable},
      {fpsFuelling, 0x42, fpsUnavailable},
      // At rest already: as stored.
      {fpsIdle, 0x52, fpsIdle},
      {fpsPreAuthorized, 0xD3, fpsPreAuthorized},
      {fpsUnavailable, 0x42, fpsUnavailable},
      {fpsClosed, 0x52, fpsClosed},
      {fpsUnconfigured, 0x00, fpsUnconfigured},
      {200, 0x52, 200},
  };
  // The image has full size although the cases fill only its first 14 records, because a file
  // without 32 whole records would not be read at all.
  TData image(kStatesSize);
  std::vector<TFpRecord> stored;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    TFpRecord r;
    r.state = cases[k].state;
    r.substates = cases[k].substates;
    // A different number in each record shows whether a record landed at the wrong point.
    r.transSeqNo = static_cast<std::uint16_t>(100 + k);
    r.prevTransSeqNo = 7;
    r.pumpTotals[1] = 12345;
    r.nozzleGrades = {1, 2, 3, 0, 0};
    r.gradeid = 2;
    stored.push_back(r);
    EncodeFpRecord(r, std::span<std::uint8_t, kFpRecordSize>(image.data() + k * kFpRecordSize, kFpRecordSize));
  }
  WriteFileBytes(File("fp.states"), image);
  Load();
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(k + 1);
    TFpRecord expected = stored[k];
    expected.state = cases[k].loaded;
    // The whole record is compared, so a load that changes anything besides the state fails here.
    // The lock was left at its default above, as loading clears it.
    EXPECT_EQ(Fp(static_cast<int>(k + 1)), expected);
  }
}

TEST_F(StateFiles, SavingALoadedTableKeepsEveryByteButTheLock) {
  // The ten bytes after the last record are accepted on loading but not written back, so the saved
  // file is 2176 bytes long again.
  const TData image = StatesImage(kStatesSize + 10);
  WriteFileBytes(File("fp.states"), image);
  Load().SaveFpStates();

  TData expected(image.begin(), image.begin() + kStatesSize);
  // Offset 2 of each record is the lock id. Every other byte must survive the round trip,
  // including those no field check above looks at, such as offset 3.
  for (std::size_t k = 0; k < 32; ++k) expected[k * 68 + 2] = 0;
  EXPECT_EQ(ReadFileBytes(File("fp.states")), expected);
}

TEST_F(StateFiles, InterruptedSaveLeavesThePreviousFile) {
  Load();
  Fp(1).state = fpsCalling;
  fc->SaveFpStates();
  const TData before = ReadFileBytes(File("fp.states"));
  // A complete first save is needed here, or the comparison after the failed one would prove
  // nothing.
  ASSERT_EQ(before.size(), kStatesSize);

  // The new content goes to a temporary file that is renamed over the old one; a folder
  // in its place makes the write fail before the rename.
  std::filesystem::create_directory(File("fp.states.tmp~"));
  Fp(1).state = fpsFuelling;
  EXPECT_THROW(fc->SaveFpStates(), EInOutError);
  EXPECT_EQ(ReadFileBytes(File("fp.states")), before);

  // With the obstacle gone the same object must save again, so a failed save may leave nothing
  // behind that blocks the next. Byte 0 of the file is the state of point 1.
  std::filesystem::remove(File("fp.states.tmp~"));
  fc->SaveFpStates();
  EXPECT_EQ(ReadFileBytes(File("fp.states"))[0], fpsFuelling);
}

// ---------------------------------------------------------------------------------------
// "grades"

TEST_F(StateFiles, GradesIsCreatedWhenMissing) {
  Load();
  const TData file = ReadFileBytes(File("grades"));
  // Each of the 15 entries takes 16 bytes: a length byte, up to 12 characters from offset 1, and
  // the price at offset 14, low byte first. E8 03 is 0x03E8, the default price of 1000.
  ASSERT_EQ(file.size(), 15u * 16u);
  for (std::size_t k = 0; k < 15; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Hex(TData(file.begin() + k * 16, file.begin() + k * 16 + 16)),
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 E8 03");
  }
  for (const TGradeDef& g : tables.gradeTable.entries()) {
    EXPECT_EQ(g.name(), "");
    EXPECT_EQ(g.price, 1000);
  }
}

TEST_F(StateFiles, GradesIsReadWhenPresentAndNotRewritten) {
  TData file(15 * 16, 0x00);
  // Entry 1: "ULP" at price 1010; entry 2: a damaged length byte of 200.
  const TData ulp = Bytes({3, 'U', 'L', 'P', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF2, 0x03});
  std::copy(ulp.begin(), ulp.end(), file.begin());
  file[16] = 200;
  // Fills all 12 character positions of entry 2, file bytes 17 to 28, so that a length of 200 cut
  // to 12 gives a known name.
  for (int i = 1; i <= 12; ++i) file[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('a' + i - 1);
  WriteFileBytes(File("grades"), file);
  Load();

  EXPECT_EQ(tables.gradeTable.Find(1)->name(), "ULP");
  EXPECT_EQ(tables.gradeTable.Find(1)->price, 1010);
  EXPECT_EQ(tables.gradeTable.Find(2)->name(), "abcdefghijkl");  // counted as 12
  EXPECT_EQ(ReadFileBytes(File("grades")), file);
}

TEST_F(StateFiles, ShortGradesFileDoesNotStopTheLoad) {
  // One whole entry and the first byte of a second, 17 bytes in all. The whole entry must still be
  // taken, with 10 00 read as price 16.
  WriteFileBytes(File("grades"), Bytes({2, 'A', '9', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 7}));
  Load();
  EXPECT_EQ(tables.gradeTable.Find(1)->name(), "A9");
  EXPECT_EQ(tables.gradeTable.Find(1)->price, 16);
  EXPECT_TRUE(std::filesystem::exists(File("9999.trans")));
}

// ---------------------------------------------------------------------------------------
// "9999.trans" and "trans"

TEST_F(StateFiles, TransactionFileIsCreatedOnceWithZeroRecords) {
  Load();
  const TData file = ReadFileBytes(File("9999.trans"));
  // 9999 records of 40 bytes each; transaction n lies at (n - 1) * 40.
  ASSERT_EQ(file.size(), 399960u);
  EXPECT_EQ(std::count(file.begin(), file.end(), 0), 399960);

  // An existing file is kept as it is, whatever its length.
  const TData odd(80, 0xAB);
  WriteFileBytes(File("9999.trans"), odd);
  Load();
  EXPECT_EQ(ReadFileBytes(File("9999.trans")), odd);
}

TEST_F(StateFiles, CounterFileIsReadOrRewrittenHolding1) {
  struct Case {
    const char* what;
    bool present;
    TData file;
    int counter;
    const char* after;
  };
  // The counter is taken only from a file with exactly one whole two-byte record and a value from
  // 1 to 9999. Four bytes are two records and are refused, while a single odd byte after the
  // record is tolerated and stays in the file. 0F 27 is 0x270F = 9999, and 10 27 is one too many.
  const Case cases[] = {
      {"missing", false, {}, 1, "01 00"},
      {"empty", true, {}, 1, "01 00"},
      {"4 bytes", true, Bytes({0x05, 0x00, 0x00, 0x00}), 1, "01 00"},
      {"1 byte", true, Bytes({0x05}), 1, "01 00"},
      {"one record", true, Bytes({0x05, 0x00}), 5, "05 00"},
      {"one record and an odd byte", true, Bytes({0x07, 0x00, 0xFF}), 7, "07 00 FF"},
      {"9999", true, Bytes({0x0F, 0x27}), 9999, "0F 27"},
      {"0", true, Bytes({0x00, 0x00}), 1, "01 00"},
      {"10000", true, Bytes({0x10, 0x27}), 1, "01 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(File("trans"));
    if (c.present) WriteFileBytes(File("trans"), c.file);
    // No case expects 42, so a load that leaves the counter alone fails each of them.
    tables.transCounter = 42;
    Load();
    EXPECT_EQ(tables.transCounter, c.counter);
    EXPECT_EQ(Hex(ReadFileBytes(File("trans"))), c.after);
  }
}

TEST_F(StateFiles, StoredTransactionRecordLayout) {
  Load();
  const TDateTime start = EncodeDateTime(2024, 3, 5, 9, 7, 45, 0);
  // The second time in the record is set by the store itself, so the test can only bracket it
  // between two readings of the clock.
  const TDateTime before = Now();
  fc->AddTransaction(1, 2, 1234, 5678, 3, start, 4321);
  const TDateTime after = Now();

  EXPECT_EQ(Fp(1).transSeqNo, 1);
  // The counter file holds the number the next transaction will get, not the last one used.
  EXPECT_EQ(Hex(ReadFileBytes(File("trans"))), "02 00");
  const TData file = ReadFileBytes(File("9999.trans"));
  ASSERT_EQ(file.size(), 399960u);
  const std::uint8_t* r = file.data();
  // Four fields of four bytes, low byte first: grade 2, price 1234 = 0x04D2, money 5678 = 0x162E
  // and option 3. The two times follow at 16 and 24, and the volume 4321 = 0x10E1 at 32.
  EXPECT_EQ(Hex(TData(r, r + 16)), "02 00 00 00 D2 04 00 00 2E 16 00 00 03 00 00 00");
  EXPECT_EQ(GetDouble(r + 16), start);
  EXPECT_GE(GetDouble(r + 24), before);
  EXPECT_LE(GetDouble(r + 24), after);
  EXPECT_EQ(Hex(TData(r + 32, r + 40)), "E1 10 00 00 00 00 00 00");
  EXPECT_EQ(std::count(file.begin() + 40, file.end(), 0), 399960 - 40);

  TTransRecord rec;
  fc->ReadTransaction(1, rec);
  EXPECT_EQ(rec.gradeid, 2);
  EXPECT_EQ(rec.price, 1234);
  EXPECT_EQ(rec.money, 5678);
  EXPECT_EQ(rec.OptionNo, 3);
  EXPECT_EQ(rec.startdatetime, start);
  EXPECT_EQ(rec.Volume, 4321);
}

TEST_F(StateFiles, ReadTransactionOutsideTheFileLeavesTheRecord) {
  WriteFileBytes(File("9999.trans"), TData(80, 0x01));  // two records only
  Load();
  const TTransRecord marker{9, 9, 9, 9, 9, 9, 9};
  // 0 and -1 lie below the first number and 10000 above the last; 3 and 9999 are valid numbers,
  // but their records lie past the end of this 80-byte file.
  for (int n : {0, 3, 9999, 10000, -1}) {
    SCOPED_TRACE(n);
    TTransRecord rec = marker;
    fc->ReadTransaction(n, rec);
    EXPECT_EQ(rec, marker);
  }
  TTransRecord rec = marker;
  fc->ReadTransaction(2, rec);
  // The grade is a single byte: with every byte set to 1, a four-byte read would give 0x01010101
  // instead of 1.
  EXPECT_EQ(rec.gradeid, 1);
}

TEST_F(StateFiles, CounterWrapsAfter9999) {
  WriteFileBytes(File("trans"), Bytes({0x0F, 0x27}));
  Load();
  fc->AddTransaction(1, 1, 1000, 100, 1, 0, 11);
  EXPECT_EQ(Fp(1).transSeqNo, 9999);
  EXPECT_EQ(Hex(ReadFileBytes(File("trans"))), "01 00");
  ASSERT_EQ(sink.broadcasts.size(), 1u);
  // The sequence number goes out as 99 99, two decimal digits to a byte, whereas the counter file
  // held the same number in binary as 0F 27.
  EXPECT_EQ(Hex(sink.broadcasts[0]), "02 96 00 01 01 99 99 11 00 94 00 00 11 00 01 00");

  // After the wrap this sale gets number 1 and the first record of the file. The volumes 22 and 11
  // tell the two records apart, so the reads below show that neither overwrote the other.
  fc->AddTransaction(2, 1, 1000, 200, 1, 0, 22);
  EXPECT_EQ(Fp(2).transSeqNo, 1);
  EXPECT_EQ(Hex(ReadFileBytes(File("trans"))), "02 00");
  TTransRecord first;
  fc->ReadTransaction(1, first);
  EXPECT_EQ(first.Volume, 22);
  TTransRecord last;
  fc->ReadTransaction(9999, last);
  EXPECT_EQ(last.Volume, 11);
}

// A sale whose files cannot be written (a full disk; here a folder where the counter
// goes) is not lost: it is booked, announced and read from memory, the next sale takes
// the next number, and both are written, in order, once the files can be.
TEST_F(StateFiles, ASaleThatCannotBeWrittenWaitsInMemoryAndIsWrittenWhenItCanBe) {
  Load();
  Fp(1).lockId = 4;
  std::filesystem::remove(File("trans"));
  std::filesystem::create_directory(File("trans"));
  EXPECT_EQ(fc->AddTransaction(1, 1, 1000, 100, 1, 0, 11), 1);
  EXPECT_EQ(Fp(1).transSeqNo, 1);
  EXPECT_EQ(Fp(1).lockId, 0);
  ASSERT_EQ(sink.broadcasts.size(), 1u);
  EXPECT_EQ(Hex(sink.broadcasts[0]), "02 96 00 01 01 00 01 11 04 94 00 00 11 00 01 00");
  TTransRecord rec;
  fc->ReadTransaction(1, rec);
  EXPECT_EQ(rec.Volume, 11);
  EXPECT_FALSE(fc->StorageOk());
  EXPECT_NE(fc->StorageProblem().find("trans"), std::string::npos) << fc->StorageProblem();
  EXPECT_NE(fc->StorageProblem().find("1 sale waits in memory"), std::string::npos) << fc->StorageProblem();

  EXPECT_EQ(fc->AddTransaction(2, 1, 1000, 200, 1, 0, 22), 2) << "a number given twice";
  EXPECT_FALSE(fc->RetryStorage());
  EXPECT_EQ(fc->SalesWaiting(), 2u);
  EXPECT_EQ(fc->RecentSales(0, 5).size(), 2u);
  TData ring = ReadFileBytes(File("9999.trans"));
  EXPECT_TRUE(std::all_of(ring.begin(), ring.begin() + 80, [](std::uint8_t b) { return b == 0; }));

  std::filesystem::remove(File("trans"));
  EXPECT_TRUE(fc->RetryStorage());
  EXPECT_TRUE(fc->StorageOk());
  EXPECT_EQ(fc->StorageProblem(), "");
  EXPECT_EQ(Hex(ReadFileBytes(File("trans"))), "03 00");
  // A new start finds both where they belong, and goes on from 3.
  tables = ForecourtTables{};
  Load();
  TTransRecord first, second;
  fc->ReadTransaction(1, first);
  fc->ReadTransaction(2, second);
  EXPECT_EQ(first.Volume, 11);
  EXPECT_EQ(second.Volume, 22);
  const auto sales = fc->RecentSales(0, 5);
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0].fp, 2);
  EXPECT_EQ(sales[1].fp, 1);
  EXPECT_EQ(fc->AddTransaction(3, 1, 1000, 300, 1, 0, 33), 3);
}

// The counter goes to disk before the record it makes room for: a program that dies
// with a sale in memory (its record not written) leaves that number unused, and the next
// start never gives it to another sale.
TEST_F(StateFiles, ANumberWhoseRecordWasNeverWrittenIsNotGivenAgain) {
  Load();
  fc->AddTransaction(1, 1, 1000, 100, 1, 0, 11);
  std::filesystem::remove(File("9999.trans"));
  std::filesystem::create_directory(File("9999.trans"));
  EXPECT_EQ(fc->AddTransaction(1, 1, 1000, 200, 1, 0, 22), 2);
  EXPECT_EQ(fc->SalesWaiting(), 1u);
  EXPECT_EQ(Hex(ReadFileBytes(File("trans"))), "03 00") << "the number was not taken on disk first";
  // The program dies here; the ring comes back (from a backup, say) without sale 2.
  fc.reset();
  std::filesystem::remove(File("9999.trans"));
  tables = ForecourtTables{};
  Load();
  EXPECT_EQ(fc->AddTransaction(1, 1, 1000, 300, 1, 0, 33), 3);
}

// A symbolic link put in the place of the ring never redirects a sale's write: the file
// it names stays as it was, and the sale waits in memory as on a full disk.
TEST_F(StateFiles, ASymbolicLinkInTheRingsPlaceRedirectsNoSale) {
  Load();
  const TData victim(400, 0x55);
  WriteFileBytes(File("victim"), victim);
  std::filesystem::remove(File("9999.trans"));
  std::filesystem::create_symlink(File("victim"), File("9999.trans"));
  EXPECT_EQ(fc->AddTransaction(1, 1, 1000, 100, 1, 0, 11), 1);
  EXPECT_EQ(ReadFileBytes(File("victim")), victim);
  EXPECT_FALSE(fc->StorageOk());
  EXPECT_EQ(fc->SalesWaiting(), 1u);
}

// "fp.states" that cannot be written keeps the table in memory and is written later;
// the operation that saved it (a sale, a clear) goes on.
TEST_F(StateFiles, PointStatesThatCannotBeSavedAreSavedWhenTheyCanBe) {
  Load();
  std::filesystem::create_directory(File("fp.states.tmp~"));
  fc->AddTransaction(1, 1, 1000, 100, 1, 0, 11);
  EXPECT_EQ(Fp(1).transSeqNo, 1);
  EXPECT_FALSE(fc->StorageOk());
  EXPECT_NE(fc->StorageProblem().find("fp.states"), std::string::npos) << fc->StorageProblem();
  EXPECT_FALSE(std::filesystem::exists(File("fp.states")));
  std::filesystem::remove(File("fp.states.tmp~"));
  EXPECT_TRUE(fc->RetryStorage());
  const TData saved = ReadFileBytes(File("fp.states"));
  ASSERT_EQ(saved.size(), kStatesSize);
  EXPECT_EQ(GetLE16(saved.data() + 4), 1) << "the point's buffer holds sale 1";
}
