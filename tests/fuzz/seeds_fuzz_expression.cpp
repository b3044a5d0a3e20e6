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
  };
  const std::string record = std::string(" smith     ") + "    3.14159" + "19990503" + "T" + "The Digest";
  int i = 0;
  for (const char* e : expressions) {
    std::ofstream out(std::string(argv[1]) + "/seed-" + std::to_string(i++), std::ios::binary);
    out << e << '\0' << record;
  }
  return 0;
}
