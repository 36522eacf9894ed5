#include "reader/compiled/template_model.h"

#include <optional>
#include <string_view>
#include <vector>

#include "reader/rendering/json_render.h"
#include "reader/rendering/plain_text.h"

namespace quillmoor::internal {
namespace {

// A value read from items: the substitution when they are exactly one placeholder, a number
// when they read as one, none otherwise. No answer (the model is given up) when a placeholder
// stands among other items: the value would depend on the record in a way no one fact holds.
std::optional<ModelValue> value_of(const ArenaList<IrItem>& items) {
  uint64_t placeholders = 0;
  uint16_t index = 0;
  for (const IrItem& item : items) {
    if (item.kind != IrItemKind::Placeholder) continue;
    ++placeholders;
    index = item.placeholder.index;
  }
  if (placeholders == 1 && items.length == 1) return ModelValue::of_substitution(index);
  if (placeholders != 0) return std::nullopt;
  if (std::optional<uint64_t> number = value_to_index(items)) return ModelValue::of_number(*number);
  return ModelValue{};
}

// Walks the children of parent in order: the index of each placeholder goes to placeholders,
// each element in the table to on_element, until on_element answers false (then false).
template <class OnElement>
bool for_each_child(const IrTree& tree, const IrElement& parent, std::vector<uint16_t>& placeholders,
                    OnElement on_element) {
  for (const IrItem& item : parent.children) {
    if (item.kind == IrItemKind::Placeholder) {
      placeholders.push_back(item.placeholder.index);
      continue;
    }
    const IrElement* child = child_element(tree, item);
    if (child != nullptr && !on_element(*child)) return false;
  }
  return true;
}

// Reads System's children into the model; false when the model is given up.
bool read_system(const IrTree& tree, const IrElement& system, TemplateModel& model) {
  return for_each_child(tree, system, model.system_placeholders, [&](const IrElement& element) {
    const IrElement* child = &element;
    const std::string_view name = child->name_view();
    ModelValue* target = name == "Task"            ? &model.task
                         : name == "Level"         ? &model.level
                         : name == "Opcode"        ? &model.opcode
                         : name == "Keywords"      ? &model.keywords
                         : name == "EventRecordID" ? &model.event_record_id
                                                   : nullptr;
    if (target != nullptr) {
      std::optional<ModelValue> value = value_of(child->children);
      if (!value) return false;
      *target = *value;
    } else if (name == "EventID") {
      std::optional<const IrAttribute*> qualifiers = first_attribute(*child, "Qualifiers");
      if (!qualifiers) return false;
      model.qualifiers = ModelValue{};
      if (*qualifiers != nullptr) {
        std::optional<ModelValue> value = value_of((*qualifiers)->items);
        if (!value) return false;
        model.qualifiers = *value;
      }
    } else if (name == "Provider") {
      std::optional<const IrAttribute*> provider_name = first_attribute(*child, "Name");
      if (!provider_name) return false;
      model.provider = ModelValue{};
      model.provider_name.clear();
      if (*provider_name == nullptr) return true;
      const ArenaList<IrItem>& items = (*provider_name)->items;
      if (items.length == 1 && items.ptr[0].kind == IrItemKind::Placeholder) {
        model.provider = ModelValue::of_substitution(items.ptr[0].placeholder.index);
      } else if (has_placeholder(items_of(items))) {
        return false;
      } else {
        model.provider_name = std::string(items_plain_text(items).view());
      }
    }
    return true;
  });
}

TemplateModel not_applicable() {
  TemplateModel model;
  model.state = TemplateModel::State::NotApplicable;
  return model;
}

}  // namespace

TemplateModel build_template_model(const IrTree& tree, const IrElement& root) {
  if (root.name_view() != "Event") return not_applicable();
  TemplateModel model;
  const IrElement* system = nullptr;
  const bool no_rendering_info = for_each_child(tree, root, model.root_placeholders, [&](const IrElement& child) {
    if (child.name_view() == "RenderingInfo") return false;
    if (system == nullptr && child.name_view() == "System") system = &child;
    return true;
  });
  if (!no_rendering_info) return not_applicable();
  if (system == nullptr) return not_applicable();
  if (!read_system(tree, *system, model)) return TemplateModel{};
  model.state = TemplateModel::State::Present;
  return model;
}

}  // namespace quillmoor::internal
