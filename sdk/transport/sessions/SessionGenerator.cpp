// Session generation, initiation and the coordinator that logs a session start.
#include "sdk/transport/sessions/SessionGenerator.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <random>

#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/UUID.h"
#include "sdk/core/logging/ZDRLogger.h"
#include "sdk/transport/sessions/SessionStartEvent.h"
#include "sdk/transport/sessions/SessionsSettings.h"

namespace {
uint64_t randomBits() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) | device();
}
}  // namespace

double uniformRandomUnitInterval() {
  constexpr uint64_t kTop = uint64_t{1} << 53;
  // 2^53 + 1 outcomes: draw 54 bits and reject what lies past the range, so no value is favoured.
  uint64_t n;
  do { n = randomBits() & ((kTop << 1) - 1); } while (n > kTop);
  return n == kTop ? 1.0 : std::ldexp(static_cast<double>(n), -53);
}

bool shouldCollectEvents(const SettingsProtocol& settings) {
  return uniformRandomUnitInterval() <= settings.samplingRate();
}

SessionInfo SessionGenerator::generateNewSession() {
  std::string id = UUID().UUIDString();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
  if (firstSessionId_.empty()) firstSessionId_ = id;
  ++sessionIndex_;
  thisSession_ = SessionInfo{id, firstSessionId_, collectEvents_, sessionIndex_};
  return *thisSession_;
}

SessionInitiator::SessionInitiator(std::shared_ptr<SettingsProtocol> settings, std::function<Date()> currentTime)
    : currentTime_(std::move(currentTime)), settings_(std::move(settings)) {}

SessionInitiator::~SessionInitiator() {
  if (listening_) NotificationCenter::defaultCenter()->removeObserver(this);
}

void SessionInitiator::beginListening(std::function<void()> initiateSessionStart) {
  initiateSessionStart_ = std::move(initiateSessionStart);
  initiateSessionStart_();
  auto center = NotificationCenter::defaultCenter();
  center->addObserver(
      this, [this](const Notification&) { appBackgrounded(); }, UIApplicationDidEnterBackgroundNotification, nullptr);
  center->addObserver(
      this, [this](const Notification&) { appForegrounded(); }, UIApplicationDidBecomeActiveNotification, nullptr);
  listening_ = true;
}

void SessionInitiator::appBackgrounded() { backgroundTime_ = currentTime_(); }

void SessionInitiator::appForegrounded() {
  // Negative while no background time was recorded (the distant future), so the first
  // activation after launch starts nothing.
  double elapsed = currentTime_().timeIntervalSinceDate(backgroundTime_);
  if (elapsed > settings_->sessionTimeout()) initiateSessionStart_();
}

void SessionCoordinator::attemptLoggingSessionStart(const std::shared_ptr<SessionStartEvent>& event,
                                                    SessionsResultCallback callback) {
  auto logger = fireLogger_;
  installations_->fetchInstallationData([event, logger, callback](const InstallationDataResult& result) {
    std::optional<Error> installationFailure;
    if (const auto* data = std::get_if<InstallationData>(&result)) {
      // An identity too long for the event goes out empty and is reported like a failed fetch.
      auto refused = event->setInstallationID(data->installationID);
      if (auto tokenRefused = event->setAuthenticationToken(data->authToken)) refused = tokenRefused;
      if (refused) installationFailure = ZodevozoSessionsError(SessionInstallationsError, *refused);
    } else {
      // Without an identity the event still goes out, with empty identity fields; the outcome
      // reports the installations failure.
      installationFailure = ZodevozoSessionsError(SessionInstallationsError, std::get<Error>(result));
      event->setInstallationID("");
      event->setAuthenticationToken("");
    }
    logger->logSessionEvent(event, [callback, installationFailure](const std::optional<Error>& error) {
      if (error) {
        callback(ZodevozoSessionsError(DataTransportError, *error));
        return;
      }
      ZDRSessionsLog(ZDRLoggerLevelDebug, "Successfully logged Session Start event to ZoderiDataTransport");
      callback(installationFailure);
    });
  });
}
