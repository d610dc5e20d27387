// Stored audience filters and results: an event filter, a user-property filter (each with its
// encoded message) and the filter results of one audience.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Data.h"

// Holds rows of the audience tables in memory, with the filter and result messages still encoded.
// Every field is set by the constructor and there are no setters, so a changed filter or result is
// a new object. The two filter classes have the same shape and differ in whether the name is an
// event's or a user property's. Nothing is validated here: empty names and data are accepted, and
// the database refuses them on writing.
class ZIDEventFilter {
 public:
  ZIDEventFilter(int32_t audienceID, int32_t filterID, std::string eventName, Data data, bool sessionScoped,
                 bool dynamic, bool sequence)
      : audienceID_(audienceID), filterID_(filterID), eventName_(std::move(eventName)), data_(std::move(data)),
        sessionScoped_(sessionScoped), dynamic_(dynamic), sequence_(sequence) {}
  // Never returns null, as make_shared yields an object or throws. The name and data are taken by
  // value and moved along, so a caller that moves them in pays for no copy.
  static std::shared_ptr<ZIDEventFilter> initWithAudienceID(int32_t audienceID, int32_t filterID, std::string eventName,
                                                            Data data, bool sessionScoped, bool dynamic,
                                                            bool sequence) {
    return std::make_shared<ZIDEventFilter>(audienceID, filterID, std::move(eventName), std::move(data), sessionScoped,
                                            dynamic, sequence);
  }

  int32_t audienceID() const { return audienceID_; }
  // Names a filter only together with audienceID(): the database deletes by the pair.
  int32_t filterID() const { return filterID_; }
  const std::string& eventName() const { return eventName_; }
  // The encoded ZMPBEventFilter.
  const Data& data() const { return data_; }
  bool isSessionScoped() const { return sessionScoped_; }
  // The dynamic and sequence flags are not written as columns. A loaded filter gets them from its
  // encoded message, so a filter built by hand should pass flags that agree with data(), or they
  // will change after a round trip.
  bool isDynamic() const { return dynamic_; }
  bool isSequence() const { return sequence_; }

 private:
  int32_t audienceID_;
  int32_t filterID_;
  std::string eventName_;
  Data data_;
  bool sessionScoped_;
  bool dynamic_;
  bool sequence_;
};

// Must keep the same fields as ZIDEventFilter, because the database writes both kinds through one
// shared template.
class ZIDPropertyFilter {
 public:
  ZIDPropertyFilter(int32_t audienceID, int32_t filterID, std::string propertyName, Data data, bool sessionScoped,
                    bool dynamic, bool sequence)
      : audienceID_(audienceID), filterID_(filterID), propertyName_(std::move(propertyName)), data_(std::move(data)),
        sessionScoped_(sessionScoped), dynamic_(dynamic), sequence_(sequence) {}
  static std::shared_ptr<ZIDPropertyFilter> initWithAudienceID(int32_t audienceID, int32_t filterID,
                                                               std::string propertyName, Data data, bool sessionScoped,
                                                               bool dynamic, bool sequence) {
    return std::make_shared<ZIDPropertyFilter>(audienceID, filterID, std::move(propertyName), std::move(data),
                                               sessionScoped, dynamic, sequence);
  }

  int32_t audienceID() const { return audienceID_; }
  int32_t filterID() const { return filterID_; }
  const std::string& propertyName() const { return propertyName_; }
  // The encoded ZMPBPropertyFilter.
  const Data& data() const { return data_; }
  bool isSessionScoped() const { return sessionScoped_; }
  bool isDynamic() const { return dynamic_; }
  bool isSequence() const { return sequence_; }

 private:
  int32_t audienceID_;
  int32_t filterID_;
  std::string propertyName_;
  Data data_;
  bool sessionScoped_;
  bool dynamic_;
  bool sequence_;
};

// An audience's current and previous encoded ZMPBResultData; empty data stands for none.
class ZIDFilterResult {
 public:
  // Both blobs may be empty in memory, but storing treats them differently: an empty
  // currentResults is refused, while an empty previousResults is written as a null value.
  ZIDFilterResult(int32_t audienceID, Data currentResults, Data previousResults)
      : audienceID_(audienceID), currentResults_(std::move(currentResults)),
        previousResults_(std::move(previousResults)) {}
  static std::shared_ptr<ZIDFilterResult> initWithAudienceID(int32_t audienceID, Data currentResults,
                                                             Data previousResults) {
    return std::make_shared<ZIDFilterResult>(audienceID, std::move(currentResults), std::move(previousResults));
  }

  // The only key of a result: it is looked up, mapped and deleted by audience alone, with no
  // filter ID.
  int32_t audienceID() const { return audienceID_; }
  const Data& currentResults() const { return currentResults_; }
  const Data& previousResults() const { return previousResults_; }

 private:
  int32_t audienceID_;
  Data currentResults_;
  Data previousResults_;
};
