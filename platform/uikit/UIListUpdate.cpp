// Batch update arithmetic: deletes apply to old indexes, inserts to new ones, moves keep their row.
#include "platform/uikit/UIListUpdate.h"

#include "platform/foundation/Exception.h"

namespace {
// Places survivors of an old sequence into new slots. `fixedNew` are the new indexes already
// taken (inserts and move destinations); survivors fill the rest in order.
std::vector<long> place(long newCount, const std::set<long>& fixedNew, const std::vector<long>& survivors) {
  // The size is clamped at 0 because a negative count cast to size_t would ask for a huge vector.
  // Slots start at -1, which resolve reads as "no old entry lands here".
  std::vector<long> out(static_cast<size_t>(std::max(0L, newCount)), -1);
  size_t next = 0;
  for (long i = 0; i < newCount; ++i) {
    // Taken slots keep their -1 and use up no survivor. With newCount 4, fixedNew {1} and
    // survivors {0, 2, 3} the result is {0, -1, 2, 3}. When survivors run out, the remaining slots
    // stay -1.
    if (fixedNew.count(i)) continue;
    if (next < survivors.size()) out[i] = survivors[next++];
  }
  return out;
}
}  // namespace

// Reloads count as changes too, although they move nothing.
bool UIListUpdate::empty() const {
  return deletedSections.empty() && insertedSections.empty() && reloadedSections.empty() && movedSections.empty() &&
         deletedRows.empty() && insertedRows.empty() && reloadedRows.empty() && movedRows.empty();
}

