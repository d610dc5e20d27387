// Path text helpers.
#include "platform/foundation/PathUtil.h"

#include <vector>

#include "platform/foundation/CompilerQuirks.h"

namespace PathUtil {

namespace {
std::string_view trimTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Whether the path is its own standard form: not empty, no empty, "." or ".." component, no "/"
// at the end but the root's own (most paths asked about, already standardized once).
bool isStandardPath(std::string_view path) {
  if (path.empty()) return false;
  if (path == "/") return true;
  size_t i = path.front() == '/' ? 1 : 0;
  for (;;) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == "." || part == "..") return false;
    if (j == path.size()) return true;
    i = j + 1;
  }
}
}  // namespace

std::string appendingPathComponent(std::string_view base, std::string_view component) {
  while (!component.empty() && component.front() == '/') component.remove_prefix(1);
  if (base.empty()) return std::string(component);
  base = trimTrailingSlashes(base);
  if (component.empty()) return std::string(base);
  // Made at its full length at once: grown by the slash and then the name, a path of a usual length
  // was allocated two or three times over.
  bool slash = base.back() != '/';
  std::string out;
  out.reserve(base.size() + (slash ? 1 : 0) + component.size());
  out.append(base);
  if (slash) out += '/';
  out.append(component);
  return out;
}

std::string lastPathComponent(std::string_view path) {
  path = trimTrailingSlashes(path);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path) {
  path = trimTrailingSlashes(path);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(trimTrailingSlashes(path.substr(0, slash)));
}

std::string pathExtension(std::string_view path) {
  std::string last = lastPathComponent(path);
  auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return last.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view path) {
  path = trimTrailingSlashes(path);
  std::string ext = pathExtension(path);
  if (ext.empty()) {
    // "name." has an empty extension but still loses its dot, as on the platform.
    std::string last = lastPathComponent(path);
    if (last.size() > 1 && last.back() == '.') return std::string(path.substr(0, path.size() - 1));
    return std::string(path);
  }
  return std::string(path.substr(0, path.size() - ext.size() - 1));
}

std::string appendingPathExtension(std::string_view path, std::string_view extension) {
  std::string out(trimTrailingSlashes(path));
  if (extension.empty()) return out;
  out += '.';
  out += extension;
  return out;
}

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
std::string standardizingPath(std::string_view path) {
  if (isStandardPath(path)) return std::string(path);
  bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}
CORV_GCC_FALSE_POSITIVE_END

bool isSafePathComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> safeAppendingPathComponent(std::string_view folder, std::string_view name) {
  if (!isSafePathComponent(name)) return std::nullopt;
  return appendingPathComponent(folder, name);
}

bool isPathInside(std::string_view folder, std::string_view path) {
  std::string f = standardizingPath(folder);
  std::string p = standardizingPath(path);
  if (p == f) return true;
  if (f == "/") return !p.empty() && p.front() == '/';
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

}  // namespace PathUtil
