/*
 * Keeps the resources a page refers to by id, along with the ledger of what they hold. charge
 * counts a resource and its bytes against the table's limits and links the resource to the shared
 * ledger. The resource's destructor gives that charge back, so the ledger follows the objects
 * rather than their ids. add charges a resource, then id_for hands out ids from an increasing
 * counter and keeps both the id-to-resource and resource-to-id maps. close drops both entries and,
 * once enough bytes have been released, trims the heap.
 */
#include "shell/resource_table.h"

#include <malloc.h>

#include "shell/limits.h"

namespace quillmoor::shell {

namespace {

// Freed resources whose pages are handed back at once; fewer stay in the heap for the next ones.
constexpr size_t kReturnAfterReleasedBytes = size_t{1} << 20;

std::string too_many_resources() {
  return "the page holds " + std::to_string(kMaxLiveResources) +
         " resources (images, menus and menu items), the most it may hold; close some first";
}

std::string too_many_bytes(size_t held, size_t more) {
  return "the page's resources hold " + std::to_string(held) + " bytes and would need " + std::to_string(more) +
         " more, past the limit of " + std::to_string(kMaxLiveResourceBytes) + " bytes; close some first";
}

}  // namespace

Resource::~Resource() {
  // A resource that was never charged, or was refused, has no ledger and gives nothing back.
  if (!ledger_) return;
  --ledger_->resources;
  // The ledger is shared, so a resource that outlives its table still has a ledger to update.
  ledger_->bytes -= charged_bytes_;
  ledger_->released += charged_bytes_;
}

std::optional<std::string> ResourceTable::charge(Resource& resource, size_t bytes) {
  // A resource already charged, to this table or another, keeps its charge unchanged.
  if (resource.ledger_) return std::nullopt;
  if (ledger_->resources >= kMaxLiveResources) return too_many_resources();
  // Written as a subtraction so it cannot overflow, since the ledger bytes stay within the limit.
  // For example, with a limit of 100 and 70 held, 30 passes and 31 is refused.
  if (bytes > kMaxLiveResourceBytes - ledger_->bytes) return too_many_bytes(ledger_->bytes, bytes);
  ++ledger_->resources;
  ledger_->bytes += bytes;
  resource.ledger_ = ledger_;
  resource.charged_bytes_ = bytes;
  return std::nullopt;
}

std::variant<uint64_t, std::string> ResourceTable::add(std::shared_ptr<Resource> resource, size_t bytes) {
  if (std::optional<std::string> refusal = charge(*resource, bytes)) return *std::move(refusal);
  return id_for(resource);
}

uint64_t ResourceTable::id_for(const std::shared_ptr<Resource>& resource) {
  // An id of 0 means not in the table, which is why ids start at 1; a resource already present
  // keeps its id.
  if (const uint64_t id = id_of(resource.get()); id != 0) return id;
  const uint64_t id = next_id_++;
  ids_.emplace(resource.get(), id);
  resources_.emplace(id, resource);
  return id;
}

std::optional<std::string> ResourceTable::recharge(Resource& resource, size_t bytes) {
  // Only a resource charged to this table's ledger is recharged; any other is left unchanged and
  // not refused.
  if (resource.ledger_ != ledger_) return std::nullopt;
  const size_t others = ledger_->bytes - resource.charged_bytes_;
  // The text reports the growth. With 90 held, this resource charged 10 and a limit of 100, asking
  // 30 leaves others at 80; 30 > 20 is refused, and the text says 90 are held and 20 more are
  // needed.
  if (bytes > kMaxLiveResourceBytes - others) return too_many_bytes(ledger_->bytes, bytes - resource.charged_bytes_);
  ledger_->bytes = others + bytes;
  resource.charged_bytes_ = bytes;
  return std::nullopt;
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
  // released counts bytes of destroyed resources, not of closed ids; the erase above may itself
  // destroy the last holder and add to it just before this check.
  if (ledger_->released >= kReturnAfterReleasedBytes) {
    ledger_->released = 0;
    malloc_trim(0);
  }
  return true;
}

uint64_t ResourceTable::id_of(const Resource* resource) const {
  const auto it = ids_.find(resource);
  return it == ids_.end() ? 0 : it->second;
}

}  // namespace quillmoor::shell
