// The movie metadata formats, key spaces and keys as the platform's media framework names them.
#pragma once

#include <string>
#include <vector>

// Metadata formats (what an asset lists in availableMetadataFormats).
inline constexpr const char* AVMetadataFormatQuickTimeUserData = "com.apple.quicktime.udta";
// A format string is not a key space: metadataForFormat compares against strings like this one,
// metadataItemsFromArray against short ones like "mdta".
inline constexpr const char* AVMetadataFormatQuickTimeMetadata = "com.apple.quicktime.mdta";
inline constexpr const char* AVMetadataFormatiTunesMetadata = "com.apple.itunes";
inline constexpr const char* AVMetadataFormatISOUserData = "org.mp4ra";
inline constexpr const char* AVMetadataFormatID3Metadata = "org.id3";

// Key spaces.
inline constexpr const char* AVMetadataKeySpaceCommon = "comn";
// Keys of this space may be numbers or strings, since commonKeyForKey reduces both to a
// four-character code. The string is also the prefix in identifier(), as in "udta/%A9mak".
inline constexpr const char* AVMetadataKeySpaceQuickTimeUserData = "udta";
// Keys here are matched as whole strings, so a numeric key gets no common key.
inline constexpr const char* AVMetadataKeySpaceQuickTimeMetadata = "mdta";
// Uses four-character codes like "udta" but has its own table, so the same code can have a common
// key in one space and none in the other.
inline constexpr const char* AVMetadataKeySpaceiTunes = "itsk";
// commonKeyForKey has no table for this space, so its items report an empty common key. The ID3
// space below is treated the same way.
inline constexpr const char* AVMetadataKeySpaceISOUserData = "uiso";
// The same string as the ID3 format above; for the other pairs the format and the key space
// differ.
inline constexpr const char* AVMetadataKeySpaceID3 = "org.id3";

// Common keys: the format-independent names under which an item's commonKey is reported.
inline constexpr const char* AVMetadataCommonKeyTitle = "title";
// Of the lookup tables, the iTunes one alone leads here, from "@wrt".
inline constexpr const char* AVMetadataCommonKeyCreator = "creator";
// No lookup table yields this name, so an item reports it just when its key space is "comn" and
// its key is this string. The same holds for publisher, contributor, lastModifiedDate and the
// names from type to relation.
inline constexpr const char* AVMetadataCommonKeySubject = "subject";
inline constexpr const char* AVMetadataCommonKeyDescription = "description";
inline constexpr const char* AVMetadataCommonKeyPublisher = "publisher";
inline constexpr const char* AVMetadataCommonKeyContributor = "contributor";
// Spelled with a capital D, unlike the QuickTime metadata key that ends in "creationdate".
// Comparisons are case-sensitive, so the two cannot stand in for each other.
inline constexpr const char* AVMetadataCommonKeyCreationDate = "creationDate";
inline constexpr const char* AVMetadataCommonKeyLastModifiedDate = "lastModifiedDate";
inline constexpr const char* AVMetadataCommonKeyType = "type";
inline constexpr const char* AVMetadataCommonKeyFormat = "format";
inline constexpr const char* AVMetadataCommonKeyIdentifier = "identifier";
inline constexpr const char* AVMetadataCommonKeySource = "source";
inline constexpr const char* AVMetadataCommonKeyLanguage = "language";
inline constexpr const char* AVMetadataCommonKeyRelation = "relation";
// Reached from "@xyz" in user data and from the ISO6709 location key in QuickTime metadata; the
// iTunes table has no row for it.
inline constexpr const char* AVMetadataCommonKeyLocation = "location";
inline constexpr const char* AVMetadataCommonKeyCopyrights = "copyrights";
inline constexpr const char* AVMetadataCommonKeyAlbumName = "albumName";
// Separate from artist: user data maps "@aut" here and "@ART" to artist, while the iTunes table
// knows artist alone.
inline constexpr const char* AVMetadataCommonKeyAuthor = "author";
inline constexpr const char* AVMetadataCommonKeyArtist = "artist";
// Reached through a table from the iTunes key "covr" alone.
inline constexpr const char* AVMetadataCommonKeyArtwork = "artwork";
inline constexpr const char* AVMetadataCommonKeyMake = "make";
inline constexpr const char* AVMetadataCommonKeyModel = "model";
inline constexpr const char* AVMetadataCommonKeySoftware = "software";

