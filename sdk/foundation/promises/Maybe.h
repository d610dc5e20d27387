// The outcome of one typed promise: a value or an error.
#pragma once

#include <concepts>
#include <optional>
#include <utility>
#include <variant>

#include "platform/foundation/Error.h"
#include "sdk/foundation/promises/PromiseValueTraits.h"

template <class T> class Maybe {
 public:
  using ValueType = T;
  using Stored = PromiseStorage<T>;

  static Maybe fromValue(Stored value) { return Maybe(std::in_place_index<0>, std::move(value)); }
  static Maybe fromError(Error error) { return Maybe(std::in_place_index<1>, std::move(error)); }

  bool isValue() const { return outcome_.index() == 0; }
  bool isError() const { return outcome_.index() == 1; }
  // The value, absent for an error.
  std::optional<Stored> value() const {
    if (isValue()) return std::get<0>(outcome_);
    return std::nullopt;
  }
  // The error, absent for a value.
  std::optional<Error> error() const {
    if (isError()) return std::get<1>(outcome_);
    return std::nullopt;
  }

  // Two values compare their values; two errors compare as platform errors; a value and an
  // error are unequal.
  bool operator==(const Maybe& other) const requires std::equality_comparable<Stored> {
    if (isValue() && other.isValue()) return std::get<0>(outcome_) == std::get<0>(other.outcome_);
    if (isError() && other.isError()) return std::get<1>(outcome_) == std::get<1>(other.outcome_);
    return false;
  }

 private:
  template <size_t I, class A>
  Maybe(std::in_place_index_t<I> index, A&& payload) : outcome_(index, std::forward<A>(payload)) {}

  std::variant<Stored, Error> outcome_;
};
