// The --export of a run: the current version of every photo and video the user let the
// application see, written into a folder as files a photographer can recognise and sort.
#pragma once

#include <optional>
#include <string>

class LibraryExport {
 public:
  // Writes each asset's current version (its edited render, or its original) into folder, made
  // when missing. The library's files are only read.
  // - Only what the user's answer to the photo-access question lets the application see: nothing
  //   under denied or restricted access (false, with the reason on stderr), the chosen photos
  //   under limited access.
  // - A file is named after the library's name of the asset, with the extension of what its bytes
  //   are (a PNG edited in place is a JPEG render: "Garden.jpg"); a copy the application made is
  //   named after the asset it was made from, "Summit copy.jpg"; a taken name gets " 2", " 3"...
  //   A file an earlier export wrote for the same asset is replaced, not joined by a " 2".
  // - Each file is written under a temporary name in the folder and renamed once complete and on
  //   the disk: a run killed meanwhile leaves no half-written file under an asset's name (and the
  //   next export removes what it left). A full disk stops the export with one message (false);
  //   the files written whole stay.
  // - Its modification time is the asset's creation date as the library holds it, so the dates
  //   the user set ("set date now", a form's or a schema's creation date) sort the files.
  // - Never into the library (whyFolderIsRefused), and never over one of the library's files: a file
  //   in the folder is replaced only when it carries this program's mark for the same asset.
  // Prints "Exported PATH" for each file; false when one could not be written.
  static bool writeToFolder(const std::string& folder);

  // Why folder may not take an export of the open shared library, or nothing when it may. The
  // library's folders are its folder, the folders elsewhere its links lead into and the folder in
  // the home that keeps its index, imported copies and renders; an export folder that is one of
  // them, lies inside one or holds one is refused, compared with every symbolic link resolved (the
  // part of the folder still to be made read as making it will read it).
  static std::optional<std::string> whyFolderIsRefused(const std::string& folder);
};
