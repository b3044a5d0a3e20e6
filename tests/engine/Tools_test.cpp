// The command-line tools as a user meets them: every one answers --help and
// --version and refuses a wrong command line with status 2; the rebuild tool
// mends a damaged index, says what it built and checked, points to --tag
// when the index is gone, and refuses a table another program has open.
// Runs when the tools are built beside these tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "DbfFixture.h"
#include "TableWriteFixture.h"
#include "ToolRun.h"
#include "engine/Reindexer.h"
#include "engine/Table.h"

namespace {

using dbftest::runTool;
using dbftest::TempFolder;
using dbftest::toolPath;
using dbftest::ToolRun;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(Tools, EveryToolAnswersHelpAndVersionAndRefusesAWrongCommandLineWithStatusTwo) {
  struct Case {
    const char* tool;
    const char* usage;       // the first line of --help
    const char* wrongLine;   // arguments that make a usage error
  };
  const Case cases[] = {
      {"mkcatalogue", "Usage: mkcatalogue [--level 4|7] DIR N\n", "onlyafolder"},
      {"dbfdump", "Usage: dbfdump FILE.DBF TAG\n", "a b c"},
      {"reindex", "Usage: reindex [--tag NAME=EXPR [--for CONDITION] [--unique] [--descending]]... TABLE.DBF\n",
       "--tag NOEQUALS T.DBF"},
      {"dbfimport", "Usage: dbfimport [--dry-run] FILE.DBF FILE.csv\n", "onlyatable.DBF"},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    if (toolPath(c.tool).empty()) GTEST_SKIP() << c.tool << " is not built";
    const ToolRun help = runTool(c.tool, "--help", dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(startsWith(help.out, c.usage)) << help.out;
    EXPECT_TRUE(help.errors.empty()) << help.errors;
    EXPECT_NE(help.out.find("Exit status"), std::string::npos) << help.out;

    const ToolRun version = runTool(c.tool, "--version", dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string(c.tool) + " (vtdig) " + VTDIG_VERSION + "\n");

    const ToolRun wrong = runTool(c.tool, c.wrongLine, dir);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_TRUE(startsWith(wrong.errors, std::string(c.tool) + ": ")) << wrong.errors;
    EXPECT_NE(wrong.errors.find(c.usage), std::string::npos) << wrong.errors;
    EXPECT_EQ(wrong.out, wrong.errors);  // nothing on stdout
  }
}

// An option a tool does not know is named, in one line on stderr, with
// status 2: never taken for a table's name, a folder or a count.
TEST(Tools, EveryToolNamesAnOptionItDoesNotKnowInOneLineWithStatusTwo) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* option;
  };
  const Case cases[] = {
      {"dbfdump", "--bogus T.DBF", "--bogus"},
      {"dbfdump", "T.DBF --tag", "--tag"},
      {"dbfdump", "--verify -x T.DBF", "-x"},
      {"mkcatalogue", "--bogus DIR 5", "--bogus"},
      {"mkcatalogue", "--level 7 DIR 5 --verbose", "--verbose"},
      {"reindex", "--bogus T.DBF", "--bogus"},
      {"reindex", "--tag KEY=KEY --uniq T.DBF", "--uniq"},
      {"dbfdump", "--csv --bogus T.DBF KEY", "--bogus"},
      {"dbfimport", "--bogus T.DBF in.csv", "--bogus"},
      {"dbfimport", "T.DBF in.csv --dryrun", "--dryrun"},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    if (toolPath(c.tool).empty()) GTEST_SKIP() << c.tool << " is not built";
    const ToolRun run = runTool(c.tool, c.arguments, dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errors, std::string(c.tool) + ": unknown option '" + c.option + "'; see '" + c.tool + " --help'.\n");
    EXPECT_EQ(run.out, run.errors);  // nothing on stdout
  }
}

