// Runs a plain-text session of user steps through the driver, one step per line:
//
//   # open the first photo of Recents and check its title
//   tap Recents
//   tap IMG_0001.JPG
//   expect IMG_0001.JPG
//   type Paris into Search
//   choose remove GPS metadata
//   wait
//   dump
//
// Steps (LABEL is a text or accessibility label shown on screen; TEXT is typed as it stands;
// either may be written in double quotes, with \" and \\ inside). A step that looks for LABEL
// scrolls the lists, grids and pages on screen to it first, as the user would:
//   tap LABEL                 a button, bar button, row, item, segment or any view showing LABEL
//   tap LABEL if shown        the same when something shows LABEL; nothing otherwise
//   long press LABEL          the same, held 0.6 s (a row no gesture takes is selected at the end)
//   type TEXT [into LABEL]    types into the field being edited, or into the field LABEL
//   clear [LABEL]             empties the field being edited, or the field LABEL
//   return                    the return key of the field being edited
//   choose LABEL              an action of the front-most alert or action sheet, else a menu row
//   answer LABEL              an action of the front-most alert or action sheet
//   switch LABEL on|off       the switch labelled LABEL (or in the row showing LABEL)
//   pick date YYYY-MM-DD [HH:MM[:SS]]   the date picker on screen, in the local time zone
//   spin TITLE[, TITLE...]    the wheel on screen: each part from the left to its row TITLE
//                             (an empty TITLE leaves that part)
//   delete LABEL              swipes the row showing LABEL and deletes it
//   scroll to LABEL           scrolls until LABEL shows
//   scroll up|down|top|bottom the front-most list or grid by a screen, or to its end
//   swipe left|right          turns the page forward (left) or back (right)
//   zoom                      double-taps the picture on screen (the item viewer's): zooms it
//                             in, or back out; fails on a viewer that does not zoom (a video)
//   back                      the back button of the screen on top; on an alert, its cancel action
//   wait                      until nothing moves and no work is in progress
//   dump                      prints the screen
//   expect TEXT               the screen shows TEXT somewhere;  expect no TEXT: it does not
// The screen is what the user sees: nothing hidden, covered or scrolled out of sight.
// A step that finds nothing stops the run: the report names the line, the step, what was looked
// for, and carries the screen at that moment.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

class UIKitDriver;

class UIKitScript {
 public:
  struct Step {
    int line = 0;
    std::string source;  // the line as written, trimmed
    std::string verb;    // "tap", "long press", "type", ...
    std::vector<std::string> args;
  };

  // Reads a whole script. A byte-order mark at its start is skipped, and so are blank lines and
  // lines starting with '#'. On bytes that are not UTF-8 text, an unknown step or a malformed line
  // returns false with "line N: ..." in error (which never repeats bytes that are not text);
  // nothing runs then.
  static bool parse(const std::string& text, std::vector<Step>* steps, std::string* error);
  // Every step's name, in the order a help text lists them ("tap", "long press", ... "expect").
  static std::vector<std::string> stepNames();

  UIKitScript(UIKitDriver& driver, std::ostream& out) : driver_(driver), out_(out) {}

  // Prints each step and the screen after it.
  void setTrace(bool trace) { trace_ = trace; }
  // What "wait" waits for besides a still screen (a save job in progress, for instance).
  void setBusyCheck(std::function<bool()> busy) { busy_ = std::move(busy); }
  // How long the screen must stay the same for a wait to end under a virtual clock, and the bound
  // (real seconds) of a wait, "wait" or the one before each step.
  void setWaitTimes(double quietSeconds, double maxSeconds, double stepQuietSeconds = 0.15) {
    quiet_ = quietSeconds;
    maxWait_ = maxSeconds;
    stepQuiet_ = stepQuietSeconds;
  }

  // Runs the steps in order; stops at the first that fails. Returns whether all ran.
  bool run(const std::vector<Step>& steps);
  // After a failed run: "line N: <step>: <what went wrong>", then the screen.
  const std::string& failure() const { return failure_; }
  int failedLine() const { return failedLine_; }

 private:
  // Returns "" on success, else what went wrong.
  std::string runStep(const Step& step);
  std::string waitBound() const;
  UIKitDriver& driver_;
  std::ostream& out_;
  bool trace_ = false;
  std::function<bool()> busy_;
  double quiet_ = 0.75, maxWait_ = 120;
  // The short settling after every step that acts.
  double stepQuiet_ = 0.15;
  std::string failure_;
  int failedLine_ = 0;
};
