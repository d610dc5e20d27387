// Tests of the SDK's secure coding helpers: round trips, refused classes, raised encoders.
#include "sdk/foundation/storage/ZUTSecureCoding.h"

#include <gtest/gtest.h>

#include "platform/foundation/Exception.h"
#include "platform/foundation/KeyedArchiver.h"

namespace {

// Archives values to bytes and reads them back under a list of allowed classes, checking the
// errors that refusals report. The type here throws while being encoded, which lets a test see
// that exception turned into an Error. It is registered with the archiver just for that call and
// unregistered right after.
class Exploding : public SecureCoding {
 public:
  void encodeWithCoder(KeyedArchiver&) const override {
    throw Exception(kInvalidArgumentException, "cannot encode", Value::Dictionary{{"why", Value("test")}});
  }
  // Reads nothing from the archive; the test never decodes one, since encoding already throws.
  static std::shared_ptr<Exploding> initWithCoder(KeyedUnarchiver&) { return std::make_shared<Exploding>(); }
};

}  // namespace

TEST(ZUTSecureCodingTest, ArchivesAndUnarchivesWithinTheAllowedClasses) {
  Value tags(Value::Dictionary{{"daily", Value(Date(86400))}, {"weekly", Value(Date(604800))}});
  Error error;
  auto data = ZUTSecureCoding::archivedDataWithRootObject(tags, &error);
  ASSERT_TRUE(data) << error.description();
  // The dictionary, its string keys and its dates each need their class in the list.
  EXPECT_EQ(
      ZUTSecureCoding::unarchivedObjectOfClasses({kNSDictionaryClass, kNSDateClass, kNSStringClass}, *data, &error),
      tags);

  Error refused;
  // With the date class left out, the whole result is null; the dictionary does not come back
  // without its dates.
  EXPECT_TRUE(
      ZUTSecureCoding::unarchivedObjectOfClasses({kNSDictionaryClass, kNSStringClass}, *data, &refused).isNull());
  EXPECT_EQ(refused.domain(), kCocoaErrorDomain);
  EXPECT_EQ(refused.code(), kCoderReadCorruptError);

  Error wrongClass;
  // The root is a dictionary, so allowing only strings refuses it at the top.
  EXPECT_TRUE(ZUTSecureCoding::unarchivedObjectOfClass(kNSStringClass, *data, &wrongClass).isNull());
  EXPECT_EQ(wrongClass.code(), kCoderReadCorruptError);
}

TEST(ZUTSecureCodingTest, AnEncoderThatRaisesGivesTheArchivingError) {
  KeyedArchiver::registerClass<Exploding>("Exploding");
  Error error;
  EXPECT_FALSE(ZUTSecureCoding::archivedDataWithRootObject(Value::object(std::make_shared<Exploding>()), &error));
  KeyedArchiver::unregisterClass("Exploding");
  EXPECT_EQ(error.domain(), "ZUTSecureCodingError");
  EXPECT_EQ(error.code(), -1);
  // rfind from position 0 returns 0 only if the text starts with this prefix, which leaves the
  // printed user info open.
  EXPECT_EQ(
      error.userInfo()[kLocalizedFailureReasonErrorKey].asString().rfind(
          "NSKeyedArchiver exception with name: NSInvalidArgumentException, reason: cannot encode, userInfo: ", 0),
      0u);

  // An exception without user info is printed with "(null)" in its place.
  Error plain = ZUTSecureCoding::archivingErrorWithException(Exception("Name", "Reason"));
  EXPECT_EQ(plain.localizedFailureReason(),
            std::optional<std::string>("NSKeyedArchiver exception with name: Name, reason: Reason, userInfo: (null)"));
}
