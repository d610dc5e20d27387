// The plain parameters of an event relayed to interop listeners, read where the event keeps them.
#pragma once

#include <span>
#include <string>

#include "platform/foundation/Value.h"

// A view of an event's parameter dictionary: each parameter shows as a plain number or text, or is
// left out, as the stored value's reader says. A listener that writes the parameters out at once
// reads them here instead of having them copied into a dictionary of its own for every event. The
// view lives only during the call that hands it over.
class DEDIrerezevaEventParameters {
 public:
  // The plain value of a stored one, or nullptr to leave the parameter out. A number or a text is
  // plain as it is stored: the reader is asked only about the other values.
  using PlainValue = const Value* (*)(const Value& stored);

  DEDIrerezevaEventParameters(const Value::Dictionary& stored, PlainValue plain) : stored_(stored), plain_(plain) {}

  // visit(name, plain value) for each parameter shown, in the dictionary's order.
  template <class Visit> void forEach(Visit&& visit) const {
    for (const auto& [name, value] : stored_) {
      // Nearly every parameter is a number or a text: no call through the reader for those.
      const Value* shown = value.isNumber() || value.isString() ? &value : plain_(value);
      if (shown) visit(name, *shown);
    }
  }
  // The parameters shown, copied into a dictionary.
  Value::Dictionary dictionary() const {
    Value::Dictionary out;
    out.reserve(stored_.size());
    // The names are the dictionary's own, each once: they go in without a look-up.
    forEach([&](const std::string& name, const Value& value) { out.appendAbsent(name, value); });
    return out;
  }
  // Every value as it is stored.
  static const Value* asStored(const Value& stored) { return &stored; }

 private:
  const Value::Dictionary& stored_;
  PlainValue plain_;
};

// The events of one delivery to a listener, in the order they were logged: each one's name and its
// parameters, shown as DEDIrerezevaEventParameters shows them. The view lives only during the call
// that hands it over.
class DEDIrerezevaEventMessages {
 public:
  struct Message {
    const std::string* name;
    const Value::Dictionary* parameters;
  };

  DEDIrerezevaEventMessages(std::span<const Message> messages, DEDIrerezevaEventParameters::PlainValue plain)
      : messages_(messages), plain_(plain) {}

  // visit(name, parameters) for each event, in order.
  template <class Visit> void forEach(Visit&& visit) const {
    for (const Message& message : messages_)
      visit(*message.name, DEDIrerezevaEventParameters(*message.parameters, plain_));
  }

 private:
  std::span<const Message> messages_;
  DEDIrerezevaEventParameters::PlainValue plain_;
};