// What a user gets wrong with mkcatalogue, each said in its own words.
TEST(Tools, MkcatalogueSaysWhatIsWrongWithItsLevelItsFolderOrItsCount) {
  if (toolPath("mkcatalogue").empty()) GTEST_SKIP() << "mkcatalogue is not built";
  TempFolder dir;
  const std::string folder = dir.file("cat");
  std::filesystem::create_directories(folder);
  const std::string file = dir.file("afile");
  dbftest::writeFile(file, {'x'});
  struct Case {
    std::string arguments;
    int status;
    std::string firstLine;
  };
  const Case cases[] = {
      {"--level 5 '" + folder + "' 5", 2, "mkcatalogue: --level is 4 or 7, not '5'."},
      {"--level", 2, "mkcatalogue: --level needs 4 or 7."},
      {"'" + folder + "' five", 2, "mkcatalogue: N must be a record count, not 'five'."},
      {"'" + folder + "'", 2, "mkcatalogue: a folder and a count, please."},
      {"--empty '" + folder + "' 5", 2, "mkcatalogue: --empty takes a folder and no count, please."},
      {"'" + file + "' 5", 1, "mkcatalogue: '" + file + "' is not a folder."},
      {"--empty '" + file + "'", 1, "mkcatalogue: '" + file + "' is not a folder."},
      {"'" + dir.file("missing") + "' 5", 1, "The folder for the table does not exist."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = runTool("mkcatalogue", c.arguments, dir);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), c.firstLine) << run.errors;
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/TBLVTDIG.DBF"));
}

// --empty starts a catalogue of one's own: the table and its index with no
// article, which the dump reads and checks clean; never over a catalogue
// that is there already, under any spelling of its name.
TEST(Tools, MkcatalogueEmptyWritesACatalogueWithNoArticleAndNeverOverAnother) {
  if (toolPath("mkcatalogue").empty() || toolPath("dbfdump").empty()) GTEST_SKIP() << "the tools are not built";
  TempFolder dir;
  const std::string empty = dir.file("empty");
  const std::string sample = dir.file("sample");
  std::filesystem::create_directories(empty);
  std::filesystem::create_directories(sample);
  const ToolRun made = runTool("mkcatalogue", "--empty '" + empty + "'", dir);
  EXPECT_EQ(made.status, 0) << made.out;
  EXPECT_EQ(made.out, "");
  const ToolRun dump = runTool("dbfdump", "'" + empty + "/TBLVTDIG.DBF' KEY", dir);
  EXPECT_EQ(dump.status, 0) << dump.out;
  EXPECT_EQ(dump.out, "#recno\tdel\tMO\tYEAR\tTITLE\tPAGE\tKEY\tREVKEY\tMONTH\tSHORTTITLE\n");
  EXPECT_EQ(runTool("dbfdump", "--verify '" + empty + "/TBLVTDIG.DBF'", dir).status, 0);
  EXPECT_EQ(runTool("mkcatalogue", "--empty '" + empty + "'", dir).status, 1) << "made again over the first";

  ASSERT_EQ(runTool("mkcatalogue", "'" + sample + "' 3", dir).status, 0);
  std::filesystem::rename(sample + "/TBLVTDIG.DBF", sample + "/tblvtdig.dbf");
  const auto before = dbftest::readFile(sample + "/tblvtdig.dbf");
  const ToolRun refused = runTool("mkcatalogue", "--empty '" + sample + "'", dir);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.errors,
            "mkcatalogue: " + sample + "/tblvtdig.dbf is there already; an empty catalogue is not written over it.\n");
  EXPECT_EQ(dbftest::readFile(sample + "/tblvtdig.dbf"), before);
  EXPECT_FALSE(std::filesystem::exists(sample + "/TBLVTDIG.DBF"));
}

