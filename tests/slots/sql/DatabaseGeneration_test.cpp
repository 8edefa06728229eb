// The generation of a database file moves after every change of its rows and every transaction's
// end, whichever connection made it, and stays put for reads and for statements that change
// nothing; the stamp also sees a change the generation cannot (the file replaced).
#include "slots/sql/DatabaseGeneration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Clock.h"
#include "slots/sql/SimpleSQLInterface.h"
#include "slots/sql/TSQLConnection.h"
#include "support/TempDir.h"

namespace velloran::slots {
namespace {

TEST(DatabaseGenerationTest, MovesForChangesAndTransactionEndsOnly) {
  test::TempDir dir;
  const std::string file = dir.File("g.db");
  auto writer = OpenSQLiteConnection(file);
  writer->PrepareStatement("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")
      ->ExecuteUpdatePrepared();
  // Another spelling of the same file, and a reader of it.
  const std::string other = dir.Path().string() + "/./g.db";
  auto reader = OpenSQLiteConnection(other);
  const auto generation = [&] { return DatabaseStamp(other).generation; };

  struct Step {
    const char* what;
    std::shared_ptr<ISQLConnection> connection;
    const char* sql;
    bool moves;
  };
  const Step steps[] = {
      {"insert", writer, "INSERT INTO t (v) VALUES ('a')", true},
      {"read", reader, "SELECT * FROM t", false},
      {"create if missing (exists)", reader, "CREATE TABLE IF NOT EXISTS t (id INTEGER)", false},
      {"update", reader, "UPDATE t SET v = 'b'", true},
      {"update of no row", writer, "UPDATE t SET v = 'c' WHERE id = 99", false},
      {"delete all", writer, "DELETE FROM t", true},
  };
  for (const Step& step : steps) {
    const uint64_t before = generation();
    step.connection->PrepareStatement(step.sql)->ExecuteUpdatePrepared();
    EXPECT_EQ(generation() != before, step.moves) << step.what;
  }

  // A reader that took the generation between a write and its commit read the old rows: the
  // commit moves the generation past it.
  writer->BeginTransaction();
  writer->PrepareStatement("INSERT INTO t (v) VALUES ('d')")->ExecuteUpdatePrepared();
  const uint64_t during = generation();
  writer->CommitTransaction();
  EXPECT_NE(generation(), during);
  writer->BeginTransaction();
  const uint64_t open = generation();
  writer->RollbackTransaction();
  EXPECT_NE(generation(), open);

  // The file replaced behind the process's back changes the stamp.
  const TDatabaseStamp stamp = DatabaseStamp(file);
  EXPECT_EQ(DatabaseStamp(file), stamp);
  writer.reset();
  reader.reset();
  std::filesystem::remove(file);
  EXPECT_NE(DatabaseStamp(file), stamp);
}

// The stamp from memory is the last one read for the same spelling, with the generation as it
// is now, for a second after it was read; never for a file not looked at.
TEST(DatabaseGenerationTest, KeptStampIsTheLastOneReadWithTheGenerationNow) {
  test::TempDir dir;
  const std::string file = dir.File("k.db");
  auto clock = std::make_shared<ManualClock>(0, 50000);
  SetClock(clock);
  auto connection = OpenSQLiteConnection(file);
  connection->PrepareStatement("CREATE TABLE t (v TEXT)")->ExecuteUpdatePrepared();
  EXPECT_FALSE(KeptDatabaseStamp(dir.File("other.db"), 50000));

  const TDatabaseStamp read = DatabaseStamp(file);  // read at tick 50000
  EXPECT_EQ(KeptDatabaseStamp(file, 50000), read);
  EXPECT_EQ(KeptDatabaseStamp(file, 50000 + kKeptStampMs - 1), read);
  EXPECT_FALSE(KeptDatabaseStamp(file, 50000 + kKeptStampMs)) << "a second old";
  EXPECT_FALSE(KeptDatabaseStamp(file, 49999)) << "read after the time asked about";

  // A change made by this process is seen at once, although the file is not looked at again.
  connection->PrepareStatement("INSERT INTO t VALUES ('a')")->ExecuteUpdatePrepared();
  const auto kept = KeptDatabaseStamp(file, 50010);
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->generation, read.generation);
  EXPECT_EQ(kept->size, read.size);

  clock->Advance(2000);
  const TDatabaseStamp again = DatabaseStamp(file);
  EXPECT_EQ(KeptDatabaseStamp(file, 52000), again);
  SetClock(nullptr);
}

}  // namespace
}  // namespace velloran::slots
