// The application's home folder and its standard sub-folders (Documents, Library/Caches,
// Library/Application Support, Library/Preferences, tmp), and the platform's search-path functions.
#pragma once

#include <string>
#include <vector>

class Error;

// Values as the platform numbers them.
enum class SearchPathDirectory {
  LibraryDirectory = 5,
  DocumentDirectory = 9,
  CachesDirectory = 13,
  ApplicationSupportDirectory = 14,
};
enum SearchPathDomainMask : unsigned {
  UserDomainMask = 1,
  LocalDomainMask = 2,
  NetworkDomainMask = 4,
  SystemDomainMask = 8,
  AllDomainsMask = 0x0ffff,
};

class Sandbox {
 public:
  // The home folder: the one set with setHome, else $CORV_HOME, else $HOME/.corvantis.
  // The folder and its sub-folders are created (mode 0700) on first use after each change.
  static std::string home();
  // Chooses the home folder; an empty path returns to the environment's choice.
  static void setHome(const std::string& path);
  // The path given to setHome, empty when the environment chooses.
  static std::string configuredHome();

  static std::string documentsPath();
  static std::string libraryPath();
  static std::string cachesPath();
  static std::string applicationSupportPath();
  static std::string preferencesPath();
  static std::string temporaryPath();  // without a trailing separator

  // Creates whatever folder of the sandbox is missing; false with error when one cannot be made.
  static bool createFolders(Error* error = nullptr);
  // The same, except that a home whose folders this process has made (or found) already is taken
  // as it is, with no call to the file system.
  static bool ensureFolders(Error* error = nullptr);
};

// The platform's NSHomeDirectory and NSTemporaryDirectory (the latter ends with "/").
std::string HomeDirectory();
std::string TemporaryDirectory();
// The sandbox folder of the kind for the user domain (one entry), empty for other domains.
// Paths are absolute, so tilde expansion has nothing to do.
std::vector<std::string> SearchPathForDirectoriesInDomains(SearchPathDirectory directory, unsigned domainMask,
                                                           bool expandTilde = true);
