// The source of an image of a database file (SQLiteFileImage.h) for its .inc file, made by the test
// that checks the image against a file made by SQL.
#pragma once

#include <string>

#include "platform/foundation/Data.h"

// The runs of bytes between long runs of zeros, as string literals with every byte outside
// printable ASCII in octal, under heading (comment lines, each ending in a newline).
std::string sqliteFileImageSource(const Data& bytes, const std::string& heading);

// Writes the source at the path that the variable CORV_WRITE_DATABASE_IMAGE names, when it is set
// (to write an image again after its schema changed); false when the write failed.
bool writeSQLiteFileImageSourceWhenAsked(const Data& bytes, const std::string& heading);
