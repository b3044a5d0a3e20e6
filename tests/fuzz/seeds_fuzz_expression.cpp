// Writes the seed corpus for fuzz_expression into the folder argv[1]: the
// expressions real tags hold, each followed by a NUL and one record.
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const char* expressions[] = {
      "NAME", "UPPER(LTRIM(TRIM(NAME)))", "UPPER(ALLTRIM(NAME))", "STR(NUM,11)", "STR (NUM,11,2)",
      "LEFT(TITLE,25)+STR(NUM,6)", "NAME-TITLE", "VAL(NAME)", "DTOS(D)", ".NOT. DELETED ()", ".FALSE.",
      "SUBSTR(NAME,2,3)+RIGHT(TITLE,2)", "IIF(FLAG,NAME,'x')", "NUM >= 10 .AND. D - 1 < D",
      "STR(CNT,11)+DTOS(STAMP)", "RATE + CNT - SER > 0", "DTOS(STAMP + 1)", "IIF(RATE > 1, STAMP, D)",
  };
  const std::string record = std::string(" smith     ") + "    3.14159" + "19990503" + "T" + "The Digest";
  // The same record with the level-7 fields filled: CNT 3, SER 1, RATE 1.5,
  // STAMP 2000-08-16 17:21:41.
  const char binary[] = "\x80\x00\x00\x03\x80\x00\x00\x01\xBF\xF8\x00\x00\x00\x00\x00\x00"
                        "\x42\xCC\xB2\x0E\x03\x40\xDF\x00";
  const std::string full = record + std::string(254 - 10, ' ') + std::string(binary, sizeof binary - 1);
  int i = 0;
  for (const char* e : expressions) {
    for (const std::string* r : {&record, &full}) {
      std::ofstream out(std::string(argv[1]) + "/seed-" + std::to_string(i++), std::ios::binary);
      out << e << '\0' << *r;
    }
  }
  return 0;
}
