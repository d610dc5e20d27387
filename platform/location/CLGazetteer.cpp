// The built-in places and the registered ones.
#include "platform/location/CLGazetteer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

namespace {
// Registered places, newest first; registerPlace, reset and all each take the mutex before
// touching the list.
struct Store {
  std::mutex mutex;
  std::vector<CLGazetteerPlace> registered;
};
Store& store() {
  // Built on first use, so a place can be registered even during another file's static
  // initialisation.
  static Store s;
  return s;
}

const std::vector<CLGazetteerPlace>& builtIn() {
  static const std::vector<CLGazetteerPlace> places{
      {"Eiffel Tower", {48.85837, 2.294481}},           {"Colosseum", {41.890251, 12.492373}},
      {"Brandenburg Gate", {52.516275, 13.377704}},     {"Big Ben", {51.500729, -0.124625}},
      {"Statue of Liberty", {40.689247, -74.044502}},   {"Golden Gate Bridge", {37.819929, -122.478255}},
      {"Sydney Opera House", {-33.856784, 151.215297}}, {"Tokyo Tower", {35.658581, 139.745438}},
  };
  return places;
}

std::string lower(const std::string& s) {
  std::string out = s;
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Copies the list under the lock, so callers walk their own snapshot while others register;
// registered places come before the built-in ones.
std::vector<CLGazetteerPlace> all() {
  std::vector<CLGazetteerPlace> places;
  {
    std::lock_guard<std::mutex> lock(store().mutex);
    places = store().registered;
  }
  places.insert(places.end(), builtIn().begin(), builtIn().end());
  return places;
}
}  // namespace

void CLGazetteer::registerPlace(const std::string& name, CLLocationCoordinate2D coordinate) {
  std::lock_guard<std::mutex> lock(store().mutex);
  store().registered.insert(store().registered.begin(), {name, coordinate});
}

void CLGazetteer::reset() {
  std::lock_guard<std::mutex> lock(store().mutex);
  store().registered.clear();
}

std::vector<CLGazetteerPlace> CLGazetteer::search(const std::string& query) {
  std::string q = lower(trimmed(query));
  std::vector<CLGazetteerPlace> found;
  // An empty string is found in every name, so a blank query would otherwise return every place.
  if (q.empty()) return found;
  for (auto& p : all()) {
    if (lower(p.name).find(q) != std::string::npos) found.push_back(p);
  }
  return found;
}

std::optional<CLGazetteerPlace> CLGazetteer::nearest(CLLocationCoordinate2D coordinate, double maxMeters) {
  if (!CLLocationCoordinate2DIsValid(coordinate)) return std::nullopt;
  std::optional<CLGazetteerPlace> best;
  double bestDistance = maxMeters;
  for (auto& p : all()) {
    double d = distanceBetween(coordinate, p.coordinate);
    // The limit is inclusive, and on a tie the later place wins: a built-in place beats a
    // registered one at the same point.
    if (d <= bestDistance) {
      bestDistance = d;
      best = p;
    }
  }
  return best;
}

// Haversine great-circle distance in metres on a sphere: points one degree of latitude apart give
// 6371000 * 0.0174533, about 111195.
double CLGazetteer::distanceBetween(CLLocationCoordinate2D a, CLLocationCoordinate2D b) {
  constexpr double kEarthRadius = 6371000.0;
  constexpr double kRad = M_PI / 180.0;
  double dLat = (b.latitude - a.latitude) * kRad, dLon = (b.longitude - a.longitude) * kRad;
  double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
             std::cos(a.latitude * kRad) * std::cos(b.latitude * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
  // Rounding can push the root just above 1 for opposite points, where asin would return NaN.
  return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}