TEST(Tools, ReindexMendsALostTreeSaysWhatItBuiltAndChecksTheTable) {
  if (toolPath("reindex").empty()) GTEST_SKIP() << "reindex is not built";
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  const auto mdx = dir.file("T.MDX");
  writetest::build(path, {{"KEY", "KEY", "", false, false}, {"LIVE", "KEY", ".NOT. DELETED()", true, false}}, 20);
  {
    auto table = dbf::Table::open(path);
    table->markDeleted(5);
  }
  auto bytes = dbftest::readFile(mdx);
  const std::uint32_t headerPage = writetest::le32(bytes, 544);
  const std::uint32_t root = writetest::le32(bytes, std::size_t{headerPage} * 512);
  std::fill_n(bytes.begin() + std::size_t{root} * 512, 1024, 0);
  dbftest::writeFile(mdx, bytes);

  const ToolRun damaged = runTool("dbfdump", "--verify '" + path + "'", dir);
  EXPECT_EQ(damaged.status, 1) << damaged.out;

  const ToolRun run = runTool("reindex", "'" + path + "'", dir);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.errors.empty()) << run.errors;  // no progress line off a terminal
  for (const std::string& line :
       {path + ": 20 records.\n", std::string("Tags as the old index defines them:\n"),
        std::string("  KEY        key KEY: 20 entries\n"),
        std::string("  LIVE       key KEY, for .NOT. DELETED(), unique: 19 entries\n"),
        "Old index kept as " + mdx + ".bak\n", "New index in place: " + mdx + " (",
        "Check: " + path + " and its index: no problems found.\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
  }
  EXPECT_EQ(runTool("dbfdump", "--verify '" + path + "'", dir).status, 0);
}

TEST(Tools, ReindexWithoutAnIndexAsksForTheTagsAndBuildsFromThem) {
  if (toolPath("reindex").empty()) GTEST_SKIP() << "reindex is not built";
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  const auto mdx = dir.file("T.MDX");
  writetest::build(path, {{"KEY", "KEY", "", false, false}}, 8);
  std::filesystem::remove(mdx);

  const ToolRun refused = runTool("reindex", "'" + path + "'", dir);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.errors,
            "No tag definitions to rebuild the index from: the index is missing or cannot be read, and no tags were "
            "given.\nProduction index does not exist.\nFile: " + mdx +
                "\nGive the index's tags with --tag NAME=EXPR; the catalogue's is --tag KEY=KEY.\n");

  // What a user gets wrong on the way: the index named for the table, a FOR
  // condition that does not parse. Neither writes anything.
  const ToolRun indexGiven = runTool("reindex", "--tag KEY=KEY '" + mdx + "'", dir);
  EXPECT_EQ(indexGiven.status, 2);
  EXPECT_TRUE(startsWith(indexGiven.errors, "reindex: give the table (.DBF), not its index: '" + mdx + "'.\n"))
      << indexGiven.errors;
  const ToolRun badFor = runTool("reindex", "--tag KEY=KEY --for 'KEY = \"19' '" + path + "'", dir);
  EXPECT_EQ(badFor.status, 1);
  EXPECT_TRUE(startsWith(badFor.errors, "Cannot parse FOR condition.\nExpression: KEY = \"19\n")) << badFor.errors;
  EXPECT_FALSE(std::filesystem::exists(mdx));

  const ToolRun run = runTool("reindex", "--tag KEY=KEY '" + path + "'", dir);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("The old index could not be used: Production index does not exist.\nTags as given:\n"
                         "  KEY        key KEY: 8 entries\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("kept as"), std::string::npos) << run.out;
  const ToolRun dump = runTool("dbfdump", "'" + path + "' KEY", dir);
  EXPECT_EQ(dump.status, 0);
}

TEST(Tools, ReindexRefusesATableAnotherProgramHasOpen) {
  if (toolPath("reindex").empty()) GTEST_SKIP() << "reindex is not built";
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  writetest::build(path, {{"KEY", "KEY", "", false, false}}, 8);
  const auto before = dbftest::readFile(dir.file("T.MDX"));
  auto table = dbf::Table::open(path);  // held open, shared, for the whole run
  const ToolRun run = runTool("reindex", "'" + path + "'", dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "Table is in use by another user.\nFile: " + path +
                            "\nClose every program that uses the table (an open vtdig window too), then run reindex "
                            "again.\n");
  EXPECT_EQ(dbftest::readFile(dir.file("T.MDX")), before);
}

