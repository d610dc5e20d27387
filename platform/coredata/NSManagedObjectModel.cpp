// Loading, checking and writing object models in the JSON model resource format.
#include "platform/coredata/NSManagedObjectModel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unistd.h>

#include "platform/coredata/CoreDataErrors.h"
#include "platform/foundation/JSONReading.h"
#include "platform/foundation/JSONSerialization.h"

namespace {

Error modelError(const std::string& url, const std::string& reason) {
  Error error = Error::withDescription(kCocoaErrorDomain, 259, "The model resource could not be read: " + reason);
  error.mutableUserInfo().set(kFilePathErrorKey, url);
  return error;
}

// Names become SQL identifiers, so only plain identifiers are taken: ASCII letters, digits and
// "_", beginning with a letter.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 128 || !isLetter(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

char upperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The names met so far, letter case ignored (ASCII, as SQLite compares identifiers): a table of
// their places, open addressing, made once at the size of the list, with no copy of any name.
class FoldedNames {
 public:
  explicit FoldedNames(size_t count) : slots_(std::bit_ceil(count * 2 + 2), nullptr) {}
  // False when an equal name was added before.
  bool insert(const std::string& name) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(name) & mask;; i = (i + 1) & mask) {
      if (!slots_[i]) {
        slots_[i] = &name;
        return true;
      }
      if (equalFolded(*slots_[i], name)) return false;
    }
  }

 private:
  static size_t hash(std::string_view name) {
    uint64_t h = 14695981039346656037ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(upperASCII(c))) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  static bool equalFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (upperASCII(a[i]) != upperASCII(b[i])) return false;
    return true;
  }
  std::vector<const std::string*> slots_;
};

