#ifndef LUMAKET_CORE_JSON_TREE_H_
#define LUMAKET_CORE_JSON_TREE_H_

#include <utility>

#include <nlohmann/json.hpp>

// Tearing JSON values down without allocating. nlohmann::json's destructor
// first moves a container's children onto a stack it allocates (16 bytes a
// child, twice that once grandchildren are pushed), so destroying a large
// tree takes memory, and a failure there, inside a destructor, ends the
// process. That is exactly when memory is short: a request that ran out of
// memory unwinds, or a large request's tree goes under an address-space
// limit. Values that may be large are therefore held in a JsonTree.
namespace lumaket {

// Empties `value` from the leaves up, so that no container is destroyed
// while it still holds children, and leaves it null. Allocates nothing;
// recurses as deep as the value nests.
void dismantle(nlohmann::json& value) noexcept;

// A JSON value that is dismantled, not merely destroyed, however it goes
// (returned from, or unwound through by an exception), unless it was taken
// out first.
class JsonTree {
 public:
  JsonTree() = default;
  explicit JsonTree(nlohmann::json value) noexcept : value_(std::move(value)) {}
  ~JsonTree() { dismantle(value_); }
  JsonTree(const JsonTree&) = delete;
  JsonTree& operator=(const JsonTree&) = delete;

  nlohmann::json& operator*() { return value_; }
  nlohmann::json* operator->() { return &value_; }
  // The value, moved out; the tree is left null.
  nlohmann::json take() noexcept { return std::move(value_); }
  // Moves the value into `slot`, whose own value is dismantled first; the
  // tree is left null. Allocates nothing, so the slot is made first.
  void move_to(nlohmann::json& slot) noexcept {
    dismantle(slot);
    slot = take();
  }

 private:
  nlohmann::json value_;
};

}  // namespace lumaket

#endif  // LUMAKET_CORE_JSON_TREE_H_
