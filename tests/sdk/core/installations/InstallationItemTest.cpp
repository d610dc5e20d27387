// Installation records: InstallIDs, validation, the service answers' readers and the archive.
#include <gtest/gtest.h>

#include <set>

#include "platform/foundation/KeyedArchiver.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLError.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "sdk/foundation/storage/ZUTSecureCoding.h"
#include "tests/sdk/core/installations/InstallationsTestSupport.h"

namespace {

class InstallationItemTest : public InstallationsTestBase {};

Data bytes(const std::string& text) { return Data(text.begin(), text.end()); }

// The placeholder lets an error without a reason show up as a readable mismatch.
std::string reasonOf(const Error& error) { return error.localizedFailureReason().value_or("<none>"); }

// In the URL-safe alphabet 'c' to 'f' have the values 28 to 31, which is 0111xx in binary.
// Checking the first character therefore pins the first four bits of the id to 0111 and leaves the
// next two free.
TEST_F(InstallationItemTest, GeneratedInstallIDsAreTwentyTwoURLSafeCharactersStartingWithCToF) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = ZUVOdazeruveruroItem::generateInstallID();
    ASSERT_EQ(id.size(), 22u) << id;
    EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
    EXPECT_NE(std::string("cdef").find(id[0]), std::string::npos) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 200 means that no id came up twice.
  EXPECT_EQ(seen.size(), 200u);
}

TEST_F(InstallationItemTest, Base64URLEncodingKeepsPadding) {
  // The 16 bits split into 111110, 111111 and 1111 padded with 00: the values 62, 63 and 60,
  // written "-", "_" and "8". One "=" fills the group of four. The first two characters also show
  // the URL-safe alphabet at work.
  EXPECT_EQ(ZUVOdazeruveruroItem::base64URLEncodedStringWithData(Data{0xfb, 0xff}), "-_8=");
}

// The expiry counts from the date passed in, not from the clock: received at 1000, "3600s" expires
// at 4600 and "0.5s" at 1000.5.
TEST_F(InstallationItemTest, ExpiresInIsMeasuredFromReception) {
  Date t(1000);
  struct Case {
    const char* expiresIn;
    double seconds;
  } cases[] = {{"3600s", 3600}, {"0.5s", 0.5}};
  for (const Case& c : cases) {
    Error error;
    auto token = ZUVOdazeruveruroItem::authTokenWithJSONDict(
        Value::Dictionary{{"token", "t"}, {"expiresIn", c.expiresIn}}, t, &error);
    ASSERT_TRUE(token) << c.expiresIn;
    EXPECT_EQ(token->expirationDate()->timeIntervalSince1970(), 1000 + c.seconds);
    EXPECT_EQ(token->status(), ZUVOdazeruveruroAuthTokenStatusTokenReceived);
  }
}

TEST_F(InstallationItemTest, AuthTokenFaultsNameTheMissingField) {
  // The field is the dotted path expected in the reason. A value that is there but unusable is
  // reported like an absent one: an empty token, or 3600 given as a number where a string such as
  // "3600s" is needed.
  struct Case {
    Value::Dictionary dict;
    const char* field;
  } cases[] = {
      {{{"expiresIn", "1s"}}, "authToken.token"},
      {{{"token", ""}, {"expiresIn", "1s"}}, "authToken.token"},
      {{{"token", "t"}}, "authToken.expiresIn"},
      {{{"token", "t"}, {"expiresIn", 3600}}, "authToken.expiresIn"},
      // An unreadable duration is refused rather than read as an expiry of "now".
      {{{"token", "t"}, {"expiresIn", "soons"}}, "authToken.expiresIn"},
  };
  for (const Case& c : cases) {
    Error error;
    EXPECT_FALSE(ZUVOdazeruveruroItem::authTokenWithJSONDict(c.dict, Date(0), &error));
    // Every fault carries the installations domain, whichever field caused it.
    EXPECT_EQ(error.domain(), kZUVOdazeruveruroErrorDomain);
    EXPECT_EQ(reasonOf(error), std::string("A required response field with name ") + c.field + " is missing");
  }
}