bool checkEntities(const std::vector<std::shared_ptr<NSEntityDescription>>& entities, std::string* reason) {
  FoldedNames entityNames(entities.size());
  for (const auto& entity : entities) {
    if (!entity || !isPlainIdentifier(entity->name())) {
      *reason = "entity name '" + (entity ? entity->name() : std::string()) + "' is not a plain identifier";
      return false;
    }
    if (!entityNames.insert(entity->name())) {
      *reason = "entity '" + entity->name() + "' appears twice";
      return false;
    }
    FoldedNames attributeNames(entity->properties().size());
    for (const auto& attribute : entity->properties()) {
      if (!isPlainIdentifier(attribute.name())) {
        *reason = "attribute name '" + attribute.name() + "' is not a plain identifier";
        return false;
      }
      if (!attributeNames.insert(attribute.name())) {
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

// What a model resource says of its entities, kept as its JSON text is read: only the fields that
// a model is made of, each as the last of a repeated key (as a dictionary read from the text keeps
// it), without a value of the whole text.
class ModelText final : public JSONEvents {
 public:
  struct Attribute {
    bool isDictionary = false;
    std::optional<std::string> name;  // when the last "name" is a string
    std::optional<std::string> type;  // "attributeType", likewise
    enum class Optional : uint8_t { Absent, True, False, NotBool } optional = Optional::Absent;
  };
  struct Entity {
    bool isDictionary = false;
    std::optional<std::string> name;
    std::optional<std::string> className;  // "representedClassName"
    bool attributesAreArray = false;       // the last "attributes" is an array: these are its values
    std::vector<Attribute> attributes;
  };
  bool topIsDictionary = false;
  bool entitiesAreArray = false;  // the top's last "entities" is an array: these are its values
  std::vector<Entity> entities;

  void open(bool dictionary) override {
    Role role = Role::Other;
    if (open_.empty()) {
      topIsDictionary = dictionary;
      if (dictionary) role = Role::Top;
    } else {
      switch (open_.back()) {
        case Role::Top:
          if (field_ == Field::Entities) {
            entitiesAreArray = !dictionary;
            if (!dictionary) {
              entities.clear();
              role = Role::Entities;
            }
          }
          break;
        case Role::Entities:
          entities.emplace_back().isDictionary = dictionary;
          if (dictionary) role = Role::Entity;
          break;
        case Role::Entity:
          if (field_ == Field::Attributes) {
            Entity& entity = entities.back();
            entity.attributesAreArray = !dictionary;
            if (!dictionary) {
              entity.attributes.clear();
              role = Role::Attributes;
            }
          } else {
            other();
          }
          break;
        case Role::Attributes:
          entities.back().attributes.emplace_back().isDictionary = dictionary;
          if (dictionary) role = Role::Attribute;
          break;
        case Role::Attribute: other(); break;
        case Role::Other: break;
      }
    }
    open_.push_back(role);
    field_ = Field::None;
  }
  void close() override {
    open_.pop_back();
    field_ = Field::None;
  }
  void key(std::string_view key) override {
    field_ = Field::None;
    switch (open_.back()) {
      case Role::Top:
        if (key == "entities") field_ = Field::Entities;
        break;
      case Role::Entity:
        if (key == "name") field_ = Field::Name;
        else if (key == "representedClassName") field_ = Field::ClassName;
        else if (key == "attributes") field_ = Field::Attributes;
        break;
      case Role::Attribute:
        if (key == "name") field_ = Field::AttributeName;
        else if (key == "attributeType") field_ = Field::AttributeType;
        else if (key == "optional") field_ = Field::Optional;
        break;
      default: break;
    }
  }
  void string(std::string_view text) override {
    if (std::optional<std::string>* field = stringField()) field->emplace(text);
    else other();
    field_ = Field::None;
  }
  void scalar(const Value& value) override {
    if (!open_.empty() && open_.back() == Role::Attribute && field_ == Field::Optional && value.isBool())
      entities.back().attributes.back().optional =
          value.boolValue() ? Attribute::Optional::True : Attribute::Optional::False;
    else other();
    field_ = Field::None;
  }

 private:
  enum class Role : uint8_t { Other, Top, Entities, Entity, Attributes, Attribute };
  // The field of the dictionary open whose value comes next.
  enum class Field : uint8_t { None, Entities, Name, ClassName, Attributes, AttributeName, AttributeType, Optional };

  // The string field that the value to come is, if it is one.
  std::optional<std::string>* stringField() {
    if (open_.empty()) return nullptr;
    if (open_.back() == Role::Entity) {
      if (field_ == Field::Name) return &entities.back().name;
      if (field_ == Field::ClassName) return &entities.back().className;
    } else if (open_.back() == Role::Attribute) {
      if (field_ == Field::AttributeName) return &entities.back().attributes.back().name;
      if (field_ == Field::AttributeType) return &entities.back().attributes.back().type;
    }
    return nullptr;
  }
  // A value that is not of the kind its place asks for (or not a string where one is asked):
  // the field it is the last value of no longer holds one of that kind; an element of the list of
  // entities or of attributes is one that is not a dictionary.
  void other() {
    if (open_.empty()) return;
    switch (open_.back()) {
      case Role::Top:
        if (field_ == Field::Entities) entitiesAreArray = false;
        break;
      case Role::Entities: entities.emplace_back(); break;
      case Role::Entity:
        if (field_ == Field::Name) entities.back().name.reset();
        else if (field_ == Field::ClassName) entities.back().className.reset();
        else if (field_ == Field::Attributes) entities.back().attributesAreArray = false;
        break;
      case Role::Attributes: entities.back().attributes.emplace_back(); break;
      case Role::Attribute: {
        Attribute& attribute = entities.back().attributes.back();
        if (field_ == Field::AttributeName) attribute.name.reset();
        else if (field_ == Field::AttributeType) attribute.type.reset();
        else if (field_ == Field::Optional) attribute.optional = Attribute::Optional::NotBool;
        break;
      }
      case Role::Other: break;
    }
  }

  std::vector<Role> open_;  // the role of each container open, innermost last
  Field field_ = Field::None;
};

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
  // Read with the system's own JSON reader, which hands the values over as it reads them: a launch
  // reads the application's model (14 KB) before its first screen, which the general-purpose JSON
  // library took 2.7 million instructions to do (its stream and its locale included), a sixth of
  // the launch, and a value of the whole text (some 1,000 values, each key and string a copy) 0.7
  // million.
  ModelText modelText;
  if (!JSONSerialization::readJSONEvents(text, modelText) || !modelText.topIsDictionary ||
      !modelText.entitiesAreArray) {
    setError(error, modelError(url, "not a model"));
    return nullptr;
  }
  std::vector<std::shared_ptr<NSEntityDescription>> entities;
  entities.reserve(modelText.entities.size());
  for (ModelText::Entity& entityText : modelText.entities) {
    if (!entityText.isDictionary || !entityText.name || !entityText.attributesAreArray) {
      setError(error, modelError(url, "malformed entity"));
      return nullptr;
    }
    auto entity = std::make_shared<NSEntityDescription>(std::move(*entityText.name));
    if (entityText.className) entity->setManagedObjectClassName(std::move(*entityText.className));
    std::vector<NSAttributeDescription> attributes;
    attributes.reserve(entityText.attributes.size());
    for (ModelText::Attribute& attributeText : entityText.attributes) {
      using Optional = ModelText::Attribute::Optional;
      if (!attributeText.name || !attributeText.type || attributeText.optional == Optional::NotBool) {
        setError(error, modelError(url, "malformed attribute"));
        return nullptr;
      }
      attributes.emplace_back(std::move(*attributeText.name),
                              NSAttributeDescription::attributeTypeForName(*attributeText.type),
                              attributeText.optional != Optional::False);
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
