// Type names and conversion failures of the typed promise layer.
#include "sdk/foundation/promises/PromiseValueTraits.h"

#include "platform/foundation/Exception.h"
#include "platform/foundation/TypeName.h"

namespace promise_detail {

std::string unqualifiedTypeName(const std::type_info& type) {
  std::string name = TypeName::of(type);
  // Drop the namespaces of the outermost name only; template arguments keep theirs.
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<' || c == '(') ++depth;
    if (c == '>' || c == ')') --depth;
    if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      start = i + 2;
      ++i;
    }
  }
  return name.substr(start);
}

void conversionFailed(const Value& object, const std::type_info& expected) {
  throw Exception(kInternalInconsistencyException,
                  "promise value " + object.description() + " is not of the type " + unqualifiedTypeName(expected));
}

}  // namespace promise_detail
