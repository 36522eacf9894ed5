// Objects the shell holds for the pages (images, menus, menu items), each under a numeric id
// that the page passes back. An id is never reused; a closed id stays unknown.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace quillmoor::shell {

class Resource {
 public:
  virtual ~Resource() = default;
  // What the resource is, in rejection texts: "image", "menu", "menu item".
  virtual std::string_view kind() const = 0;
};

class ResourceTable {
 public:
  uint64_t add(std::shared_ptr<Resource> resource);
  // The resource, or null for an unknown or closed id.
  std::shared_ptr<Resource> find(uint64_t id) const;
  // Forgets the id; false when it was unknown. The object lives on while something else holds it
  // (a menu still shows an item whose id was closed).
  bool close(uint64_t id);
  // The id of a resource still in the table, or 0.
  uint64_t id_of(const Resource* resource) const;
  size_t size() const { return resources_.size(); }

 private:
  std::map<uint64_t, std::shared_ptr<Resource>> resources_;
  std::unordered_map<const Resource*, uint64_t> ids_;
  uint64_t next_id_ = 1;
};

}  // namespace quillmoor::shell
