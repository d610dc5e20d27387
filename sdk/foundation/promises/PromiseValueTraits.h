// How a typed promise's values travel through the dynamically typed promise underneath.
//
// Values go down as their object form: Value as itself, nothing (void, an empty optional, a null
// shared pointer) as null, numbers, text, data and dates as the matching Value, vectors and
// tuples as arrays, shared pointers as shared objects, Error as an error object (so it rejects),
// and any other copyable type boxed as a shared object. Coming up, the object is converted back;
// an object of the wrong kind is a contract violation (Exception), since the promise underneath
// only ever holds values that went down this way. Specialise PromiseValueTraits for a type that
// needs another object form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// The value a promise of T carries: T itself, or std::monostate for a promise of nothing.
template <class T> using PromiseStorage = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace promise_detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsSharedPointer : std::false_type {};
template <class T> struct IsSharedPointer<std::shared_ptr<T>> : std::true_type {};
template <class T> struct IsTuple : std::false_type {};
template <class... T> struct IsTuple<std::tuple<T...>> : std::true_type {};

// The type's name without its namespaces ("int", "string", "Value").
std::string unqualifiedTypeName(const std::type_info& type);
[[noreturn]] void conversionFailed(const Value& object, const std::type_info& expected);

}  // namespace promise_detail

template <class T> struct PromiseValueTraits {
  static Value toObject(const T& value) {
    using namespace promise_detail;
    if constexpr (std::is_same_v<T, Value>) {
      return value;
    } else if constexpr (std::is_same_v<T, std::monostate>) {
      return Value();
    } else if constexpr (std::is_same_v<T, bool>) {
      return Value(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      return Value(static_cast<long long>(value));
    } else if constexpr (std::is_integral_v<T>) {
      return Value(static_cast<unsigned long long>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      return Value(static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Data> || std::is_same_v<T, Date>) {
      return Value(value);
    } else if constexpr (IsOptional<T>::value) {
      return value ? PromiseValueTraits<typename T::value_type>::toObject(*value) : Value();
    } else if constexpr (IsSharedPointer<T>::value) {
      return Value::object(value);
    } else if constexpr (IsVector<T>::value) {
      Value::Array array;
      array.reserve(value.size());
      for (const auto& element : value) array.push_back(PromiseValueTraits<typename T::value_type>::toObject(element));
      return Value(std::move(array));
    } else if constexpr (IsTuple<T>::value) {
      return std::apply(
          [](const auto&... element) {
            return Value(Value::Array{PromiseValueTraits<std::decay_t<decltype(element)>>::toObject(element)...});
          },
          value);
    } else {
      return Value::object(std::make_shared<T>(value));
    }
  }

  static T fromObject(const Value& object) {
    using namespace promise_detail;
    if constexpr (std::is_same_v<T, Value>) {
      return object;
    } else if constexpr (std::is_same_v<T, std::monostate>) {
      return {};
    } else if constexpr (std::is_arithmetic_v<T>) {
      if (!object.isNumber()) conversionFailed(object, typeid(T));
      if constexpr (std::is_same_v<T, bool>) {
        return object.boolValue();
      } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return static_cast<T>(object.integerValue());
      } else if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(object.unsignedValue());
      } else {
        return static_cast<T>(object.doubleValue());
      }
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!object.isString()) conversionFailed(object, typeid(T));
      return object.asString();
    } else if constexpr (std::is_same_v<T, Data>) {
      if (!object.isData()) conversionFailed(object, typeid(T));
      return object.asData();
    } else if constexpr (std::is_same_v<T, Date>) {
      if (!object.isDate()) conversionFailed(object, typeid(T));
      return object.asDate();
    } else if constexpr (IsOptional<T>::value) {
      if (object.isNull()) return std::nullopt;
      return PromiseValueTraits<typename T::value_type>::fromObject(object);
    } else if constexpr (IsSharedPointer<T>::value) {
      if (object.isNull()) return nullptr;
      auto pointer = object.asObject<typename T::element_type>();
      if (!pointer) conversionFailed(object, typeid(T));
      return pointer;
    } else if constexpr (IsVector<T>::value) {
      if (!object.isArray()) conversionFailed(object, typeid(T));
      T result;
      result.reserve(object.asArray().size());
      for (const auto& element : object.asArray()) {
        result.push_back(PromiseValueTraits<typename T::value_type>::fromObject(element));
      }
      return result;
    } else if constexpr (IsTuple<T>::value) {
      if (!object.isArray() || object.asArray().size() != std::tuple_size_v<T>) conversionFailed(object, typeid(T));
      return [&]<size_t... I>(std::index_sequence<I...>) {
        return T{PromiseValueTraits<std::tuple_element_t<I, T>>::fromObject(object.asArray()[I])...};
      }
      (std::make_index_sequence<std::tuple_size_v<T>>{});
    } else {
      auto pointer = object.asObject<T>();
      if (!pointer) conversionFailed(object, typeid(T));
      return *pointer;
    }
  }

  static std::string typeName() {
    if constexpr (std::is_same_v<T, std::monostate>) {
      return "void";
    } else if constexpr (std::is_same_v<T, std::string>) {
      return "string";
    } else {
      return promise_detail::unqualifiedTypeName(typeid(T));
    }
  }
};
