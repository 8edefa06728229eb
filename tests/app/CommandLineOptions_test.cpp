#include "app/CommandLineOptions.h"

#include <gtest/gtest.h>

namespace velloran::app {
namespace {

TEST(CommandLineOptionsTest, KnownOptionsAndNotesForTheRest) {
  const struct {
    std::vector<std::string> args;
    bool headless, help, version;
    std::vector<std::string> notes;
  } cases[] = {
      {{"velloran", "-headless", "-rootfolder", "-h"}, true, false, false, {}},  // -h is a folder
      {{"velloran", "-h"}, false, true, false, {}},
      {{"velloran", "--help", "--version"}, false, true, true, {}},
      {{"velloran", "-Headless", "x"},
       false,
       false,
       false,
       {"Unknown option \"-Headless\" ignored", "Unexpected argument \"x\" ignored"}},
      {{"velloran", "-rootfolder"},
       false,
       false,
       false,
       {"Option -rootfolder without a folder ignored"}},
  };
  for (const auto& c : cases) {
    const CommandLineOptions options = ParseCommandLineOptions(c.args);
    EXPECT_EQ(options.headless, c.headless) << c.args.back();
    EXPECT_EQ(options.help, c.help) << c.args.back();
    EXPECT_EQ(options.version, c.version) << c.args.back();
    EXPECT_EQ(options.notes, c.notes) << c.args.back();
  }
}

// -verify and -database take the next argument; a missing one is a note, not a verify run.
TEST(CommandLineOptionsTest, VerifyTakesAFolderAndAnOptionalDatabase) {
  CommandLineOptions options =
      ParseCommandLineOptions({"velloran", "-database", "/db/Velloran_2.db", "-verify", "/rec"});
  EXPECT_TRUE(options.verify);
  EXPECT_EQ(options.verifyFolder, "/rec");
  EXPECT_EQ(options.verifyDatabase, "/db/Velloran_2.db");
  EXPECT_TRUE(options.notes.empty());

  options = ParseCommandLineOptions({"velloran", "-verify"});
  EXPECT_FALSE(options.verify);
  EXPECT_EQ(options.notes, std::vector<std::string>{"Option -verify without a folder ignored"});
}

}  // namespace
}  // namespace velloran::app
