// Readable type names: a class outside any namespace reads as its name without the demangler, and
// every other name reads as the demangler gives it.
#include "platform/foundation/TypeName.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

class TypeNameTestClass {};
class TypeNameTestClass2_x {};
namespace TypeNameTestSpace {
class Inner {};
}  // namespace TypeNameTestSpace
namespace {
class Local {};
}  // namespace

namespace {

template <class T> void expectAsDemangled(const char* expected) {
  const std::type_info& type = typeid(T);
  EXPECT_EQ(TypeName::of(type), TypeName::demangled(type.name()).value_or(type.name())) << type.name();
  EXPECT_EQ(TypeName::plain(type), expected) << type.name();
}

}  // namespace

TEST(TypeName, EveryKindOfNameReadsAsTheDemanglerReadsIt) {
  expectAsDemangled<TypeNameTestClass>("TypeNameTestClass");
  expectAsDemangled<TypeNameTestClass2_x>("TypeNameTestClass2_x");
  expectAsDemangled<TypeNameTestSpace::Inner>("TypeNameTestSpace::Inner");
  expectAsDemangled<Local>("Local");
  expectAsDemangled<int>("int");
  expectAsDemangled<TypeNameTestClass*>("TypeNameTestClass*");
  expectAsDemangled<std::vector<TypeNameTestClass>>(
      "std::vector<TypeNameTestClass, std::allocator<TypeNameTestClass> >");
  expectAsDemangled<std::map<int, Local>>(
      "std::map<int, Local, std::less<int>, std::allocator<std::pair<int const, Local> > >");
  EXPECT_EQ(TypeName::of(typeid(std::string)), TypeName::demangled(typeid(std::string).name()));
}