// A FIFO where a tool expects a file of the table's would take the bytes
// written to it and give nothing back, or stay and make every later open
// fail. Each tool refuses it, with status 1, before it changes anything.
TEST(Tools, EveryToolRefusesAFifoUnderAnyOfTheTablesNamesAndChangesNothing) {
  if (toolPath("reindex").empty() || toolPath("mkcatalogue").empty()) GTEST_SKIP() << "the tools are not built";
  struct Case {
    const char* name;
    const char* fifo;  // the name in the folder that is a FIFO
    const char* tool;
    const char* arguments;  // after the tool; DIR stands for the folder
  };
  const std::vector<Case> cases = {
      {"reindex, the index a FIFO", "TBLVTDIG.MDX", "reindex", "--tag KEY=KEY 'DIR/TBLVTDIG.DBF'"},
      {"reindex, the journal a FIFO", "TBLVTDIG.VTJ", "reindex", "'DIR/TBLVTDIG.DBF'"},
      {"mkcatalogue, the journal a FIFO", "TBLVTDIG.VTJ", "mkcatalogue", "'DIR' 5"},
      {"mkcatalogue, the index a FIFO", "TBLVTDIG.MDX", "mkcatalogue", "'DIR' 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string table = dir.file("TBLVTDIG.DBF");
    writetest::build(table, {{"KEY", "KEY", "", false, false}}, 8);
    const std::string fifo = dir.file(c.fifo);
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const auto tableBefore = dbftest::readFile(table);
    std::string arguments = c.arguments;
    const std::string folder = std::filesystem::path(table).parent_path().string();
    for (std::size_t at; (at = arguments.find("DIR")) != std::string::npos;) arguments.replace(at, 3, folder);

    const ToolRun run = runTool(c.tool, arguments, dir);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(startsWith(run.errors, "Not a regular file.\nFile: " + fifo + "\n")) << run.errors;
    struct stat st {};
    EXPECT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was renamed or replaced";
    EXPECT_EQ(dbftest::readFile(table), tableBefore);
    EXPECT_FALSE(std::filesystem::exists(fifo + ".bak"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("TBLVTDIG.MDX.bak")));
  }
}

// A rebuild killed before its rename leaves TBLVTDIG.MDX.new: the check
// says so (a warning: the table is sound), and the next rebuild replaces it.
TEST(Tools, TheCheckNamesTheIndexAKilledRebuildLeftAndTheNextRebuildTakesItAway) {
  if (toolPath("reindex").empty() || toolPath("dbfdump").empty()) GTEST_SKIP() << "the tools are not built";
  TempFolder dir;
  const std::string table = dir.file("TBLVTDIG.DBF");
  const std::string mdx = dir.file("TBLVTDIG.MDX");
  writetest::build(table, {{"KEY", "KEY", "", false, false}}, 8);
  const pid_t pid = ::fork();
  if (pid == 0) {
    dbf::Reindexer::failAtStepForTesting(dbf::Reindexer::Step::Backup, SIGKILL);
    dbf::Reindexer::rebuild(table);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_TRUE(std::filesystem::exists(mdx + ".new"));

  const ToolRun check = runTool("dbfdump", "--verify '" + table + "'", dir);
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("Warning: " + mdx +
                           ".new is left from a rebuild of the index that did not finish; no program uses it, the "
                           "next rebuild replaces it, and it may be removed.\n"),
            std::string::npos)
      << check.out;

  const ToolRun rebuilt = runTool("reindex", "'" + table + "'", dir);
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.out;
  EXPECT_FALSE(std::filesystem::exists(mdx + ".new"));
  EXPECT_EQ(runTool("dbfdump", "--verify '" + table + "'", dir).out.find("Warning"), std::string::npos);
}

}  // namespace

