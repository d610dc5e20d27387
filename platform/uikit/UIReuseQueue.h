// Views waiting for reuse and the factories that make new ones, by reuse key: the one reuse
// mechanism of tables and collections (cells, header and footer views, supplementary views).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

template <class View, class Key> class UIReuseQueue {
 public:
  using Factory = std::function<std::shared_ptr<View>()>;

  void registerFactory(const Key& key, Factory factory) { factories_[key] = std::move(factory); }
  // A view waits under the key or a factory is registered for it.
  bool canDequeue(const Key& key) const {
    auto waiting = waiting_.find(key);
    return factories_.count(key) || (waiting != waiting_.end() && !waiting->second.empty());
  }

  // The view that waited last under the key, made ready for reuse (a cell shows neither selected
  // nor highlighted, then prepareForReuse), else a new one from the key's factory; null when the
  // key has neither. *reused tells which.
  std::shared_ptr<View> dequeue(const Key& key, bool* reused = nullptr) {
    if (reused) *reused = false;
    auto waiting = waiting_.find(key);
    if (waiting != waiting_.end() && !waiting->second.empty()) {
      std::shared_ptr<View> view = std::move(waiting->second.back());
      waiting->second.pop_back();
      if constexpr (requires(View & v) {
                      v.setSelected(false);
                      v.setHighlighted(false);
                    }) {
        view->setSelected(false);
        view->setHighlighted(false);
      }
      view->prepareForReuse();
      ++reusedCount_;
      if (reused) *reused = true;
      return view;
    }
    auto factory = factories_.find(key);
    if (factory == factories_.end()) return nullptr;
    std::shared_ptr<View> view = factory->second();
    if (view) ++createdCount_;
    return view;
  }

  void enqueue(const Key& key, std::shared_ptr<View> view) { waiting_[key].push_back(std::move(view)); }

  // Views made by factories and views handed out again, for tests of reuse.
  int createdCount() const { return createdCount_; }
  int reusedCount() const { return reusedCount_; }

 private:
  std::map<Key, Factory> factories_;
  std::map<Key, std::vector<std::shared_ptr<View>>> waiting_;
  int createdCount_ = 0, reusedCount_ = 0;
};
