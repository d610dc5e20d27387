// Where the measurement service answers: scheme and host names of its exchanges. They are
// settings: the built-in defaults below, each replaced by the same key of the main bundle's
// Info.plist dictionary kZIDMeasurementEndpointsInfoKey where the app has one (a deployment's own
// servers); setCurrent replaces them as a whole at run time (tests point them at a loopback server).
#pragma once

#include <string>

struct ZIDMeasurementEndpoints {
  std::string scheme = "https";
  // Configuration download ("/config/app/<app ID>?...") and conversion values ("/skan").
  std::string configHost = "app-measurement.zoderi.invalid";
  // Batch upload ("/a"): the standard family, and the second one used when the tracking-consent
  // status is 3. An upload subdomain from the configuration goes in front: "<subdomain>.<host>".
  std::string uploadHost = "app-measurement.zoderi.invalid";
  std::string uploadHostSecondFamily = "app-measurement-limited.zoderi.invalid";
  // Experiments ("/sdk-exp").
  std::string experimentsHost = "app-measurement.zoderi.invalid";
  // Deferred deep links ("/zadview/conversion/app/deeplink").
  std::string adServicesHost = "app-measurement.zoderi.invalid";

  static ZIDMeasurementEndpoints current();
  static void setCurrent(const ZIDMeasurementEndpoints& endpoints);
  // Back to the defaults (the built-in ones with the Info.plist's on top).
  static void resetToDefaults();
  // The built-in defaults with the Info.plist's on top.
  static ZIDMeasurementEndpoints configuredDefaults();
};

inline constexpr const char* kZIDMeasurementEndpointsInfoKey = "ZodevozoMeasurementEndpoints";

inline constexpr const char* kZIDConfigPathFormat = "/config/app/%@?";
inline constexpr const char* kZIDUploadPath = "/a";
inline constexpr const char* kZIDConversionValuesPath = "/skan";
inline constexpr const char* kZIDExperimentsPath = "/sdk-exp";
