// One logged measurement event: origin, internal name, timestamps and its sanitised parameters,
// with the conversion, realtime and debug flags kept as the parameters "_c", "_r" and "_dbg".
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"

class ZIDValue;
class ZMPBEvent;

// The memory a logged event's name and parameters take, roughly (nested arrays and dictionaries
// counted element by element): what the queues that hold events waiting count against their limits.
size_t ZIDEstimatedEventSize(const std::string& name, const Value::Dictionary& parameters);

// What the caller's path asks of every parameter of a logged event, found in one pass over them.
struct ZIDParametersScan {
  size_t estimatedSize = 0;           // the parameters' part of ZIDEstimatedEventSize
  bool screenParameters = false;      // ZIDHasScreenParameters
  bool objectsOrCollections = false;  // an object, an array or a dictionary among the values
};
ZIDParametersScan ZIDScanParameters(const Value::Dictionary& parameters);
// ZIDEstimatedEventSize of the name and the scanned parameters.
size_t ZIDEstimatedEventSize(const std::string& name, const ZIDParametersScan& scan);

// A copy of parameters to log, made for the event to take over (initWithOrigin with parameters
// given up): with room for the "_o" the event adds and for `screenEntries` screen parameters it
// will be given, so that the event keeps them as they are without growing them again.
Value::Dictionary ZIDEventParametersToLog(const Value::Dictionary& parameters, size_t screenEntries = 0);

class ZIDEvent {
 public:
  // nullptr when the origin or the name fails its check (the checks log). Parameters may be plain
  // values or wrapped ZIDValues; they are sanitised and "_o" is set to the origin.
  static std::shared_ptr<ZIDEvent> initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
                                                  double timestamp, double previousTimestamp,
                                                  const Value::Dictionary& parameters);
  // The same with parameters the caller gives up: when the sanitiser keeps them as they are (the
  // usual event), they become the event's own without a copy.
  static std::shared_ptr<ZIDEvent> initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
                                                  double timestamp, double previousTimestamp,
                                                  Value::Dictionary&& parameters);
  // The same for a public event whose name the caller has checked with the public rule (the
  // facade's events): the name is not checked again.
  static std::shared_ptr<ZIDEvent> initWithCheckedPublicName(const std::string& origin, const std::string& name,
                                                             double timestamp, Value::Dictionary&& parameters);
  // An origin that may be missing (null) or of another type, as read from outside data.
  static std::shared_ptr<ZIDEvent> initWithOriginValue(const Value& origin, bool isPublic, const std::string& name,
                                                       double timestamp, double previousTimestamp,
                                                       const Value::Dictionary& parameters);

  // New events through the designated initializer (not public: parameters are sanitised again).
  std::shared_ptr<ZIDEvent> copyWithPreviousTimestamp(double previousTimestamp) const;
  std::shared_ptr<ZIDEvent> copyWithParameters(const Value::Dictionary& parameters) const;
  std::shared_ptr<ZIDEvent> copy() const;
  // The same event as it stands, its parameters (sanitised when it was made, and values that never
  // change) shared rather than sanitised again or copied: what listeners are handed of every logged
  // event. Whichever of the two events changes its parameters later takes a copy of its own first.
  std::shared_ptr<ZIDEvent> duplicate() const { return std::make_shared<ZIDEvent>(*this); }
  // The same with the parameters that sharedParameters() gave of this event earlier: the event as
  // it was then, when only its parameters changed since.
  std::shared_ptr<ZIDEvent> duplicateWithParameters(std::shared_ptr<const Value::Dictionary> parameters) const;

  const std::string& origin() const { return origin_; }
  const std::string& name() const { return name_; }
  double timestamp() const { return timestamp_; }
  double previousTimestamp() const { return previousTimestamp_; }
  // Measurement values by parameter name, plain or wrapped (read them with ZIDValueView).
  const Value::Dictionary& parameters() const { return parameters_ ? *parameters_ : emptyParameters(); }
  // The parameters' shared block itself (null when empty), for a holder that only decides where it
  // is freed: while it is held, an event that changes its parameters takes a copy of its own first.
  std::shared_ptr<const Value::Dictionary> sharedParameters() const { return parameters_; }
  // The named parameter as a ZIDValue (a new one for a plain value); nullptr when the event has
  // none or it is no value.
  std::shared_ptr<ZIDValue> parameterValue(const std::string& name) const;

  // A conversion, or "ad_impression"/"_ai": value and currency are checked.
  bool shouldValidateParams() const;
  bool isConversion() const;
  // Only when value and currency pass; clears a recorded conversion-limit error.
  void setConversion(bool conversion);
  bool isRealtime() const;
  void setRealtime(bool realtime);
  bool isDebug() const;
  void setDebug(bool debug);

  // Default parameters under the event's own (the event's win).
  void applyParameters(const Value::Dictionary& parameters);
  // Adds "_si" and, with it, "_sc" and "_sn"; NO when the event has screen parameters already.
  bool addScreenParameters(const Value::Dictionary& parameters);
  // The same for screen parameters shared and never changed (the screen-view reporter's): the
  // dictionary the last event on this thread was given answers without its checks again.
  bool addScreenParameters(const std::shared_ptr<const Value::Dictionary>& parameters);

  std::string description() const;

  // The wire message: name, timestamps in milliseconds and one parameter per entry (an item array
  // nests one unnamed parameter per item). Nested arrays and non-values are left out (logged).
  std::shared_ptr<ZMPBEvent> protoEvent() const;
  // The stored form of a raw event: the bytes of protoEvent() without the name, written directly
  // (the same parameters left out and logged), without making the message's objects.
  Data storedEncoding() const;
  // The same bytes written into `bytes` in place of what they held: a writer of many events keeps
  // one buffer, whose room serves every event after the first.
  void writeStoredEncoding(Data& bytes) const;
  // nullptr when the message carries no "_o" origin string or fails the event's checks.
  static std::shared_ptr<ZIDEvent> initWithEventProto(const ZMPBEvent& proto);

  struct Token {};
  ZIDEvent(Token) {}

 private:
  // The initializers' work once the origin has passed its check (and the name too when
  // `nameChecked`); `owned` is the parameters themselves when the caller gives them up.
  static std::shared_ptr<ZIDEvent> create(const std::string& origin, bool isPublic, const std::string& name,
                                          double timestamp, double previousTimestamp,
                                          const Value::Dictionary& parameters, Value::Dictionary* owned,
                                          bool nameChecked = false);
  static bool isValidOrigin(const std::string& origin);
  bool flagIsOn(const char* key) const;
  void setFlag(const char* key, bool on);
  static const Value::Dictionary& emptyParameters();
  // The parameters to change in place: copied first while another event shares them.
  Value::Dictionary& editableParameters();
  // The entries of the last screen parameters checked on this thread, added at the end.
  void appendLastScreenEntries();

  // Shared between an event and its duplicates until one of them changes them; null when empty.
  std::shared_ptr<Value::Dictionary> parameters_;
  // Known to hold no name with a leading "_" but "_o" and the screen's ("_si", "_sc", "_sn"; nearly
  // every logged event): the flags, each such a name but those, are then off without a look-up
  // among the parameters. Cleared whenever the parameters may change or be replaced, but for the
  // screen's entries added.
  bool withoutFlags_ = false;
  std::string origin_;
  std::string name_;
  double timestamp_ = 0;
  double previousTimestamp_ = 0;
};