// QuickTime user-data keys. The platform spells the leading copyright sign of the four-character
// atom names as "@" in its key strings; the atom itself carries the byte 0xA9.
inline constexpr const char* AVMetadataQuickTimeUserDataKeyAlbum = "@alb";
// The capitals count: "@art" would give a different code and find no row in the table.
inline constexpr const char* AVMetadataQuickTimeUserDataKeyArtist = "@ART";
inline constexpr const char* AVMetadataQuickTimeUserDataKeyAuthor = "@aut";
// Has no row in the user-data table, so such an item has an empty common key and must be looked
// for by its own key. The same goes for "@inf" and "@key".
inline constexpr const char* AVMetadataQuickTimeUserDataKeyComment = "@cmt";
inline constexpr const char* AVMetadataQuickTimeUserDataKeyCopyright = "@cpy";
inline constexpr const char* AVMetadataQuickTimeUserDataKeyCreationDate = "@day";
inline constexpr const char* AVMetadataQuickTimeUserDataKeyDescription = "@des";
// Maps to the common title, despite the constant's name.
inline constexpr const char* AVMetadataQuickTimeUserDataKeyFullName = "@nam";
inline constexpr const char* AVMetadataQuickTimeUserDataKeyInformation = "@inf";
inline constexpr const char* AVMetadataQuickTimeUserDataKeyKeywords = "@key";
inline constexpr const char* AVMetadataQuickTimeUserDataKeyMake = "@mak";
inline constexpr const char* AVMetadataQuickTimeUserDataKeyModel = "@mod";
inline constexpr const char* AVMetadataQuickTimeUserDataKeySoftware = "@swr";
inline constexpr const char* AVMetadataQuickTimeUserDataKeyLocationISO6709 = "@xyz";

// QuickTime metadata keys (reverse-domain names of the "mdta" key space).
inline constexpr const char* AVMetadataQuickTimeMetadataKeyAuthor = "com.apple.quicktime.author";
// No common key belongs to this name, nor to the information, keywords and year keys below.
inline constexpr const char* AVMetadataQuickTimeMetadataKeyComment = "com.apple.quicktime.comment";
inline constexpr const char* AVMetadataQuickTimeMetadataKeyCopyright = "com.apple.quicktime.copyright";
inline constexpr const char* AVMetadataQuickTimeMetadataKeyCreationDate = "com.apple.quicktime.creationdate";
inline constexpr const char* AVMetadataQuickTimeMetadataKeyDescription = "com.apple.quicktime.description";
// Shares the common title with the title key below, so a reader that looks for the title by common
// key may meet either.
inline constexpr const char* AVMetadataQuickTimeMetadataKeyDisplayName = "com.apple.quicktime.displayname";
inline constexpr const char* AVMetadataQuickTimeMetadataKeyInformation = "com.apple.quicktime.information";
inline constexpr const char* AVMetadataQuickTimeMetadataKeyKeywords = "com.apple.quicktime.keywords";
// The lookup matches the exact string, so the capitals in "ISO6709" have to stay.
inline constexpr const char* AVMetadataQuickTimeMetadataKeyLocationISO6709 = "com.apple.quicktime.location.ISO6709";
inline constexpr const char* AVMetadataQuickTimeMetadataKeyMake = "com.apple.quicktime.make";
inline constexpr const char* AVMetadataQuickTimeMetadataKeyModel = "com.apple.quicktime.model";
inline constexpr const char* AVMetadataQuickTimeMetadataKeySoftware = "com.apple.quicktime.software";
inline constexpr const char* AVMetadataQuickTimeMetadataKeyTitle = "com.apple.quicktime.title";
inline constexpr const char* AVMetadataQuickTimeMetadataKeyArtist = "com.apple.quicktime.artist";
inline constexpr const char* AVMetadataQuickTimeMetadataKeyAlbum = "com.apple.quicktime.album";
inline constexpr const char* AVMetadataQuickTimeMetadataKeyYear = "com.apple.quicktime.year";

// Every common key above, in the order listed (readers map items onto them).
const std::vector<std::string>& AVMetadataCommonKeys();

// iTunes keys (four-character item names; "@" again stands for the copyright sign).
inline constexpr const char* AVMetadataiTunesMetadataKeySongName = "@nam";
// The same four bytes as the user-data artist key, so the item's key space is what tells the two
// apart.
inline constexpr const char* AVMetadataiTunesMetadataKeyArtist = "@ART";
inline constexpr const char* AVMetadataiTunesMetadataKeyAlbum = "@alb";
inline constexpr const char* AVMetadataiTunesMetadataKeyReleaseDate = "@day";
// Not in the iTunes table, so user comments carry no common key.
inline constexpr const char* AVMetadataiTunesMetadataKeyUserComment = "@cmt";
// Reported under the common key for software.
inline constexpr const char* AVMetadataiTunesMetadataKeyEncodingTool = "@too";
// Reported as the common creator, not as artist or author.
inline constexpr const char* AVMetadataiTunesMetadataKeyComposer = "@wrt";
// No "@" here: fourCharCodeForKey takes the four letters as they are, and no 0xA9 byte is
// involved.
inline constexpr const char* AVMetadataiTunesMetadataKeyCopyright = "cprt";
inline constexpr const char* AVMetadataiTunesMetadataKeyDescription = "desc";
inline constexpr const char* AVMetadataiTunesMetadataKeyCoverArt = "covr";