void UIListUpdate::resolve(const std::vector<long>& oldCounts, const std::vector<long>& newCounts,
                           const std::string& rowWord) {
  long oldSections = static_cast<long>(oldCounts.size());
  long newSections = static_cast<long>(newCounts.size());
  // Throws, so the code after a failed check does not run and may index with the values just
  // checked.
  auto invalid = [](const std::string& why) {
    throw Exception(kInternalInconsistencyException, "Invalid update: " + why);
  };

  // Sections.
  long expectedSections =
      oldSections - static_cast<long>(deletedSections.size()) + static_cast<long>(insertedSections.size());
  // Moves are left out because they do not change the total: 3 old sections with 1 deleted and 2
  // inserted must give 4.
  if (expectedSections != newSections) {
    invalid("invalid number of sections. The number of sections contained after the update (" +
            std::to_string(newSections) + ") must be equal to the number of sections contained before the update (" +
            std::to_string(oldSections) + "), plus or minus the number of sections inserted or deleted (" +
            std::to_string(insertedSections.size()) + " inserted, " + std::to_string(deletedSections.size()) +
            " deleted).");
  }
  for (long s : deletedSections)
    if (s < 0 || s >= oldSections)
      invalid("attempt to delete section " + std::to_string(s) + ", but there are only " + std::to_string(oldSections) +
              " sections before the update");
  for (long s : insertedSections)
    if (s < 0 || s >= newSections)
      invalid("attempt to insert section " + std::to_string(s) + " but there are only " + std::to_string(newSections) +
              " sections after the update");
  // Inserted sections and move destinations claim their new slots first; the untouched sections
  // then flow around them in their old order.
  std::set<long> fixedNew = insertedSections;
  std::set<long> movedFrom;
  std::map<long, long> sectionMoveTo;
  for (auto& [from, to] : movedSections) {
    fixedNew.insert(to);
    movedFrom.insert(from);
    sectionMoveTo[from] = to;
  }
  std::vector<long> survivors;
  for (long s = 0; s < oldSections; ++s)
    if (!deletedSections.count(s) && !movedFrom.count(s)) survivors.push_back(s);
  auto placed = place(newSections, fixedNew, survivors);
  sectionMap_.assign(static_cast<size_t>(oldSections), -1);
  // place answers new to old, so the result is turned round here. With 3 sections, deleting 0 and
  // inserting at 2 gives placed {1, 2, -1} and sectionMap_ {-1, 0, 1}.
  for (long n = 0; n < newSections; ++n)
    if (placed[n] >= 0) sectionMap_[placed[n]] = n;
  // Moved sections were kept out of the survivors, so their entries are still -1 and are written
  // here.
  for (auto& [from, to] : sectionMoveTo)
    if (from >= 0 && from < oldSections) sectionMap_[from] = to;

  // Rows, per new section.
  std::map<long, std::set<long>> fixedRows;
  std::map<long, std::vector<long>> deletedIn;
  for (auto& p : insertedRows) {
    // The section is tested before the row because newCounts is indexed by it; the same order
    // protects oldCounts in the check on deletes.
    if (p.section() < 0 || p.section() >= newSections || p.row() < 0 || p.row() >= newCounts[p.section()]) {
      invalid("attempt to insert " + rowWord + " " + std::to_string(p.row()) + " into section " +
              std::to_string(p.section()) + ", but there are only " +
              std::to_string(p.section() >= 0 && p.section() < newSections ? newCounts[p.section()] : 0) + " " +
              rowWord + "s in section " + std::to_string(p.section()) + " after the update");
    }
    fixedRows[p.section()].insert(p.row());
  }
  for (auto& p : deletedRows) {
    if (p.section() < 0 || p.section() >= oldSections || p.row() < 0 || p.row() >= oldCounts[p.section()]) {
      invalid("attempt to delete " + rowWord + " " + std::to_string(p.row()) + " from section " +
              std::to_string(p.section()) + " which only contains " +
              std::to_string(p.section() >= 0 && p.section() < oldSections ? oldCounts[p.section()] : 0) + " " +
              rowWord + "s before the update");
    }
  }
  std::set<NSIndexPath> movedFromRows;
  std::map<long, long> movesInto, movesOutOf;
  // A move fills a slot in the new section, and its mapping is final here. Arrivals are counted by
  // new section and departures by old section, as the balance below needs both.
  for (auto& [from, to] : movedRows) {
    movedFromRows.insert(from);
    fixedRows[to.section()].insert(to.row());
    rowMap_[from] = to;
    ++movesInto[to.section()];
    ++movesOutOf[from.section()];
  }
  fresh_.clear();
  for (auto& p : insertedRows) fresh_.insert(p);
  for (long os = 0; os < oldSections; ++os) {
    long ns = sectionMap_[os];
    // Rows of a deleted section get no mapping here; one moved out of it keeps the entry made
    // above.
    if (ns < 0) continue;
    // fixedRows holds inserts and move destinations together, so the arrivals are taken off to
    // leave the plain inserts.
    long deleted = 0, inserted = static_cast<long>(fixedRows[ns].size()) - movesInto[ns];
    std::vector<long> rowSurvivors;
    for (long r = 0; r < oldCounts[os]; ++r) {
      NSIndexPath p{os, r};
      if (deletedRows.count(p)) {
        ++deleted;
        continue;
      }
      if (movedFromRows.count(p)) continue;
      rowSurvivors.push_back(r);
    }
    // For example, 5 rows with 1 deleted, 2 inserted, 1 moved in and none moved out must give 7. A
    // reloaded section, looked up by its old index, is exempt and may change its count freely.
    long expected = oldCounts[os] - deleted + inserted + movesInto[ns] - movesOutOf[os];
    if (!reloadedSections.count(os) && expected != newCounts[ns]) {
      invalid("invalid number of " + rowWord + "s in section " + std::to_string(ns) + ". The number of " + rowWord +
              "s contained in an existing section after the update (" + std::to_string(newCounts[ns]) +
              ") must be equal to the number of " + rowWord + "s contained in that section before the update (" +
              std::to_string(oldCounts[os]) + "), plus or minus the number of " + rowWord +
              "s inserted or deleted from that section (" + std::to_string(inserted) + " inserted, " +
              std::to_string(deleted) + " deleted) and plus or minus the number of " + rowWord +
              "s moved into or out of that section (" + std::to_string(movesInto[ns]) + " moved in, " +
              std::to_string(movesOutOf[os]) + " moved out).");
    }
    auto rows = place(newCounts[ns], fixedRows[ns], rowSurvivors);
    for (long n = 0; n < static_cast<long>(rows.size()); ++n) {
      // A slot at -1 belongs to an insert or a move, or has no survivor left to fill it.
      if (rows[n] < 0) continue;
      rowMap_[{os, rows[n]}] = {ns, n};
      // Reloads are given in old indexes, while fresh_ holds new paths, so the lookup and the
      // insert use different coordinates.
      if (reloadedSections.count(os) || reloadedRows.count({os, rows[n]})) fresh_.insert({ns, n});
    }
  }
  // An inserted section has no old counterpart to bring rows from, so each of its rows is fresh
  // without being listed in insertedRows.
  for (long s : insertedSections)
    for (long r = 0; r < newCounts[s]; ++r) fresh_.insert({s, r});
}

// A path that resolve did not map, such as one outside the old counts, gives the same {-1, -1} as
// a deleted row.
NSIndexPath UIListUpdate::newPathForOld(const NSIndexPath& old) const {
  auto it = rowMap_.find(old);
  return it == rowMap_.end() ? NSIndexPath{-1, -1} : it->second;
}

bool UIListUpdate::isFresh(const NSIndexPath& p) const { return fresh_.count(p) > 0; }
