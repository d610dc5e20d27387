/*
 * Finds the corpus folder: CORV_CORPUS_DIR unchecked if set, else the nearest shared/corpus/real
 * at or above CORV_SOURCE_DIR, else an empty string.
 */
#include "tests/support/CorpusFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

std::string corpusFolder() {
  if (const char* set = std::getenv("CORV_CORPUS_DIR")) return set;
  const char* source = std::getenv("CORV_SOURCE_DIR");
  if (!source) return "";
  std::error_code ignored;
  for (std::filesystem::path p = std::filesystem::absolute(source, ignored); !p.empty(); p = p.parent_path()) {
    std::filesystem::path candidate = p / "shared" / "corpus" / "real";
    if (std::filesystem::is_directory(candidate, ignored)) return candidate.string();
    // The root is its own parent, so the climb would never end without this.
    if (p == p.root_path()) break;
  }
  return "";
}
