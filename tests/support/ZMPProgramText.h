// A text form of program entities, for programs written by hand (tests, benchmarks, diagnosis):
//   (name operand ...)   a statement with its command name and operands
//   "text"               a string literal; escapes \" \\ \n \t \uXXXX (one UTF-16 unit);
//                        "text"*N repeats the text N times; any other operand*N stands
//                        N times in its statement; "text"**N is a block that makes the
//                        repeated text when it runs (by doubling), as a program would
//   12, -1.5e3, NaN      a number literal;  true, false  a boolean literal
//   $name                reading a variable: (15 "name")
//   [a b]                an array literal: (7 a b)
//   {a b}                a statement list: (46 a b)
//   # ...                a comment to the end of the line
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "sdk/measurement/script/ZMPRuntimeEntity.h"

class ZMPProgramText {
 public:
  // The entities the text holds, in order; nullopt with an error naming the line for text that
  // does not read.
  static std::optional<std::vector<ZMPRuntimeEntity>> entitiesFromText(std::string_view text, Error* error);

  // A named program with the outcome it must have, for tables of programs kept in a file:
  //   (program "name" (expect 18) (setup statement ...) (event statement ...))
  // (expect "editing" 8) names an editing code, (expect 0) a run without error; setup is optional.
  // (setup-expect 18) says that setup statements may end with that error: a program that fills
  // its data over several statements, each run until the budget stops it.
  struct Listing {
    std::string name;
    Error expected;       // no domain: no error
    Error setupExpected;  // what a setup statement may end with (no domain: none may fail)
    // Run before the events, each statement as an event of its own.
    std::vector<ZMPRuntimeEntity> setup;
    // The body of an edit callback whose one parameter is "event".
    std::vector<ZMPRuntimeEntity> event;
  };
  static std::optional<std::vector<Listing>> listingsFromText(std::string_view text, Error* error);
  // The same for the text of a file (a file that cannot be read reads as empty).
  static std::optional<std::vector<Listing>> listingsFromFile(const std::string& path, Error* error);
};
