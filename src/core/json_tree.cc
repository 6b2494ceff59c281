#include "core/json_tree.h"

namespace lumaket {

void dismantle(nlohmann::json& value) noexcept {
  if (value.is_array()) {
    auto& array = value.get_ref<nlohmann::json::array_t&>();
    while (!array.empty()) {
      dismantle(array.back());
      array.pop_back();
    }
  } else if (value.is_object()) {
    auto& object = value.get_ref<nlohmann::json::object_t&>();
    while (!object.empty()) {
      dismantle(object.begin()->second);
      object.erase(object.begin());
    }
  }
  // An empty container is destroyed without a stack, a scalar or string
  // without one anyway.
  value = nullptr;
}

}  // namespace lumaket
