#include "shell/resource_table.h"

namespace quillmoor::shell {

uint64_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  const uint64_t id = next_id_++;
  ids_.emplace(resource.get(), id);
  resources_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> ResourceTable::find(uint64_t id) const {
  const auto it = resources_.find(id);
  return it == resources_.end() ? nullptr : it->second;
}

bool ResourceTable::close(uint64_t id) {
  const auto it = resources_.find(id);
  if (it == resources_.end()) return false;
  ids_.erase(it->second.get());
  resources_.erase(it);
  return true;
}

uint64_t ResourceTable::id_of(const Resource* resource) const {
  const auto it = ids_.find(resource);
  return it == ids_.end() ? 0 : it->second;
}

}  // namespace quillmoor::shell
