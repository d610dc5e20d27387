// The home a run works in: held by this run alone from before it reads anything, and cleared of
// what a run that ended early left behind.
#pragma once

class HomeLock;

class RunHome {
 public:
  // Takes the home's lock. When another run holds the home, waits for it to end and says so on
  // stderr, or without wait fails at once with a message that names it. Then empties the home's
  // temporary folder. False (with the message printed) when the home cannot be held.
  static bool hold(HomeLock& lock, bool wait);
  // Once the library is open: the files a run that ended during a change left in its folders.
  static void removeLibraryLeftovers();
};
