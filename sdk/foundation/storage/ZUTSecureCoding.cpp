// Secure keyed archiving for SDK components; raised exceptions become errors.
#include "sdk/foundation/storage/ZUTSecureCoding.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/KeyedArchiver.h"

// Turns values into keyed-archive data and back, so that an Exception raised on the way reaches
// the caller as an Error beside an empty result. The single-class read goes through the set form
// and so shares its catch. Reading and writing build that error in the same helper, while errors
// the archiver reports without raising pass through unchanged.
Value ZUTSecureCoding::unarchivedObjectOfClasses(const std::set<std::string>& classes, const Data& data, Error* error) {
  try {
    return KeyedUnarchiver::unarchivedObjectOfClasses(classes, data, error);
  } catch (const Exception& exception) {
    setError(error, archivingErrorWithException(exception));
    return Value();
  }
}

Value ZUTSecureCoding::unarchivedObjectOfClass(const std::string& objectClass, const Data& data, Error* error) {
  return unarchivedObjectOfClasses({objectClass}, data, error);
}

std::optional<Data> ZUTSecureCoding::archivedDataWithRootObject(const Value& object, Error* error) {
  try {
    return KeyedArchiver::archivedDataWithRootObject(object, true, error);
  } catch (const Exception& exception) {
    setError(error, archivingErrorWithException(exception));
    return std::nullopt;
  }
}

Error ZUTSecureCoding::archivingErrorWithException(const Exception& exception) {
  // A platform exception without user info prints it as "(null)".
  std::string userInfo = exception.userInfo().empty() ? "(null)" : Value(exception.userInfo()).description();
  // Name E, reason bad and no user info give "NSKeyedArchiver exception with name: E, reason: bad,
  // userInfo: (null)". Failed reads carry the same prefix as failed writes.
  std::string reason = "NSKeyedArchiver exception with name: " + exception.name() + ", reason: " + exception.reason() +
                       ", userInfo: " + userInfo;
  return Error(kZUTSecureCodingErrorDomain, kZUTSecureCodingErrorCode,
               Value::Dictionary{{kLocalizedFailureReasonErrorKey, Value(reason)}});
}
