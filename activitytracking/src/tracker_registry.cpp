/*
 * Keeps, for each registry, a list of shared links beside its public tracker vector, with the same
 * order and indices. enlistTracker appends to both lists, and delistTracker removes the same index
 * from both. While a RegistryWalk is alive, removal sets entries to null instead of erasing them,
 * so the index a reportToAll loop holds stays valid. The outermost walk's destructor then erases
 * the nulls.
 */
#include "tracker_registry.h"

#include <algorithm>
#include <map>

namespace activitytracking::detail {
namespace {

// The link lists beside the registries. Never freed: the dispatcher thread
// may still walk them while the library's statics are destroyed.
using LinkLists = std::map<const std::vector<ActivityTracker*>*,
                           std::vector<std::shared_ptr<TrackerLink>>>;
LinkLists& linkLists() ACTIVITYTRACK_REQUIRES(dispatcherThread) {
  static LinkLists* lists = new LinkLists();
  return *lists;
}

// Registry walks in progress and registries left with null entries.
int walkDepth ACTIVITYTRACK_GUARDED_BY(dispatcherThread) = 0;
std::vector<std::vector<ActivityTracker*>*> registriesToCompact
    ACTIVITYTRACK_GUARDED_BY(dispatcherThread);

}  // namespace

std::vector<std::shared_ptr<TrackerLink>>& linksOf(
    const std::vector<ActivityTracker*>& registry) {
  dispatcherThread.assertCurrent();
  // operator[] creates an empty link list the first time a registry is seen.
  return linkLists()[&registry];
}

void enlistTracker(std::vector<ActivityTracker*>& registry,
                   const std::shared_ptr<TrackerLink>& link) {
  registry.push_back(link->tracker);
  linksOf(registry).push_back(link);
}

void delistTracker(std::vector<ActivityTracker*>& registry,
                   const TrackerLink& link) {
  auto& links = linksOf(registry);
  const auto entry =
      std::find_if(links.begin(), links.end(),
                   [&](const auto& listed) { return listed.get() == &link; });
  // A link that is not listed, for example one delisted twice, is ignored.
  if (entry == links.end()) return;
  const auto index = static_cast<std::size_t>(entry - links.begin());
  if (walkDepth == 0) {
    links.erase(entry);
    registry.erase(registry.begin() + static_cast<std::ptrdiff_t>(index));
    return;
  }
  // For example, a walk at i=1 over three entries delists entry 0. Erasing it would shift entry 2
  // to index 1, and the loop would skip it. Nulling keeps every position.
  entry->reset();
  registry[index] = nullptr;
  // Each registry is recorded once however many entries it loses.
  if (std::find(registriesToCompact.begin(), registriesToCompact.end(),
                &registry) == registriesToCompact.end()) {
    registriesToCompact.push_back(&registry);
  }
}

RegistryWalk::RegistryWalk() {
  dispatcherThread.assertCurrent();
  ++walkDepth;
}

RegistryWalk::~RegistryWalk() {
  // Only the outermost of nested walks compacts.
  if (--walkDepth > 0) return;
  for (auto* registry : registriesToCompact) {
    std::erase(*registry, nullptr);
    std::erase(linksOf(*registry), nullptr);
  }
  registriesToCompact.clear();
}

}  // namespace activitytracking::detail