TEST_F(InstallationItemTest, RegistrationAnswerKeepsOrReplacesTheInstallID) {
  auto sent = unregisteredItem("cSENTSENTSENTSENTSENTS");
  // Set only so that the check below can show that the registered record no longer carries it.
  sent->IIDDefaultToken = "legacy";
  // Three answers: no id, an empty id and a new id. The first two keep the id that was sent; only
  // a non-empty one replaces it.
  struct Case {
    const char* installIdField;
    const char* expected;
  } cases[] = {{"", "cSENTSENTSENTSENTSENTS"},
               {R"("installId":"",)", "cSENTSENTSENTSENTSENTS"},
               {R"("installId":"dNEWNEWNEWNEWNEWNEWNEW",)", "dNEWNEWNEWNEWNEWNEWNEW"}};
  for (const Case& c : cases) {
    // Each non-empty installIdField brings its own trailing comma, so the body stays valid JSON
    // when the field is left out.
    std::string body =
        std::string("{") + c.installIdField + R"("refreshToken":"r","authToken":{"token":"a","expiresIn":"10s"}})";
    Error error;
    auto registered = sent->registeredInstallationWithJSONData(bytes(body), Date(50), &error);
    ASSERT_TRUE(registered) << body;
    EXPECT_EQ(registered->zodevozoInstallationID, c.expected);
    EXPECT_EQ(registered->registrationStatus, ZUVOdazeruveruroRegistrationStatusRegistered);
    EXPECT_EQ(registered->refreshToken, "r");
    EXPECT_EQ(registered->authToken->token(), "a");
    // Received at 50 with a life of 10 seconds gives 60.
    EXPECT_EQ(registered->authToken->expirationDate()->timeIntervalSince1970(), 60);
    EXPECT_FALSE(registered->IIDDefaultToken);
    EXPECT_EQ(registered->appID(), sent->appID());
    EXPECT_EQ(registered->zodevozoAppName(), sent->zodevozoAppName());
  }
}

TEST_F(InstallationItemTest, RegistrationAnswerFaults) {
  auto sent = unregisteredItem();
  // The reason names the deepest field that can be blamed: an authToken that is a string is itself
  // missing, while an object without a token lacks authToken.token. The array is valid JSON but
  // not an object, so it gets the same reason as text that does not parse.
  struct Case {
    const char* body;
    const char* reason;
  } cases[] = {
      {R"({"authToken":{"token":"a","expiresIn":"1s"}})",
       "A required response field with name refreshToken is missing"},
      {R"({"refreshToken":"r","authToken":"a"})", "A required response field with name authToken is missing"},
      {R"({"refreshToken":"r","authToken":{"expiresIn":"1s"}})",
       "A required response field with name authToken.token is missing"},
      {R"([1,2])", "Failed to serialize JSON data."},
      {"not json", "Failed to serialize JSON data."},
      {"", "Failed to serialize JSON data."},
  };
  for (const Case& c : cases) {
    Error error;
    EXPECT_FALSE(sent->registeredInstallationWithJSONData(bytes(c.body), Date(0), &error)) << c.body;
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(reasonOf(error), c.reason) << c.body;
  }
}

TEST_F(InstallationItemTest, ValidationListsEveryFaultInOrder) {
  // A new item has neither an installation id nor a valid status, so with the empty app ID three
  // faults are listed at once. The faults about tokens are absent because they apply only to a
  // registered item.
  ZUVOdazeruveruroItem empty("", "app");
  Error error;
  EXPECT_FALSE(empty.isValid(&error));
  EXPECT_EQ(reasonOf(error),
            "ZUVOdazeruveruroItem validation errors: `appID` must not be empty, `zodevozoInstallationID` must not be "
            "empty, invalid `registrationStatus`");

  auto unregistered = unregisteredItem();
  EXPECT_TRUE(unregistered->isValid());
  // Only the status changes on an otherwise valid item, so the list below holds just the three
  // demands made of a registered one.
  unregistered->registrationStatus = ZUVOdazeruveruroRegistrationStatusRegistered;
  EXPECT_FALSE(unregistered->isValid(&error));
  EXPECT_EQ(reasonOf(error),
            "ZUVOdazeruveruroItem validation errors: registered installation must have non-empty `refreshToken`, "
            "registered installation must have non-empty `authToken.token`, registered installation must have "
            "non-empty `authToken.expirationDate`");
  EXPECT_TRUE(registeredItem("cX", 10)->isValid());
}

