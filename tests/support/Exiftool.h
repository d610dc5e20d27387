// exiftool as the tests ask it: one process per test binary, kept open (`exiftool -stay_open True
// -@ -`) and handed each query's arguments, so that perl and exiftool's modules load once instead of
// at every query (a start costs a sanitized test binary's whole run ten times over what the query
// itself costs). Each query runs as the same words on a command line of its own would: exiftool
// carries nothing from one command to the next but -config and -use, which no test gives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ExiftoolResult {
  bool started = false;  // exiftool could be started and answered
  int status = -1;       // its exit status for the command (0: success, 1: an error, 2: a condition failed)
  std::string output;    // what it printed on its standard output
  std::string errors;    // what it printed on its standard error
};

// The command line after "exiftool", split into words as the shell splits them: blanks separate
// words, single quotes keep everything, double quotes and backslashes as in the shell. Text that the
// shell would expand or redirect (unquoted $ ` * ? [ ] ~ | & ; < > ( ) { }) is refused with an
// exception: the caller's words must be what a shell would have given exiftool.
std::vector<std::string> exiftoolWords(std::string_view commandLine);

// Runs exiftool with these words as its arguments.
ExiftoolResult exiftoolRun(const std::vector<std::string>& arguments);
// The same, the arguments as a command line (exiftoolWords).
ExiftoolResult exiftoolRun(std::string_view commandLine);
// Only its standard output, as `exiftool ... 2>/dev/null` prints it.
inline std::string exiftoolOutput(std::string_view commandLine) { return exiftoolRun(commandLine).output; }
// Whether exiftool is installed and answers.
bool exiftoolInstalled();

// How many exiftool processes this binary started, and how many queries it asked (for the tests of
// this helper).
struct ExiftoolCounts {
  int processes = 0;
  int queries = 0;
};
ExiftoolCounts exiftoolCounts();
