// Registration of the transport's archived classes with the keyed archiver.
#include <mutex>

#include "sdk/transport/ZTRClock.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTRLogSourceMetrics.h"
#include "sdk/transport/ZTRMetricsMetadata.h"
#include "sdk/transport/ZTRProductData.h"

void ZTRRegisterCodingClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    KeyedArchiver::registerClass<ZTRClock>(ZTRClock::kClassName);
    KeyedArchiver::registerClass<ZTRProductData>(ZTRProductData::kClassName);
    KeyedArchiver::registerClass<ZTREvent>(ZTREvent::kClassName);
    KeyedArchiver::registerClass<ZTRLogSourceMetrics>(ZTRLogSourceMetrics::kClassName);
    KeyedArchiver::registerClass<ZTRMetricsMetadata>(ZTRMetricsMetadata::kClassName);
  });
}
