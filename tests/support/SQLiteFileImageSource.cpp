// The source text of database file images.
#include "tests/support/SQLiteFileImageSource.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/FileManager.h"

// Turns a byte image into C++ source that holds its nonzero stretches, each as an offset, a string
// literal and a length; the zeros between runs are left out. The writing function below calls it
// only when the environment variable gives a path.
std::string sqliteFileImageSource(const Data& bytes, const std::string& heading) {
  std::string out = heading +
                    "// clang-format off\nconstexpr size_t kNewFileImageSize = " + std::to_string(bytes.size()) +
                    ";\nconstexpr SQLiteFileImageRun kNewFileImageRuns[] = {\n";
  constexpr size_t kGap = 32;
  size_t at = 0;
  while (at < bytes.size()) {
    while (at < bytes.size() && bytes[at] == 0) ++at;
    if (at == bytes.size()) break;
    size_t end = at, zeros = 0;
    // A run ends after its last nonzero byte once 32 zeros follow in a row. One nonzero byte, 10
    // zeros, another nonzero byte and 40 zeros make a single run of 12 bytes.
    for (size_t i = at; i < bytes.size() && zeros < kGap; ++i) {
      zeros = bytes[i] == 0 ? zeros + 1 : 0;
      if (bytes[i] != 0) end = i + 1;
    }
    out += "    {" + std::to_string(at) + ", {\"";
    size_t line = 0;
    for (size_t i = at; i < end; ++i) {
      unsigned char c = bytes[i];
      char escaped[8];
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') std::snprintf(escaped, sizeof escaped, "%c", c);
      else std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      if (line > 100) {
        out += "\"\n        \"";
        line = 0;
      }
      out += escaped;
      line += std::strlen(escaped);
    }
    out += "\", " + std::to_string(end - at) + "}},\n";
    at = end;
  }
  return out + "};\n// clang-format on\n";
}

bool writeSQLiteFileImageSourceWhenAsked(const Data& bytes, const std::string& heading) {
  const char* source = std::getenv("CORV_WRITE_DATABASE_IMAGE");
  // Nothing asked for counts as success.
  if (!source || !*source) return true;
  std::string text = sqliteFileImageSource(bytes, heading);
  return FileManager::writeData(Data(text.begin(), text.end()), source, true);
}
