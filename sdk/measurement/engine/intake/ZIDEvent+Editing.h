// Conversion of a measurement event to the event the editing scripts see, and back.
#pragma once

#include <memory>

class ZIDEvent;
class ZMPEvent;

// The public name (when the internal one has one), the timestamp and the parameters as plain
// numbers, text and item dictionaries.
ZMPEvent ZIDEditEvent(const ZIDEvent& event);
// Internal name, origin from "_o" (else "app"), not public, previous timestamp 0; parameters are
// sanitised again. nullptr when the edited event fails the event checks.
std::shared_ptr<ZIDEvent> ZIDEventFromEditEvent(const ZMPEvent& edited);
