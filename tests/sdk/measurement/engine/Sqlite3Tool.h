// The sqlite3 command-line tool as an independent reader of the files the engine writes.
#pragma once

#include <cstdio>
#include <string>

// The tool's output (errors included) for one statement on the file, without the final newlines.
inline std::string sqlite3Run(const std::string& path, const std::string& sql) {
  std::string command = "sqlite3 '" + path + "' \"" + sql + "\" 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "<popen failed>";
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
