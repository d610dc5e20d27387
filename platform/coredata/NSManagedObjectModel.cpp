// Loading, checking and writing object models in the JSON model resource format.
#include "platform/coredata/NSManagedObjectModel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <unistd.h>

#include "platform/coredata/CoreDataErrors.h"
#include "platform/foundation/JSONSerialization.h"

namespace {

Error modelError(const std::string& url, const std::string& reason) {
  Error error = Error::withDescription(kCocoaErrorDomain, 259, "The model resource could not be read: " + reason);
  error.mutableUserInfo().set(kFilePathErrorKey, url);
  return error;
}

// Names become SQL identifiers, so only plain identifiers are taken.
bool isPlainIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 128 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string folded(const std::string& name) {
  std::string result = name;
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

bool checkEntities(const std::vector<std::shared_ptr<NSEntityDescription>>& entities, std::string* reason) {
  std::set<std::string> entityNames;
  for (const auto& entity : entities) {
    if (!entity || !isPlainIdentifier(entity->name())) {
      *reason = "entity name '" + (entity ? entity->name() : std::string()) + "' is not a plain identifier";
      return false;
    }
    if (!entityNames.insert(folded(entity->name())).second) {
      *reason = "entity '" + entity->name() + "' appears twice";
      return false;
    }
    std::set<std::string> attributeNames;
    for (const auto& attribute : entity->properties()) {
      if (!isPlainIdentifier(attribute.name())) {
        *reason = "attribute name '" + attribute.name() + "' is not a plain identifier";
        return false;
      }
      if (!attributeNames.insert(folded(attribute.name())).second) {
        *reason = "attribute '" + attribute.name() + "' appears twice in '" + entity->name() + "'";
        return false;
      }
      if (attribute.attributeType() == NSUndefinedAttributeType) {
        *reason = "attribute '" + attribute.name() + "' has no known type";
        return false;
      }
    }
  }
  return true;
}

// The whole of a regular file's bytes; false when it cannot be read.
bool readWholeFile(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[16384];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text->append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

std::shared_ptr<NSManagedObjectModel> NSManagedObjectModel::modelWithContentsOfURL(const std::string& url,
                                                                                   Error* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path(url);
  if (fs::is_directory(path, ec)) path /= path.stem().string() + ".mom";
  std::string text;
  if (!readWholeFile(path.string(), &text)) {
    setError(error, modelError(url, "no such file"));
    return nullptr;
  }
  // Read with the system's own JSON reader: a launch reads the application's model (14 KB) before
  // its first screen, which the general-purpose JSON library took 2.7 million instructions to do
  // (its stream and its locale included), a sixth of the launch.
  std::optional<Value> json = JSONSerialization::JSONObjectWithString(text);
  const Value* entitiesJson = json && json->isDictionary() ? json->asDictionary().find("entities") : nullptr;
  if (!entitiesJson || !entitiesJson->isArray()) {
    setError(error, modelError(url, "not a model"));
    return nullptr;
  }
  auto stringField = [](const Value& object, std::string_view key) -> const std::string* {
    const Value* field = object.asDictionary().find(key);
    return field && field->isString() ? &field->asString() : nullptr;
  };
  std::vector<std::shared_ptr<NSEntityDescription>> entities;
  for (const Value& entityJson : entitiesJson->asArray()) {
    const std::string* name = entityJson.isDictionary() ? stringField(entityJson, "name") : nullptr;
    const Value* attributesJson = entityJson.isDictionary() ? entityJson.asDictionary().find("attributes") : nullptr;
    if (!name || !attributesJson || !attributesJson->isArray()) {
      setError(error, modelError(url, "malformed entity"));
      return nullptr;
    }
    auto entity = std::make_shared<NSEntityDescription>(*name);
    if (const std::string* className = stringField(entityJson, "representedClassName"))
      entity->setManagedObjectClassName(*className);
    std::vector<NSAttributeDescription> attributes;
    for (const Value& attributeJson : attributesJson->asArray()) {
      const std::string* attributeName = attributeJson.isDictionary() ? stringField(attributeJson, "name") : nullptr;
      const std::string* type = attributeName ? stringField(attributeJson, "attributeType") : nullptr;
      const Value* optional = type ? attributeJson.asDictionary().find("optional") : nullptr;
      if (!type || (optional && !optional->isBool())) {
        setError(error, modelError(url, "malformed attribute"));
        return nullptr;
      }
      attributes.emplace_back(*attributeName, NSAttributeDescription::attributeTypeForName(*type),
                              optional ? optional->boolValue() : true);
    }
    entity->setProperties(std::move(attributes));
    entities.push_back(std::move(entity));
  }
  auto model = std::make_shared<NSManagedObjectModel>();
  Error checkError;
  if (!model->setEntities(std::move(entities), &checkError)) {
    setError(error, modelError(url, checkError.localizedDescription()));
    return nullptr;
  }
  return model;
}

bool NSManagedObjectModel::setEntities(std::vector<std::shared_ptr<NSEntityDescription>> entities, Error* error) {
  std::string reason;
  if (!checkEntities(entities, &reason)) {
    setError(error, Error::withDescription(kCocoaErrorDomain, NSCoreDataError, reason));
    return false;
  }
  entities_ = std::move(entities);
  return true;
}

std::map<std::string, std::shared_ptr<NSEntityDescription>> NSManagedObjectModel::entitiesByName() const {
  std::map<std::string, std::shared_ptr<NSEntityDescription>> result;
  for (const auto& entity : entities_) result.emplace(entity->name(), entity);
  return result;
}

std::shared_ptr<NSEntityDescription> NSManagedObjectModel::entityNamed(const std::string& name) const {
  for (const auto& entity : entities_)
    if (entity->name() == name) return entity;
  return nullptr;
}

std::string NSManagedObjectModel::serializedRepresentation() const {
  // Written by hand, one attribute a line, so that the resource reads well in a diff.
  auto quoted = [](const std::string& s) { return nlohmann::json(s).dump(); };
  std::string out = "{\n  \"entities\": [\n";
  for (size_t e = 0; e < entities_.size(); ++e) {
    const auto& entity = *entities_[e];
    out += "    {\n      \"name\": " + quoted(entity.name()) + ",\n";
    out += "      \"representedClassName\": " + quoted(entity.managedObjectClassName()) + ",\n";
    out += "      \"attributes\": [\n";
    const auto& attributes = entity.properties();
    for (size_t a = 0; a < attributes.size(); ++a) {
      out += "        {\"name\": " + quoted(attributes[a].name()) + ", \"attributeType\": " +
             quoted(NSAttributeDescription::nameForAttributeType(attributes[a].attributeType())) +
             ", \"optional\": " + (attributes[a].isOptional() ? "true" : "false") + "}";
      out += a + 1 < attributes.size() ? ",\n" : "\n";
    }
    out += "      ]\n    }";
    out += e + 1 < entities_.size() ? ",\n" : "\n";
  }
  out += "  ]\n}\n";
  return out;
}
