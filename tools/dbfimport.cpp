// dbfimport [--dry-run] FILE.DBF FILE.csv: the rows of a CSV file added to a
// catalogue as new articles, checked and stored as the window's Add command
// checks and stores one (DigestImport says how). It prints what it will add
// and every row it refuses, with its line and reason, then adds the rest a
// batch at a time and says after each batch which lines are stored, so that
// the output tells exactly what went in, whenever the run ends: a crash or
// a kill leaves whole batches only. Ctrl+C (SIGINT) or SIGTERM stops it
// between two batches.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "catalogue/DigestImport.h"
#include "catalogue/DigestTable.h"

namespace {

volatile std::sig_atomic_t stopAsked = 0;
void askToStop(int) { stopAsked = 1; }

void print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const vtdig::CommandLine command(
      argc, argv, {"[--dry-run] FILE.DBF FILE.csv"},
      "\nAdds the rows of a CSV file (RFC 4180, UTF-8) to the catalogue FILE.DBF\n"
      "as new articles, as the window's \"Import from CSV\" does. The file's first\n"
      "line names its columns, in any order and case: MO, YEAR, PAGE and TITLE\n"
      "are needed, other columns of the table are taken too, KEY and MONTH are\n"
      "derived as the Add command derives them, and other names are ignored.\n"
      "Each row is checked as Add checks it (the month 01 to 12, the year and\n"
      "page digits or blank); a refused row is named with its line and reason.\n"
      "The rows go in a thousand at a time, each batch whole or not at all, and\n"
      "each batch stored is named by its lines. Ctrl+C stops between batches.\n"
      "\n  --dry-run   check and print what would be added; add nothing\n"
      "\nExit status: 0 every row added, 1 a row refused or not added (or the\n"
      "table or the file refused), 2 a usage error.\n");
  if (const auto answered = command.answerHelpOrVersion()) return *answered;
  bool dryRun = false;
  std::vector<std::string> operands;
  for (const std::string& a : command.arguments()) {
    if (a == "--dry-run") {
      dryRun = true;
    } else if (vtdig::CommandLine::isOption(a)) {
      return command.unknownOption(a);
    } else {
      operands.push_back(a);
    }
  }
  if (operands.size() != 2) return command.usageError("a table and a CSV file, please.");
  const std::string& tablePath = operands[0];
  const std::string& csvPath = operands[1];

  struct sigaction stop {};
  stop.sa_handler = askToStop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);

  vtdig::DigestTable table;
  const auto slash = tablePath.find_last_of('/');
  if (slash != std::string::npos) {
    table.setDatabaseName(slash == 0 ? "/" : tablePath.substr(0, slash));
    table.setTableName(tablePath.substr(slash + 1));
  } else {
    table.setTableName(tablePath);
  }
  std::unique_ptr<vtdig::DigestImport> importing;
  // What went in, in words: whenever the run ends, the last line says it.
  const auto addedLines = [&importing] {
    const long added = importing ? importing->rowsAdded() : 0;
    return std::to_string(added) + " of " + std::to_string(importing ? importing->rowsToAdd() : 0) +
           " articles: lines " + (added ? vtdig::DigestImport::describe(importing->storedLines()) : "none") + ".";
  };
  try {
    table.open();
    importing = std::make_unique<vtdig::DigestImport>(table, csvPath);
    vtdig::DigestImport& import = *importing;
    while (!import.check(10000)) {
    }
    const long refused = static_cast<long>(import.refused().size());
    print(csvPath + ": " + std::to_string(import.rowsToAdd()) + " rows to add, " + std::to_string(refused) +
          " refused.");
    for (const auto& r : import.refused()) print("  line " + std::to_string(r.line) + ": " + r.reason + ".");
    if (!import.ignoredColumns().empty()) {
      std::string names;
      for (const auto& n : import.ignoredColumns()) names += (names.empty() ? "" : ", ") + n;
      print("Not columns of the table, ignored: " + names + ".");
    }
    if (!import.derivedColumns().empty()) {
      std::string names;
      for (const auto& n : import.derivedColumns()) names += (names.empty() ? "" : ", ") + n;
      print("Derived as Add derives them, not taken from the file: " + names + ".");
    }
    if (dryRun) {
      print("Nothing was added (--dry-run).");
      std::fflush(stdout);
      return refused == 0 ? vtdig::CommandLine::kSuccess : vtdig::CommandLine::kProblem;
    }
    std::fflush(stdout);
    bool done = import.rowsToAdd() == 0;
    while (!done && !stopAsked) {
      const long had = import.rowsAdded();
      done = import.addBatch();
      print("Stored " + std::to_string(import.rowsAdded() - had) + " rows; in all, lines " +
            vtdig::DigestImport::describe(import.storedLines()) + ".");
      std::fflush(stdout);
    }
    if (!done) {
      print("Stopped. Added " + addedLines());
      std::fflush(stdout);
      return vtdig::CommandLine::kProblem;
    }
    print("Added " + addedLines());
    std::fflush(stdout);
    return refused == 0 ? vtdig::CommandLine::kSuccess : vtdig::CommandLine::kProblem;
  } catch (const std::exception& e) {
    if (importing && importing->rowsToAdd() > 0 && !dryRun) print("Failed. Added " + addedLines());
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return vtdig::CommandLine::kProblem;
  }
}
