// One report folder: its identifier, its file names and the readers of its metadata record.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class RDZInternalReport {
 public:
  // Null when the folder's metadata has no identity session id.
  static std::shared_ptr<RDZInternalReport> reportWithPath(const std::string& path);
  static std::shared_ptr<RDZInternalReport> initWithPath(const std::string& path);
  static std::shared_ptr<RDZInternalReport>
  initWithPathExecutionIdentifier(const std::optional<std::string>& path, const std::optional<std::string>& identifier);

  const std::string& identifier() const { return identifier_; }
  const std::string& path() const { return path_; }
  std::string directoryName() const;
  std::string pathForContentFile(const std::string& name) const;
  std::string metadataPath() const;
  std::string binaryImagePath() const;

  static std::optional<std::vector<Value>> readRDZFileAtPath(const std::string& path);
  const std::vector<Value>& metadataSections();

  // listing, when given, receives the folder's entries (hidden ones too).
  bool hasAnyEvents(std::vector<std::string>* listing = nullptr) const;
  static const std::vector<std::string>& crashFileNames();
  bool isCrash() const;
  void enumerateSymbolicatableFilesInContent(const std::function<void(const std::string& path)>& block) const;
  // For a report of an earlier run: a crash record that run left unfinished (it was killed while
  // recording), or any record file whose last line a crash cut, is ended as cut and says so; the
  // disk space held for its crash record is let go.
  void settleAfterItsRun() const;

  std::optional<std::string> orgID();
  std::optional<std::string> bundleVersion();
  std::optional<std::string> bundleShortVersionString();
  std::optional<std::string> OSVersion();
  std::optional<std::string> OSBuildVersion();
  std::optional<Date> dateCreated();
  std::optional<Date> crashedOnDate();
  std::optional<Date> timeFromCrashContentFile(const std::string& fileName, const std::string& sectionName) const;

  std::optional<std::string> installID;
  std::optional<Value> customKeys;
  // This run's report, whose folder was empty as the run began: its records start as new files.
  bool startedEmpty = false;

 private:
  RDZInternalReport(std::string path, std::string identifier);
  // The string at sections[index][section][key].
  std::optional<std::string> metadataString(size_t index, const char* section, const char* key);

  std::string identifier_;
  std::string path_;
  std::optional<std::vector<Value>> metadataSections_;
};
