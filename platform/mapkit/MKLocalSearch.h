// Local search by natural-language query, answered from the offline gazetteer, or with the
// platform's "placemark not found" error (MKErrorDomain 4). Completions run on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/location/CLPlacemark.h"
#include "platform/mapkit/MKGeometry.h"

// Carries a text query to the gazetteer and brings the matches back. A request holds the query,
// MKLocalSearch runs it, and the completion gets either a response whose map items each wrap a
// placemark, or a null response with an error.
inline constexpr const char* MKErrorDomain = "MKErrorDomain";
inline constexpr int64_t MKErrorPlacemarkNotFound = 4;

class MKPlacemark : public CLPlacemark {
 public:
  using CLPlacemark::CLPlacemark;
  // Needs no null check, since the CLPlacemark constructor makes the location and nothing replaces
  // it.
  CLLocationCoordinate2D coordinate() const { return location()->coordinate(); }
};

class MKMapItem {
 public:
  explicit MKMapItem(std::shared_ptr<MKPlacemark> placemark) : placemark_(std::move(placemark)) {}
  const std::shared_ptr<MKPlacemark>& placemark() const { return placemark_; }
  // An item built with a null placemark answers an empty name.
  std::string name() const { return placemark_ ? placemark_->name() : ""; }

 private:
  std::shared_ptr<MKPlacemark> placemark_;
};

class MKLocalSearchRequest {
 public:
  const std::string& naturalLanguageQuery() const { return query_; }
  void setNaturalLanguageQuery(std::string q) { query_ = std::move(q); }
  MKCoordinateRegion region() const { return region_; }
  void setRegion(MKCoordinateRegion r) { region_ = r; }

 private:
  std::string query_;
  MKCoordinateRegion region_;
};

class MKLocalSearchResponse {
 public:
  // A search builds a response only when it has at least one match; finding nothing is reported as
  // an error, not as an empty list.
  explicit MKLocalSearchResponse(std::vector<std::shared_ptr<MKMapItem>> items) : items_(std::move(items)) {}
  const std::vector<std::shared_ptr<MKMapItem>>& mapItems() const { return items_; }

 private:
  std::vector<std::shared_ptr<MKMapItem>> items_;
};

class MKLocalSearch {
 public:
  using CompletionHandler =
      std::function<void(const std::shared_ptr<MKLocalSearchResponse>& response, const Error* error)>;

  explicit MKLocalSearch(std::shared_ptr<MKLocalSearchRequest> request) : request_(std::move(request)) {}
  // The answer arrives even when the search object is gone by then.
  void startWithCompletionHandler(CompletionHandler completion);

 private:
  // Shared with the caller and read when the search starts, so a query changed before then counts.
  // A null request is searched as an empty query.
  std::shared_ptr<MKLocalSearchRequest> request_;
};
