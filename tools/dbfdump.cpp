// dbfdump FILE TAG: the table in a tag's order ('-': physical order), one
// tab-separated line per entry: record number, '*' or '-', every column as
// stored (UTF-8, trailing spaces dropped). Deleted records are shown.
// dbfdump --verify FILE: checks the table and every tag of its index, prints
// one line per problem, then one per warning ("Warning: ..."); exit status 1
// iff there is any problem.
// dbfdump --csv FILE TAG: the live records in the tag's order as CSV (RFC
// 4180, UTF-8): the column names, then every column as the first form
// prints it; deleted records are left out. The window's "Export as CSV"
// writes the same bytes.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "VerifyPrint.h"
#include "catalogue/CsvWriter.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace {

int verify(const char* path) {
  dbf::OpenOptions options;
  options.readOnly = true;
  auto table = dbf::Table::open(path, options);
  const bool ok = vtdig::printVerifyReport(table->verify(), table->path() + ": no problems found.");
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const vtdig::CommandLine command(
      argc, argv, {"FILE.DBF TAG", "--csv FILE.DBF TAG", "--verify FILE.DBF"},
      "\nPrints a dBASE table in the order of its index tag TAG ('-': the physical\n"
      "order), deleted records included: a first line #recno, del and the column\n"
      "names, then per entry the record number, '*' (deleted) or '-', and every\n"
      "column as stored, tab-separated, trailing spaces dropped.\n"
      "--csv prints the records that are not deleted as CSV (RFC 4180, UTF-8, CRLF\n"
      "line ends): a line of the column names, then every column of each record.\n"
      "--verify checks the table and every tag of its index against the records\n"
      "and prints one line per problem.\n"
      "\nExit status: 0 success, 1 a problem found or the table refused, 2 a usage\n"
      "error.\n");
  if (const auto answered = command.answerHelpOrVersion()) return *answered;
  // An option this tool does not know is named, never opened as a table
  // (the engine would say "Table does not exist" of "--bogus").
  bool verifying = false;
  bool csv = false;
  std::vector<std::string> operands;
  for (const std::string& a : command.arguments()) {
    if (a == "--verify") {
      verifying = true;
    } else if (a == "--csv") {
      csv = true;
    } else if (vtdig::CommandLine::isOption(a)) {
      return command.unknownOption(a);
    } else {
      operands.push_back(a);
    }
  }
  if (operands.size() != (verifying ? 1U : 2U) || (verifying && csv))
    return command.usageError("a table and a tag, or --verify and a table, please.");
  if (verifying) {
    try {
      return verify(operands[0].c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  const std::string& file = operands[0];
  const std::string& tagName = operands[1];
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  try {
    dbf::OpenOptions options;
    options.readOnly = true;
    auto table = dbf::Table::open(file, options);
    std::optional<std::size_t> tag;
    if (tagName != "-") {
      tag = table->findTag(tagName);
      if (!tag)
        throw dbf::EngineError(dbf::ErrorCode::InvalidArgument, "Index does not exist.",
                               {"Index: " + tagName, "File: " + table->indexPath()});
    }
    auto cursor = table->cursor(tag);
    if (csv) {
      vtdig::CsvWriter out(1, "standard output");
      std::vector<std::optional<std::string>> fields;
      for (const auto& f : table->fields()) fields.emplace_back(f.name);
      out.writeRecord(fields);
      for (bool ok = cursor.first(); ok; ok = cursor.next()) {
        const dbf::Record r = cursor.record();
        for (std::size_t i = 0; i < r.fieldCount(); ++i) fields[i] = r.value(i);
        out.writeRecord(fields);
      }
      out.flush();
      return 0;
    }
    std::string line = "#recno\tdel";
    for (const auto& f : table->fields()) line += '\t' + f.name;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);

    cursor.setShowDeleted(true);
    for (bool ok = cursor.first(); ok; ok = cursor.next()) {
      const dbf::Record r = cursor.record();
      line = std::to_string(r.recno());
      line += r.isDeleted() ? "\t*" : "\t-";
      for (std::size_t i = 0; i < r.fieldCount(); ++i) {
        line += '\t';
        if (const auto v = r.value(i)) line += *v;
      }
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    if (std::fflush(stdout) != 0) {
      std::fprintf(stderr, "dbfdump: cannot write the output.\n");
      return 1;
    }
  } catch (const dbf::EngineError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbfdump: %s\n", e.what());
    return 1;
  }
  return 0;
}
