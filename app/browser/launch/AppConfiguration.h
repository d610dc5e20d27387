// The maker's fixed addresses and the product's store identifier.
#pragma once

// The product's store identifier (the launch line and the store's review link carry it).
inline constexpr const char* kAppStoreIdentifier = "1488726034";
// The maker's web site.
inline constexpr const char* kMakerWebsiteURL = "http://www.harlowmere.example";
// The maker's video channel, without a scheme: the video site's host, "/channel/" and the channel.
inline constexpr const char* kMakerChannelAddress = "www.youtube.com/channel/UCharlowmereApps";
