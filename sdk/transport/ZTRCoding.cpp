// Registration of the transport's archived classes with the keyed archiver.

#include "platform/dispatch/DispatchOnce.h"
#include "sdk/transport/ZTRClock.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTRLogSourceMetrics.h"
#include "sdk/transport/ZTRMetricsMetadata.h"
#include "sdk/transport/ZTRProductData.h"

// Registers the transport's five archivable classes with the keyed archiver under their kClassName
// strings, the names by which decoding code such as ZTREvent::initWithCoder asks for a class. The
// static token makes repeated calls harmless, since the block runs a single time.
void ZTRRegisterCodingClasses() {
  static DispatchOnce once;
  dispatchOnce(once, [] {
    KeyedArchiver::registerClass<ZTRClock>(ZTRClock::kClassName);
    KeyedArchiver::registerClass<ZTRProductData>(ZTRProductData::kClassName);
    KeyedArchiver::registerClass<ZTREvent>(ZTREvent::kClassName);
    KeyedArchiver::registerClass<ZTRLogSourceMetrics>(ZTRLogSourceMetrics::kClassName);
    KeyedArchiver::registerClass<ZTRMetricsMetadata>(ZTRMetricsMetadata::kClassName);
  });
}