TEST_F(InstallationItemTest, StorageKeyIsAppIDThenAppName) {
  // The two parts are joined without a separator; the underscores belong to the app name.
  EXPECT_EQ(ZUVOdazeruveruroItem("1:2:ios:3", "__ZDRAPP_DEFAULT").identifier(), "1:2:ios:3__ZDRAPP_DEFAULT");
}

TEST_F(InstallationItemTest, StoredItemRoundTripsThroughTheArchive) {
  // Registers the classes before anything is archived or read, so that the archive's class names
  // can be matched to types.
  ZUVOdazeruveruroStoredItem::registerArchivedClasses();
  auto item = registeredItem("cROUNDTRIPROUNDTRIPROU", 100);
  item->IIDDefaultToken = "legacy-token";
  Error error;
  auto data = ZUTSecureCoding::archivedDataWithRootObject(Value::object(item->storedItem()), &error);
  ASSERT_TRUE(data) << error.description();
  auto stored = ZUTSecureCoding::unarchivedObjectOfClass(kZUVOdazeruveruroStoredItemClass, *data, &error)
                    .asObject<ZUVOdazeruveruroStoredItem>();
  ASSERT_TRUE(stored) << error.description();
  // The app ID and name are given to the constructor; the fields compared below are filled in from
  // the stored item.
  ZUVOdazeruveruroItem back(item->appID(), item->zodevozoAppName());
  back.updateWithStoredItem(*stored);
  EXPECT_EQ(back.zodevozoInstallationID, item->zodevozoInstallationID);
  EXPECT_EQ(back.refreshToken, item->refreshToken);
  // Compares the tokens by value; the pointers differ, since decoding made a new object.
  EXPECT_EQ(*back.authToken, *item->authToken);
  EXPECT_EQ(back.registrationStatus, item->registrationStatus);
  EXPECT_EQ(back.IIDDefaultToken, "legacy-token");
}

// An archive written by a later version of the stored item.
class FutureStoredItem : public SecureCoding {
 public:
  // Writes two fields that the present version knows, one key that it does not, and a storage
  // version of 2, above the present 1.
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeObject(Value("cFUTUREFUTUREFUTUREFUT"), "zodevozoInstallationID");
    coder.encodeInteger(1, "registrationStatus");
    coder.encodeObject(Value("extra"), "somethingNew");
    coder.encodeInteger(2, "storageVersion");
  }
  // Objects of this type are only written in this test; the archive is read back as the real
  // stored item, so there is nothing to decode here.
  static std::shared_ptr<FutureStoredItem> initWithCoder(KeyedUnarchiver&) { return nullptr; }
};

TEST_F(InstallationItemTest, NewerArchiveVersionDecodesKnownFieldsAndWarns) {
  ZUVOdazeruveruroStoredItem::registerArchivedClasses();
  KeyedArchiver::registerClass<FutureStoredItem>("FutureStoredItem");
  KeyedArchiver coder(true);
  // Writes the object under the real stored item's class name. Without this the archive would name
  // FutureStoredItem and could not be read back as the class asked for below.
  coder.setClassNameForClass(kZUVOdazeruveruroStoredItemClass, "FutureStoredItem");
  coder.encodeObject(Value::object(std::make_shared<FutureStoredItem>()), kKeyedArchiveRootObjectKey);
  auto data = coder.encodedData();
  // Taken back once the bytes are made, so that the registration lasts only for the encoding and
  // later tests do not see it.
  KeyedArchiver::unregisterClass("FutureStoredItem");
  ASSERT_TRUE(data);
  Error error;
  auto stored = ZUTSecureCoding::unarchivedObjectOfClass(kZUVOdazeruveruroStoredItemClass, *data, &error)
                    .asObject<ZUVOdazeruveruroStoredItem>();
  ASSERT_TRUE(stored) << error.description();
  EXPECT_EQ(stored->zodevozoInstallationID, "cFUTUREFUTUREFUTUREFUT");
  EXPECT_EQ(stored->registrationStatus, 1);
  // A newer version is not an error: the known fields are used, the extra key is passed over and a
  // warning is logged.
  EXPECT_TRUE(logged("I-ZIS003000"));
  EXPECT_TRUE(logged("encoded by a newer coder version 2. Current coder version is 1."));
}

