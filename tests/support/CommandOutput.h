// Running a shell command from a test and reading what it prints: the independent tools the tests
// judge with (ffprobe, protoc, sqlite3, gzip; exiftool through tests/support/Exiftool.h) are read
// through it.
#pragma once

#include <string>

struct CommandResult {
  bool started = false;  // the shell could be started
  int status = -1;       // the wait status the shell ended with (0: success)
  std::string output;    // everything it printed on its standard output
};

CommandResult commandResult(const std::string& command);
// Only the standard output; empty when the command could not be started.
inline std::string commandOutput(const std::string& command) { return commandResult(command).output; }

// Whether a program of this name is on PATH and may be run: looked up once per program and name,
// without starting it (a start of ffmpeg only to ask its version costs half a CPU-second).
bool toolInstalled(const std::string& name);
