// Loading, checking and writing object models in the JSON model resource format.
#include "platform/coredata/NSManagedObjectModel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/coredata/CoreDataErrors.h"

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

}  // namespace

std::shared_ptr<NSManagedObjectModel> NSManagedObjectModel::modelWithContentsOfURL(const std::string& url,
                                                                                   Error* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path(url);
  if (fs::is_directory(path, ec)) path /= path.stem().string() + ".mom";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    setError(error, modelError(url, "no such file"));
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();

  nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("entities") || !json["entities"].is_array()) {
    setError(error, modelError(url, "not a model"));
    return nullptr;
  }
  std::vector<std::shared_ptr<NSEntityDescription>> entities;
  for (const auto& entityJson : json["entities"]) {
    if (!entityJson.is_object() || !entityJson.contains("name") || !entityJson["name"].is_string() ||
        !entityJson.contains("attributes") || !entityJson["attributes"].is_array()) {
      setError(error, modelError(url, "malformed entity"));
      return nullptr;
    }
    auto entity = std::make_shared<NSEntityDescription>(entityJson["name"].get<std::string>());
    if (entityJson.contains("representedClassName") && entityJson["representedClassName"].is_string())
      entity->setManagedObjectClassName(entityJson["representedClassName"].get<std::string>());
    std::vector<NSAttributeDescription> attributes;
    for (const auto& attributeJson : entityJson["attributes"]) {
      if (!attributeJson.is_object() || !attributeJson.contains("name") || !attributeJson["name"].is_string() ||
          !attributeJson.contains("attributeType") || !attributeJson["attributeType"].is_string()) {
        setError(error, modelError(url, "malformed attribute"));
        return nullptr;
      }
      bool optional = true;
      if (attributeJson.contains("optional")) {
        if (!attributeJson["optional"].is_boolean()) {
          setError(error, modelError(url, "malformed attribute"));
          return nullptr;
        }
        optional = attributeJson["optional"].get<bool>();
      }
      attributes.emplace_back(
          attributeJson["name"].get<std::string>(),
          NSAttributeDescription::attributeTypeForName(attributeJson["attributeType"].get<std::string>()), optional);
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
