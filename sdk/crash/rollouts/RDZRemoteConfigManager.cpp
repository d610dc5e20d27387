// Rollout assignments: normalising, encoding and persisting.
#include "sdk/crash/rollouts/RDZRemoteConfigManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Text.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZLogging.h"

namespace {

// Turns the current rollout assignments into JSON and keeps them in a file of the report. An
// update trims the list and stores it under lock_, then encodes it and hands it to the persistence
// delegate; the delegate defined here appends it as one line on the logging queue. The persisted
// document and the bare array share the same object writer and differ in key order and in the
// outer object. The assignments' texts are turned into hex before they reach the string writer.
void appendJSONString(std::string& out, const std::string& text) {
  // Hex text needs no escaping; keys are fixed.
  out += '"';
  out += text;
  out += '"';
}

// One assignment object; sorted keys put them in alphabetical order, else in declaration order.
std::string assignmentJSON(const ZDRRolloutAssignment& assignment, bool sortedKeys) {
  // With all four texts in hex, quotes, backslashes and control bytes in them cannot break the
  // JSON: the text a" becomes 6122. The version stays a bare decimal number.
  std::string rolloutId = RDZStringToHexConverter(assignment.rolloutId);
  std::string variantId = RDZStringToHexConverter(assignment.variantId);
  std::string key = RDZStringToHexConverter(assignment.parameterKey);
  std::string value = RDZStringToHexConverter(assignment.parameterValue);
  std::string version = std::to_string(assignment.templateVersion);
  std::string out = "{";
  auto member = [&](const char* name, const std::string& text, bool quoted) {
    // Before the first member out holds only the opening brace, so its size is 1 and no comma is
    // written.
    if (out.size() > 1) out += ',';
    appendJSONString(out, name);
    out += ':';
    if (quoted) {
      appendJSONString(out, text);
    } else {
      out += text;
    }
  };
  if (sortedKeys) {
    member("parameter_key", key, true);
    member("parameter_value", value, true);
    member("rollout_id", rolloutId, true);
    member("template_version", version, false);
    member("variant_id", variantId, true);
  } else {
    member("rollout_id", rolloutId, true);
    member("variant_id", variantId, true);
    member("template_version", version, false);
    member("parameter_key", key, true);
    member("parameter_value", value, true);
  }
  out += '}';
  return out;
}

std::string assignmentsArrayJSON(const std::vector<std::shared_ptr<ZDRRolloutAssignment>>& assignments,
                                 bool sortedKeys) {
  // An empty list gives [].
  std::string out = "[";
  for (size_t i = 0; i < assignments.size(); ++i) {
    if (i) out += ',';
    out += assignmentJSON(*assignments[i], sortedKeys);
  }
  out += ']';
  return out;
}

}  // namespace

std::string RDZStringToHexConverter(const std::string& text) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  // The unsigned type matters: a signed byte of 0x80 or more would give a negative index. 0xC3
  // gives 12 and 3, so "c3".
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

ZDRRolloutsState::ZDRRolloutsState(const std::vector<std::shared_ptr<ZDRRolloutAssignment>>& assignmentList) {
  for (const auto& assignment : assignmentList) {
    // Pointers are compared, not contents: the same object given twice is kept once, while two
    // objects with equal texts both stay. Null entries are dropped and the order of first
    // appearance is kept.
    if (assignment && std::find(assignments.begin(), assignments.end(), assignment) == assignments.end()) {
      assignments.push_back(assignment);
    }
  }
}

RDZRemoteConfigManager::RDZRemoteConfigManager(std::shared_ptr<DAVUvuvidAdizozInterop> remoteConfig,
                                               std::shared_ptr<RDZPersistenceLog> persistenceDelegate)
    : remoteConfig_(std::move(remoteConfig)), persistenceDelegate_(std::move(persistenceDelegate)) {}