namespace {

// A catalogue of the eight columns, tag KEY, and these KEYs.
void writeCatalogue(const std::string& path, const std::vector<std::string>& keys) {
  dbf::TableDefinition d;
  d.fields = {{"MO", 'C', 2, 0},  {"YEAR", 'C', 4, 0},   {"TITLE", 'C', 254, 0}, {"PAGE", 'C', 2, 0},
              {"KEY", 'C', 10, 0}, {"REVKEY", 'C', 10, 0}, {"MONTH", 'C', 10, 0}, {"SHORTTITLE", 'C', 50, 0}};
  d.tags = {{"KEY", "KEY", "", false, false}};
  dbf::TableBuilder b(path, d);
  for (const std::string& k : keys) {
    dbf::Record r = b.blankRecord();
    r.setValue(4, k);
    b.add(r);
  }
  b.finish();
}

}  // namespace

TEST(Tools, ImportSaysWhatItWillAddAndEveryRowItRefusesThenWhichLinesWentIn) {
  if (toolPath("dbfimport").empty()) GTEST_SKIP() << "dbfimport is not built";
  TempFolder dir;
  const std::string table = dir.file("TBLVTDIG.DBF");
  writeCatalogue(table, {"19000101"});
  const std::string csv = dir.file("in.csv");
  const std::string text = "MO,YEAR,PAGE,TITLE,Notes\n05,1987,12,\"Alpha, first\",x\n13,1987,12,Bad month,y\n"
                           "06,1988,01,Beta,z\n";
  dbftest::writeFile(csv, std::vector<std::uint8_t>(text.begin(), text.end()));

  const ToolRun dry = runTool("dbfimport", "--dry-run '" + table + "' '" + csv + "'", dir);
  EXPECT_EQ(dry.status, 1) << "a row is refused";
  EXPECT_EQ(dry.out, csv + ": 2 rows to add, 1 refused.\n"
                           "  line 3: Invalid Month must be 01-12.\n"
                           "Not columns of the table, ignored: Notes.\n"
                           "Nothing was added (--dry-run).\n");
  EXPECT_EQ(dbf::Table::open(table)->recordCount(), 1u);

  const ToolRun added = runTool("dbfimport", "'" + table + "' '" + csv + "'", dir);
  EXPECT_EQ(added.status, 1);
  EXPECT_EQ(added.out, csv + ": 2 rows to add, 1 refused.\n"
                             "  line 3: Invalid Month must be 01-12.\n"
                             "Not columns of the table, ignored: Notes.\n"
                             "Stored 2 rows; in all, lines 2, 4.\n"
                             "Added 2 of 2 articles: lines 2, 4.\n");
  auto t = dbf::Table::open(table);
  ASSERT_EQ(t->recordCount(), 3u);
  EXPECT_EQ(t->readRecord(2).value(4), "19870512");
  EXPECT_EQ(t->readRecord(2).value(2), "Alpha, first");
  EXPECT_EQ(t->readRecord(3).value(6), "June");
}

TEST(Tools, ImportRefusesAFileItCannotTakeAndAddsNothing) {
  if (toolPath("dbfimport").empty()) GTEST_SKIP() << "dbfimport is not built";
  TempFolder dir;
  const std::string table = dir.file("TBLVTDIG.DBF");
  writeCatalogue(table, {});
  const std::string csv = dir.file("in.csv");
  const std::string text = "MO,YEAR,TITLE\n05,1987,Alpha\n";
  dbftest::writeFile(csv, std::vector<std::uint8_t>(text.begin(), text.end()));
  const ToolRun run = runTool("dbfimport", "'" + table + "' '" + csv + "'", dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, csv + " has no column PAGE.\n");
  EXPECT_EQ(dbf::Table::open(table)->recordCount(), 0u);
}
