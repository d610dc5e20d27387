// Which stored events an upload wants: a target and optional sets of IDs, mapping IDs and tiers.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "sdk/transport/ZTRTarget.h"

class ZTRStorageEventSelector {
 public:
  // An absent set means "any".
  ZTRStorageEventSelector(ZTRTarget target, const std::optional<std::set<std::string>>& eventIDs,
                          const std::optional<std::set<std::string>>& mappingIDs,
                          const std::optional<std::set<long>>& qosTiers)
      : selectedTarget_(target), selectedEventIDs_(eventIDs), selectedMappingIDs_(mappingIDs),
        selectedQosTiers_(qosTiers) {}
  // Any event of the target, or those of the given service tiers.
  explicit ZTRStorageEventSelector(ZTRTarget target) : selectedTarget_(target) {}
  ZTRStorageEventSelector(ZTRTarget target, std::set<long> qosTiers)
      : selectedTarget_(target), selectedQosTiers_(std::move(qosTiers)) {}
  static std::shared_ptr<ZTRStorageEventSelector> eventSelectorForTarget(ZTRTarget target) {
    return std::make_shared<ZTRStorageEventSelector>(target);
  }

  ZTRTarget selectedTarget() const { return selectedTarget_; }
  const std::optional<std::set<std::string>>& selectedEventIDs() const { return selectedEventIDs_; }
  const std::optional<std::set<std::string>>& selectedMappingIDs() const { return selectedMappingIDs_; }
  const std::optional<std::set<long>>& selectedQosTiers() const { return selectedQosTiers_; }

 private:
  ZTRTarget selectedTarget_;
  std::optional<std::set<std::string>> selectedEventIDs_;
  std::optional<std::set<std::string>> selectedMappingIDs_;
  std::optional<std::set<long>> selectedQosTiers_;
};
