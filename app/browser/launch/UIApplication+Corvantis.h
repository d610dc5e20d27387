// The side menu's links on the application object.
#pragma once

class UIApplication;

// Opens the maker's web site.
void openHarlowmereWebsite(UIApplication& application);
// Opens the maker's video channel in the video application when it is installed, else on the web.
void openHarlowmereYoutube(UIApplication& application);
