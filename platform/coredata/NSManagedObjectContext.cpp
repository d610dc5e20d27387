// The context: uniquing of fetched rows, unsaved changes merged into fetches, validated saves.
#include "platform/coredata/NSManagedObjectContext.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/SQLiteStore.h"
#include "platform/foundation/Exception.h"

namespace {

// Orders values as the store orders its columns: nil, numbers (and dates), text, bytes.
int rank(const Value& value) {
  if (value.isNull()) return 0;
  if (value.isNumber() || value.isDate()) return 1;
  if (value.isString()) return 2;
  return 3;
}

double numeric(const Value& value) {
  return value.isDate() ? value.asDate().timeIntervalSinceReferenceDate() : value.doubleValue();
}

int compareValues(const Value& a, const Value& b) {
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 1: {
      if (a.isInteger() && b.isInteger()) {
        auto x = a.integerValue(), y = b.integerValue();
        return x < y ? -1 : (x > y ? 1 : 0);
      }
      double x = numeric(a), y = numeric(b);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2: {
      int c = a.asString().compare(b.asString());  // byte order, as the store's binary collation
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 3: {
      const auto& x = a.asData();
      const auto& y = b.asData();
      size_t n = std::min(x.size(), y.size());
      int c = n ? std::memcmp(x.data(), y.data(), n) : 0;
      if (c != 0) return c < 0 ? -1 : 1;
      return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    default: return 0;
  }
}

void checkKey(const NSEntityDescription& entity, const std::string& key) {
  if (entity.indexOfAttribute(key) < 0)
    Exception::raise(kInvalidArgumentException, "keypath " + key + " not found in entity <" + entity.name() + ">");
}

}  // namespace

NSManagedObjectContext::~NSManagedObjectContext() = default;

void NSManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator) {
  coordinator_ = std::move(coordinator);
}

SQLiteStore* NSManagedObjectContext::store() const {
  if (!coordinator_ || coordinator_->persistentStores().empty()) return nullptr;
  return &coordinator_->persistentStores().front()->backend();
}

void NSManagedObjectContext::insertObject(const std::shared_ptr<NSManagedObject>& object) {
  if (!object) return;
  auto current = object->context_.lock();
  if (current.get() == this) return;
  if (current || object->storeIdentifier_ != 0)
    Exception::raise(kInvalidArgumentException, "An object may only be inserted once, into a single context");
  object->context_ = weak_from_this();
  object->inserted_ = true;
  object->deleted_ = false;
  object->updated_ = false;
  inserted_.push_back(object);
}

void NSManagedObjectContext::detach(NSManagedObject& object) {
  object.context_.reset();
  object.inserted_ = false;
  object.deleted_ = false;
  object.updated_ = false;
}

void NSManagedObjectContext::deleteObject(const std::shared_ptr<NSManagedObject>& object) {
  if (!object || object->context_.lock().get() != this) return;
  if (object->inserted_) {
    inserted_.erase(std::remove(inserted_.begin(), inserted_.end(), object), inserted_.end());
    detach(*object);
    return;
  }
  object->deleted_ = true;
}

void NSManagedObjectContext::objectDidChange(NSManagedObject&) {}

bool NSManagedObjectContext::hasChanges() const {
  if (!inserted_.empty()) return true;
  for (const auto& [key, object] : registered_)
    if (object->hasChanges()) return true;
  return false;
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::insertedObjects() const { return inserted_; }

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::updatedObjects() const {
  std::vector<std::shared_ptr<NSManagedObject>> result;
  for (const auto& [key, object] : registered_)
    if (object->updated_ && !object->deleted_) result.push_back(object);
  return result;
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::deletedObjects() const {
  std::vector<std::shared_ptr<NSManagedObject>> result;
  for (const auto& [key, object] : registered_)
    if (object->deleted_) result.push_back(object);
  return result;
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::registeredObjects() const {
  std::vector<std::shared_ptr<NSManagedObject>> result;
  for (const auto& [key, object] : registered_) result.push_back(object);
  result.insert(result.end(), inserted_.begin(), inserted_.end());
  return result;
}

void NSManagedObjectContext::reset() {
  for (auto& [key, object] : registered_) detach(*object);
  for (auto& object : inserted_) detach(*object);
  registered_.clear();
  inserted_.clear();
}

bool NSManagedObjectContext::save(Error* error) {
  if (!hasChanges()) return true;

  std::vector<std::shared_ptr<NSManagedObject>> updated = updatedObjects();
  std::vector<Error> errors;
  for (const auto& object : inserted_) {
    Error objectError;
    if (!object->validateForInsert(&objectError)) errors.push_back(objectError);
  }
  for (const auto& object : updated) {
    Error objectError;
    if (!object->validateForUpdate(&objectError)) errors.push_back(objectError);
  }
  if (errors.size() == 1) {
    setError(error, errors.front());
    return false;
  }
  if (errors.size() > 1) {
    Error multiple = Error::withDescription(kCocoaErrorDomain, NSValidationMultipleErrorsError,
                                            "Multiple validation errors occurred.");
    Value::Array details;
    for (const auto& each : errors) details.push_back(Value::object(std::make_shared<Error>(each)));
    multiple.mutableUserInfo().set(NSDetailedErrorsKey, Value(std::move(details)));
    setError(error, multiple);
    return false;
  }

  SQLiteStore* backend = store();
  if (!backend) {
    setError(error,
             Error::withDescription(kCocoaErrorDomain, NSPersistentStoreSaveError,
                                    "This coordinator has no persistent stores. It cannot perform a save operation."));
    return false;
  }

  std::vector<StoreChange> changes;
  for (const auto& object : inserted_) {
    StoreChange change;
    change.kind = StoreChange::Kind::Insert;
    change.entity = object->entity_.get();
    for (size_t i = 0; i < object->values_.size(); ++i) {
      if (object->values_[i].isNull()) continue;
      change.attributes.push_back(static_cast<int>(i));
      change.values.push_back(object->values_[i]);
    }
    changes.push_back(std::move(change));
  }
  for (const auto& object : updated) {
    StoreChange change;
    change.kind = StoreChange::Kind::Update;
    change.entity = object->entity_.get();
    change.row = object->storeIdentifier_;
    for (size_t i = 0; i < object->values_.size(); ++i) {
      if (object->values_[i] == object->committed_[i] && object->values_[i].type() == object->committed_[i].type())
        continue;
      change.attributes.push_back(static_cast<int>(i));
      change.values.push_back(object->values_[i]);
    }
    changes.push_back(std::move(change));
  }
  std::vector<std::shared_ptr<NSManagedObject>> deleted = deletedObjects();
  for (const auto& object : deleted) {
    StoreChange change;
    change.kind = StoreChange::Kind::Delete;
    change.entity = object->entity_.get();
    change.row = object->storeIdentifier_;
    changes.push_back(std::move(change));
  }

  std::vector<int64_t> rows;
  if (!backend->applyChanges(changes, &rows, error)) return false;

  for (size_t i = 0; i < inserted_.size(); ++i) {
    auto& object = inserted_[i];
    object->storeIdentifier_ = rows[i];
    object->committed_ = object->values_;
    object->inserted_ = false;
    registered_[{object->entity_->name(), rows[i]}] = object;
  }
  inserted_.clear();
  for (const auto& object : updated) {
    object->committed_ = object->values_;
    object->updated_ = false;
  }
  for (const auto& object : deleted) {
    registered_.erase({object->entity_->name(), object->storeIdentifier_});
    detach(*object);
  }
  return true;
}

std::shared_ptr<NSEntityDescription> NSManagedObjectContext::entityForRequest(const NSFetchRequest& request) const {
  if (!coordinator_ || !coordinator_->managedObjectModel())
    Exception::raise(kInternalInconsistencyException, "This context has no persistent store coordinator");
  auto entity = coordinator_->managedObjectModel()->entityNamed(request.entityName());
  if (!entity)
    Exception::raise(kInvalidArgumentException, "executeFetchRequest:error: A fetch request must have an entity (\"" +
                                                    request.entityName() + "\").");
  if (request.predicate() && !request.predicate()->isConstant()) checkKey(*entity, request.predicate()->key());
  for (const auto& descriptor : request.sortDescriptors()) checkKey(*entity, descriptor.key());
  return entity;
}

std::optional<std::vector<std::shared_ptr<NSManagedObject>>>
NSManagedObjectContext::fetch(const NSFetchRequest& request, Error* error) {
  auto entity = entityForRequest(request);
  const NSPredicate* predicate = request.predicate().get();
  bool pending = request.includesPendingChanges();
  auto matches = [&](const NSManagedObject& object) { return !predicate || predicate->evaluateWithObject(object); };

  std::vector<std::shared_ptr<NSManagedObject>> result;
  std::set<const NSManagedObject*> seen;
  if (SQLiteStore* backend = store()) {
    auto rows =
        backend->fetchRows(*entity, predicate, request.sortDescriptors(), pending ? 0 : request.fetchLimit(), error);
    if (!rows) return std::nullopt;
    for (auto& row : *rows) {
      auto& slot = registered_[{entity->name(), row.row}];
      if (!slot) {
        slot = NSManagedObject::makeObjectForEntity(entity);
        slot->values_ = row.values;
        slot->committed_ = std::move(row.values);
        slot->storeIdentifier_ = row.row;
        slot->context_ = weak_from_this();
      }
      if (pending && (slot->deleted_ || (slot->updated_ && !matches(*slot)))) continue;
      seen.insert(slot.get());
      result.push_back(slot);
    }
  }
  if (!pending) return result;

  // Unsaved edits can make a stored object match; unsaved inserts are there too.
  for (const auto& [key, object] : registered_)
    if (key.first == entity->name() && object->updated_ && !object->deleted_ && !seen.count(object.get()) &&
        matches(*object))
      result.push_back(object);
  for (const auto& object : inserted_)
    if (object->entity_->name() == entity->name() && matches(*object)) result.push_back(object);

  const auto& sort = request.sortDescriptors();
  if (!sort.empty()) {
    std::stable_sort(result.begin(), result.end(), [&](const auto& a, const auto& b) {
      for (const auto& descriptor : sort) {
        int c = compareValues(a->valueForKey(descriptor.key()), b->valueForKey(descriptor.key()));
        if (c != 0) return descriptor.ascending() ? c < 0 : c > 0;
      }
      return false;
    });
  }
  if (request.fetchLimit() > 0 && result.size() > request.fetchLimit()) result.resize(request.fetchLimit());
  return result;
}

std::optional<std::vector<std::shared_ptr<NSManagedObject>>>
NSManagedObjectContext::executeFetchRequest(const NSFetchRequest& request, Error* error) {
  return fetch(request, error);
}

size_t NSManagedObjectContext::countForFetchRequest(const NSFetchRequest& request, Error* error) {
  if (request.includesPendingChanges()) {
    auto objects = fetch(request, error);
    return objects ? objects->size() : NSNotFound;
  }
  auto entity = entityForRequest(request);
  SQLiteStore* backend = store();
  if (!backend) return 0;
  auto count = backend->countRows(*entity, request.predicate().get(), request.fetchLimit(), error);
  return count ? static_cast<size_t>(*count) : NSNotFound;
}