// The inner scope must end before the encoding starts, because encodedPersistedDocument takes the
// same non-recursive mutex through rolloutAssignment(). A null state counts as an empty list,
// which replaces the stored one and is persisted as {"rollouts":[]}.
void RDZRemoteConfigManager::updateRolloutsStateWithRolloutsState(
    const std::shared_ptr<ZDRRolloutsState>& rolloutsState, const std::string& reportID) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::shared_ptr<ZDRRolloutAssignment>> assignments;
    if (rolloutsState) assignments = rolloutsState->assignments;
    if (assignments.size() > kRDZMaxRolloutAssignments) {
      if (persistenceDelegate_) {
        persistenceDelegate_->debugLogWithMessage(
            "Rollouts excess the maximum number of assignments can pass to Rodovadiruz");
      }
      // The first 128 stay in list order; a list of 130 loses its last two.
      assignments.resize(kRDZMaxRolloutAssignments);
    }
    for (const auto& assignment : assignments) {
      // The limit counts UTF-16 units, not bytes, so a character outside the basic plane uses two
      // of the 256.
      std::u16string units = Text::toUTF16(assignment->parameterValue);
      if (units.size() > kRDZMaxRolloutParameterValueLength) {
        printf("Rollouts excess the maximum length of parameter value can pass to Rodovadiruz %s\n",
               assignment->parameterValue.c_str());
        // A surrogate pair cut in half is dropped rather than written as half a character.
        units.resize(kRDZMaxRolloutParameterValueLength);
        // Only a high surrogate can lose its partner to a cut at the end; the value then keeps 255
        // units.
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
        // The assignment object is shared with the caller's state, so the shortened value shows
        // there too.
        assignment->parameterValue = Text::fromUTF16(units);
      }
    }
    rolloutAssignment_ = std::move(assignments);
  }
  std::optional<Data> document = encodedPersistedDocument();
  if (!document || !persistenceDelegate_) return;
  persistenceDelegate_->updateRolloutsStateToPersistenceWithRollouts(*document, reportID);
}

std::vector<std::shared_ptr<ZDRRolloutAssignment>> RDZRemoteConfigManager::rolloutAssignment() {
  // The list is copied under the lock, so callers can encode it without holding the lock; the
  // assignment objects stay shared.
  std::lock_guard<std::mutex> lock(lock_);
  return rolloutAssignment_;
}

std::optional<Data> RDZRemoteConfigManager::encodedPersistedDocument() {
  std::string text = "{\"rollouts\":" + assignmentsArrayJSON(rolloutAssignment(), false) + "}";
  return Data(text.begin(), text.end());
}

std::optional<std::string> RDZRemoteConfigManager::getRolloutAssignmentsEncodedJsonString() {
  // A bare array with alphabetical keys, unlike the persisted document, which uses declaration
  // order inside a "rollouts" object.
  return assignmentsArrayJSON(rolloutAssignment(), true);
}

std::shared_ptr<RDZRolloutsPersistenceManager>
RDZRolloutsPersistenceManager::create(std::shared_ptr<RDZFileManager> fileManager,
                                      std::shared_ptr<DispatchQueue> queue) {
  if (!queue) {
    RDZDebugLog("Failed to intialize RDZRolloutsPersistenceManager, logging queue is nil");
    return nullptr;
  }
  return std::make_shared<RDZRolloutsPersistenceManager>(std::move(fileManager), std::move(queue));
}

void RDZRolloutsPersistenceManager::updateRolloutsStateToPersistenceWithRollouts(const Data& rollouts,
                                                                                 const std::string& reportID) {
  std::string path = fileManager_->activePath() + "/" + reportID + "/rollouts.crashrecord";
  // The file is created only when absent and later opened without truncation, so the lines of
  // earlier updates survive.
  if (!fileManager_->fileExistsAtPath(path) && !fileManager_->createFileAtPath(path, Data())) {
    RDZDebugLog("Could not create rollouts.crashrecord file. Error was code: %d - message: %s", errno, strerror(errno));
    return;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    RDZDebugLog("Could not create rollouts.crashrecord file. Error was code: %d - message: %s", errno, strerror(errno));
    return;
  }
  // The constructor can be called without create() and so with a null queue. No task will take
  // over the descriptor in that case, so it is closed here.
  if (!rolloutsLoggingQueue_) {
    close(fd);
    RDZDebugLog("Rollouts logging queue is dealloccated");
    return;
  }
  // The encoder puts no line breaks inside the document, so the newline makes each update one
  // line. The task captures this copy because the caller's data may be gone by the time it runs.
  Data line = rollouts;
  line.push_back('\n');
  // From here the task owns fd and closes it whether or not the write succeeds.
  rolloutsLoggingQueue_->async([fd, line] {
    bool ok = lseek(fd, 0, SEEK_END) >= 0;
    size_t offset = 0;
    // write may accept fewer bytes than asked: if 60 of 100 are taken, the next round writes the
    // remaining 40 from offset 60.
    while (ok && offset < line.size()) {
      ssize_t n = write(fd, line.data() + offset, line.size() - offset);
      if (n <= 0) ok = false;
      else offset += static_cast<size_t>(n);
    }
    if (!ok) {
      RDZDebugLog("Failed to write new rollouts. Exception name: %s - message: %s", "NSFileHandleOperationException",
                  strerror(errno));
    }
    close(fd);
  });
}

void RDZRolloutsPersistenceManager::debugLogWithMessage(const std::string& message) {
  RDZDebugLog("%s", message.c_str());
}
