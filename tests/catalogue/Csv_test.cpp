// CSV as the export writes it and the import reads it: RFC 4180 and what
// spreadsheets make of it (a byte order mark, CRLF or LF, blank lines),
// each record with the line it starts on, and a file that is not UTF-8
// refused with the line that says so.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueError.h"
#include "catalogue/CsvReader.h"
#include "catalogue/CsvWriter.h"

namespace vtdig {
namespace {

using testing::TempFolderTest;

class Csv : public TempFolderTest {
 protected:
  void write(const std::string& name, const std::string& bytes) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  static std::string readAll(const std::string& name) {
    std::string out;
    const int fd = ::open(name.c_str(), O_RDONLY);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
  }
  // Each record as "line:field|field|...", "!" marking one the file ends inside of.
  std::vector<std::string> records(const std::string& bytes) {
    write("in.csv", bytes);
    CsvReader reader("in.csv");
    std::vector<std::string> out;
    CsvReader::Record r;
    while (reader.next(r)) {
      std::string line = std::to_string(r.line) + ":";
      for (std::size_t i = 0; i < r.fields.size(); ++i) line += (i ? "|" : "") + r.fields[i];
      if (r.unterminated) line += "!";
      out.push_back(line);
    }
    return out;
  }
};

using Records = std::vector<std::string>;

TEST_F(Csv, ReadsEachRecordWithTheLineItStartsOn) {
  struct Case {
    const char* name;
    std::string bytes;
    Records expected;
  };
  const std::vector<Case> cases = {
      {"plain fields, LF", "a,b,c\n1,2,3\n", {"1:a|b|c", "2:1|2|3"}},
      {"CRLF line ends", "a,b\r\n1,2\r\n", {"1:a|b", "2:1|2"}},
      {"lone CR line ends", "a,b\r1,2\r", {"1:a|b", "2:1|2"}},
      {"no line end at the end", "a,b\n1,2", {"1:a|b", "2:1|2"}},
      {"a byte order mark", "\xEF\xBB\xBF" "MO,YEAR\n01,1987\n", {"1:MO|YEAR", "2:01|1987"}},
      {"empty fields", ",x,\n", {"1:|x|"}},
      {"a quoted comma", "\"a, b\",c\n", {"1:a, b|c"}},
      {"doubled quotes", "\"say \"\"hi\"\"\",x\n", {"1:say \"hi\"|x"}},
      {"a quoted line end moves the next record's line on", "\"one\ntwo\",x\nnext,y\n",
       {"1:one\ntwo|x", "3:next|y"}},
      {"a quoted CRLF is kept as it stands", "\"one\r\ntwo\"\r\nnext\r\n", {"1:one\r\ntwo", "3:next"}},
      {"blank lines are no records", "a\n\n\r\nb\n\n", {"1:a", "4:b"}},
      {"a quoted empty field is a record", "\"\"\n", {"1:"}},
      {"a quote inside an unquoted field stands", "ab\"c,d\n", {"1:ab\"c|d"}},
      {"text after a closing quote stands", "\"ab\"c,d\n", {"1:abc|d"}},
      {"the file ends inside a quoted field", "a,\"open\nstill", {"1:a|open\nstill!"}},
      {"UTF-8 text", "Café,Ærø\n", {"1:Café|Ærø"}},
      {"an empty file", "", {}},
      {"a byte order mark alone", "\xEF\xBB\xBF", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(records(c.bytes), c.expected);
  }
}

TEST_F(Csv, AFileThatIsNotUtf8IsRefusedNamingTheLine) {
  const std::vector<std::pair<std::string, long>> cases = {
      {"MO,TITLE\n01,Caf\xE9\n", 2},                  // Latin-1, as an old spreadsheet saves it
      {"a\nb\n\"c\nd\xC3\"\n", 3},                     // a sequence cut short, in a record of two lines
      {"\xC0\xAF\n", 1},                               // an overlong form
      {"x\n\xED\xA0\x80\n", 2},                        // a surrogate
  };
  for (const auto& [bytes, line] : cases) {
    SCOPED_TRACE(line);
    try {
      records(bytes);
      ADD_FAILURE() << "read";
    } catch (const CatalogueError& e) {
      EXPECT_EQ(e.kind(), CatalogueError::Kind::FileRefused);
      EXPECT_EQ(std::string(e.what()), "in.csv is not UTF-8 text (line " + std::to_string(line) + ").");
    }
  }
}

TEST_F(Csv, AFileThatCannotBeReadSaysWhy) {
  try {
    CsvReader reader("missing.csv");
    ADD_FAILURE() << "opened";
  } catch (const CatalogueError& e) {
    EXPECT_EQ(e.kind(), CatalogueError::Kind::FileError);
    EXPECT_EQ(std::string(e.what()), "Cannot read missing.csv: No such file or directory.");
  }
}

TEST_F(Csv, WritesRfc4180QuotingOnlyWhatMustBe) {
  const int fd = ::open("out.csv", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  {
    CsvWriter out(fd, "out.csv");
    out.writeRecord({std::string("MO"), std::string("TITLE"), std::string("NOTE")});
    out.writeRecord({std::string("01"), std::string("A, B"), std::nullopt});
    out.writeRecord({std::string("02"), std::string("say \"hi\""), std::string("two\nlines")});
    out.writeRecord({std::string(" 3"), std::string("Café"), std::string("cr\rhere")});
    out.flush();
  }
  ::close(fd);
  EXPECT_EQ(readAll("out.csv"),
            "MO,TITLE,NOTE\r\n01,\"A, B\",\r\n02,\"say \"\"hi\"\"\",\"two\nlines\"\r\n 3,Café,\"cr\rhere\"\r\n");
}

TEST_F(Csv, WhatTheWriterWritesTheReaderReadsBack) {
  std::mt19937 random(20261220);
  const std::string alphabet = "ab ,\"\r\n\xC3\xA9x";  // é as two bytes, kept together below
  std::vector<std::vector<std::string>> written;
  const int fd = ::open("round.csv", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  {
    CsvWriter out(fd, "round.csv");
    for (int r = 0; r < 300; ++r) {
      std::vector<std::string> row;
      std::vector<std::optional<std::string>> fields;
      for (int f = 0; f < 4; ++f) {
        std::string field;
        const int length = static_cast<int>(random() % 8);
        for (int i = 0; i < length; ++i) {
          const std::size_t k = random() % (alphabet.size() - 1);
          field += k == 7 || k == 8 ? std::string("\xC3\xA9") : std::string(1, alphabet[k]);
        }
        row.push_back(field);
        fields.emplace_back(field);
      }
      written.push_back(row);
      out.writeRecord(fields);
    }
    out.flush();
  }
  ::close(fd);
  CsvReader reader("round.csv");
  CsvReader::Record r;
  std::vector<std::vector<std::string>> read;
  while (reader.next(r)) read.push_back(r.fields);
  EXPECT_EQ(read, written);
}

}  // namespace
}  // namespace vtdig
