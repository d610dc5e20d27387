// Names of the application life-cycle and system notifications, with the platform's strings.
#pragma once

// Gives life-cycle and system events one shared spelling, so that code posting a notification and
// code observing it can agree on the name. Each constant points to a string literal equal to its
// own identifier, and a misspelt constant fails to compile where a misspelt literal would not. The
// constants are pointers, so == between two of them compares addresses; compare the text when a
// name may come from elsewhere, such as another literal or a std::string.
inline constexpr const char* UIApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
// The identifier and its string both lack the Notification suffix here, as does the next pair, so
// a name cannot be built or recognised by that ending.
inline constexpr const char* UIApplicationProtectedDataDidBecomeAvailable =
    "UIApplicationProtectedDataDidBecomeAvailable";
inline constexpr const char* UIApplicationProtectedDataWillBecomeUnavailable =
    "UIApplicationProtectedDataWillBecomeUnavailable";
inline constexpr const char* UIApplicationSignificantTimeChangeNotification =
    "UIApplicationSignificantTimeChangeNotification";
inline constexpr const char* UIApplicationBackgroundRefreshStatusDidChangeNotification =
    "UIApplicationBackgroundRefreshStatusDidChangeNotification";
inline constexpr const char* UIApplicationUserDidTakeScreenshotNotification =
    "UIApplicationUserDidTakeScreenshotNotification";
inline constexpr const char* UIApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
// Scene events have strings of their own, distinct from the application ones even where the
// wording is close: an observer registered for UIApplicationWillEnterForegroundNotification does
// not match UISceneWillEnterForegroundNotification.
inline constexpr const char* UISceneWillConnectNotification = "UISceneWillConnectNotification";
inline constexpr const char* UISceneDidDisconnectNotification = "UISceneDidDisconnectNotification";
inline constexpr const char* UISceneDidActivateNotification = "UISceneDidActivateNotification";
inline constexpr const char* UISceneWillDeactivateNotification = "UISceneWillDeactivateNotification";
inline constexpr const char* UISceneWillEnterForegroundNotification = "UISceneWillEnterForegroundNotification";
inline constexpr const char* UISceneDidEnterBackgroundNotification = "UISceneDidEnterBackgroundNotification";
inline constexpr const char* NSSystemClockDidChangeNotification = "NSSystemClockDidChangeNotification";
inline constexpr const char* NSSystemTimeZoneDidChangeNotification = "NSSystemTimeZoneDidChangeNotification";
inline constexpr const char* NSCurrentLocaleDidChangeNotification = "NSCurrentLocaleDidChangeNotification";
