// Argument and text checks shared by the source files of the SQLite table layer.
#pragma once

#include <cstdint>
#include <string>

class Error;

// The store inherits these privately, so that its member functions call them unqualified: a
// file-scope using-directive would reach the files compiled after its own in a unity batch.
struct ZIDSqliteStoreSupport {
  // A refused argument: sets code 1 with message when fault holds, and answers fault.
  static bool refuse(bool fault, Error* error, const char* message);
  // Refuses a name that is not a plain identifier, so that nothing but our own names reaches SQL text.
  static bool checkIdentifier(const std::string& name, Error* error, const std::string& what);
  static bool containsCaseInsensitive(const std::string& text, const std::string& word);
  static bool startsWithCaseInsensitive(const std::string& text, const std::string& prefix);
  // A number never answered before in the process (from 1): the stores' contents epochs and the
  // lives of their statement caches, so that no store's equals another's.
  static uint64_t nextSerial();
};
