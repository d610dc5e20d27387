// Path text helpers (the platform's NSString path methods) and the single-component guard
// that keeps names from outside inside the folder they are joined to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace PathUtil {

// "a/b" + "c" -> "a/b/c"; collapses doubled separators at the joint; an empty base gives the component.
std::string appendingPathComponent(std::string_view base, std::string_view component);
std::string lastPathComponent(std::string_view path);          // "/a/b.jpg" -> "b.jpg", "/" -> "/"
std::string deletingLastPathComponent(std::string_view path);  // "/a/b.jpg" -> "/a", "/a" -> "/", "a" -> ""
std::string pathExtension(std::string_view path);              // "b.tar.gz" -> "gz", ".profile" -> ""
std::string deletingPathExtension(std::string_view path);      // "/a/b.jpg" -> "/a/b"
std::string appendingPathExtension(std::string_view path, std::string_view extension);

// Lexically removes ".", ".." and repeated separators ("/a/./b/../c" -> "/a/c"); ".." never climbs
// above the root of an absolute path.
std::string standardizingPath(std::string_view path);

// True for a name that can only mean one entry of a folder: not empty, not "." or "..",
// without "/" or NUL.
bool isSafePathComponent(std::string_view name);
// folder + name when name is a safe single component, else nullopt.
std::optional<std::string> safeAppendingPathComponent(std::string_view folder, std::string_view name);
// True when path (after standardizing) is folder itself or lies below it.
bool isPathInside(std::string_view folder, std::string_view path);

}  // namespace PathUtil
