// The sqlite3 command-line tool as an independent reader of the files the engine writes.
#pragma once

#include <cstdio>
#include <string>

#include "tests/support/CommandOutput.h"
#include "tests/support/TestWait.h"

// The tool's output (errors included) for one statement on the file, without the final newlines.
inline std::string sqlite3Run(const std::string& path, const std::string& sql) {
  CommandResult sqlite3 = commandResult("sqlite3 '" + path + "' \"" + sql + "\" 2>&1");
  if (!sqlite3.started) return "<popen failed>";
  std::string out = sqlite3.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The sqlite3 tool in a process of its own, holding a transaction on the file until released:
// "BEGIN; SELECT ..." holds a reader's lock, "BEGIN IMMEDIATE; ..." a writer's.
class Sqlite3LockHolder {
 public:
  Sqlite3LockHolder(const std::string& path, const std::string& statements, const std::string& marker)
      : marker_(marker) {
    std::remove(marker_.c_str());
    pipe_ = popen(("sqlite3 '" + path + "' >/dev/null 2>&1").c_str(), "w");
    if (!pipe_) return;
    // The marker is made once the statements before it have run, so the lock is held. The tool
    // waits out the engine's locks as an application would (its own default is to fail at once):
    // without it, a commit that meets a read of the engine's fails, and the tool's .quit rolls back
    // what it wrote.
    std::fprintf(pipe_, ".timeout 600000\n%s\n.system touch '%s'\n", statements.c_str(), marker_.c_str());
    std::fflush(pipe_);
  }
  ~Sqlite3LockHolder() { release(); }
  Sqlite3LockHolder(const Sqlite3LockHolder&) = delete;
  Sqlite3LockHolder& operator=(const Sqlite3LockHolder&) = delete;

  // Until the tool holds its lock (a generous bound for a loaded machine).
  bool waitUntilHeld() const {
    return pipe_ && pollUntil([&] {
             if (FILE* made = std::fopen(marker_.c_str(), "r")) {
               std::fclose(made);
               return true;
             }
             return false;
           });
  }
  // Ends the tool's transaction and waits for the tool to exit.
  void release() {
    if (!pipe_) return;
    std::fputs("COMMIT;\n.quit\n", pipe_);
    pclose(pipe_);
    pipe_ = nullptr;
  }

 private:
  std::string marker_;
  FILE* pipe_ = nullptr;
};
