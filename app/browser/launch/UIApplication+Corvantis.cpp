// The side menu's links.
#include <string>

#include "app/browser/launch/AppConfiguration.h"
#include "app/browser/launch/UIApplication+Corvantis.h"
#include "platform/uikit/UIApplication.h"

// Opens the maker's web site and video channel through the application object; for the channel,
// canOpenURL decides between the video application's own scheme and https.
void openHarlowmereWebsite(UIApplication& application) {
  application.openURLOptionsCompletionHandler(kMakerWebsiteURL, {}, nullptr);
}

void openHarlowmereYoutube(UIApplication& application) {
  std::string app = std::string("youtube://") + kMakerChannelAddress;
  std::string web = std::string("https://") + kMakerChannelAddress;
  // iOS also answers false for a scheme that is not listed under LSApplicationQueriesSchemes in
  // the Info file, and the https address is then used even if the application is installed.
  application.openURLOptionsCompletionHandler(application.canOpenURL(app) ? app : web, {}, nullptr);
}