TEST_F(InstallationItemTest, ErrorBuildersAndPublicDomain) {
  Error transport(kURLErrorDomain, -1004);
  // A foreign error is wrapped with code 0 and kept whole as the underlying error, so a caller can
  // still reach the transport's domain and code.
  Error wrapped = ZUVOdazeruveruroErrorUtil::publicDomainErrorWithError(transport);
  EXPECT_EQ(wrapped.domain(), kZUVOdazeruveruroErrorDomain);
  EXPECT_EQ(wrapped.code(), 0);
  ASSERT_TRUE(wrapped.underlyingError());
  EXPECT_EQ(*wrapped.underlyingError(), transport);
  EXPECT_EQ(reasonOf(wrapped), "Underlying error: " + transport.localizedDescription());

  auto response = std::make_shared<HTTPURLResponse>("https://h/x", 403, HTTPURLResponse::HeaderFields{});
  Error http = ZUVOdazeruveruroErrorUtil::APIErrorWithHTTPResponse(response, bytes("denied"));
  // An HTTP error keeps its own reason, without the "Underlying error:" prefix, and can still be
  // matched by its status afterwards.
  Error passed = ZUVOdazeruveruroErrorUtil::publicDomainErrorWithError(http);
  EXPECT_TRUE(ZUVOdazeruveruroErrorUtil::isAPIError(passed, 403));
  EXPECT_FALSE(ZUVOdazeruveruroErrorUtil::isAPIError(passed, 404));
  EXPECT_FALSE(ZUVOdazeruveruroErrorUtil::isAPIError(wrapped, 403));
  EXPECT_EQ(reasonOf(passed),
            "The server responded with an error: \n - URL: https://h/x \n - HTTP status code: 403 \n - Response body: "
            "denied");
  // The code is 1 for a keychain failure; the status -25299 appears only in the reason text.
  EXPECT_EQ(ZUVOdazeruveruroErrorUtil::keychainErrorWithFunction("SecItemAdd", -25299).code(), 1);
  EXPECT_EQ(reasonOf(ZUVOdazeruveruroErrorUtil::keychainErrorWithFunction("SecItemAdd", -25299)),
            "SecItemAdd (-25299)");
  EXPECT_EQ(ZUVOdazeruveruroErrorUtil::backoffIntervalWaitError().code(), 2);
}

TEST_F(InstallationItemTest, HTTPErrorRoundTripsThroughTheArchive) {
  ZUVOdazeruveruroHTTPError::registerArchivedClass();
  auto response =
      std::make_shared<HTTPURLResponse>("https://h/v1", 429, HTTPURLResponse::HeaderFields{{"Retry-After", "30"}});
  auto error = std::make_shared<ZUVOdazeruveruroHTTPError>(response, bytes("slow down"));
  Error archiveError;
  auto data = ZUTSecureCoding::archivedDataWithRootObject(Value::object(error), &archiveError);
  ASSERT_TRUE(data) << archiveError.description();
  // Both classes have to be allowed because the archived error contains the response, and secure
  // decoding refuses classes that are not listed.
  auto back = ZUTSecureCoding::unarchivedObjectOfClasses(
                  {kZUVOdazeruveruroHTTPErrorClass, kHTTPURLResponseArchiveClass}, *data, &archiveError)
                  .asObject<ZUVOdazeruveruroHTTPError>();
  ASSERT_TRUE(back) << archiveError.description();
  EXPECT_TRUE(ZUVOdazeruveruroErrorUtil::isAPIError(*back, 429));
  EXPECT_EQ(back->HTTPResponse()->valueForHTTPHeaderField("Retry-After"), "30");
  EXPECT_EQ(back->data(), bytes("slow down"));
  EXPECT_EQ(reasonOf(*back), reasonOf(*error));
}

}  // namespace
