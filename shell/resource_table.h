// Objects the shell holds for the pages (images, menus, menu items), each under a numeric id
// that the page passes back. An id is never reused; a closed id stays unknown.
//
// Every resource the table admits is charged to the table's ledger (one resource and the bytes
// it holds) until the object itself is gone, so objects that outlive their id (items of a shown
// menu) still count against the limits of shell/limits.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace quillmoor::shell {

// What the live resources of one table hold.
struct ResourceLedger {
  size_t resources = 0;
  size_t bytes = 0;
  size_t released = 0;  // bytes given back since the heap's free pages last went to the system
};

class Resource {
 public:
  Resource() = default;
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;
  // Gives the resource's charge back to the ledger.
  virtual ~Resource();
  // What the resource is, in rejection texts: "image", "menu", "menu item".
  virtual std::string_view kind() const = 0;

 private:
  friend class ResourceTable;
  std::shared_ptr<ResourceLedger> ledger_;  // set once charged
  size_t charged_bytes_ = 0;
};

class ResourceTable {
 public:
  ResourceTable() : ledger_(std::make_shared<ResourceLedger>()) {}

  // Charges a resource holding `bytes` to the table; the rejection text when the live resources
  // would pass kMaxLiveResources or kMaxLiveResourceBytes. Charging one already charged changes nothing.
  std::optional<std::string> charge(Resource& resource, size_t bytes);
  // Charges the resource when it is new and gives it an id: the id or the rejection text.
  std::variant<uint64_t, std::string> add(std::shared_ptr<Resource> resource, size_t bytes);
  // An id for a resource this table has charged (a new one when its id was closed).
  uint64_t id_for(const std::shared_ptr<Resource>& resource);
  // Sets the bytes a charged resource holds: the rejection text, changing nothing, when the
  // growth would pass kMaxLiveResourceBytes.
  std::optional<std::string> recharge(Resource& resource, size_t bytes);
  // The resource, or null for an unknown or closed id.
  std::shared_ptr<Resource> find(uint64_t id) const;
  // Forgets the id; false when it was unknown. The object lives on while something else holds it
  // (a menu still shows an item whose id was closed). Once a megabyte of resources has gone, the
  // heap's free pages go back to the system.
  bool close(uint64_t id);
  // The id of a resource still in the table, or 0.
  uint64_t id_of(const Resource* resource) const;
  size_t size() const { return resources_.size(); }
  const ResourceLedger& ledger() const { return *ledger_; }

 private:
  std::map<uint64_t, std::shared_ptr<Resource>> resources_;
  std::unordered_map<const Resource*, uint64_t> ids_;
  std::shared_ptr<ResourceLedger> ledger_;
  uint64_t next_id_ = 1;
};

}  // namespace quillmoor::shell
