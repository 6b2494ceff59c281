#ifndef LUMAKET_CORE_STORAGE_SNAPSHOT_ORDER_H_
#define LUMAKET_CORE_STORAGE_SNAPSHOT_ORDER_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "core/storage/snapshot/sql_compare.h"

// The order of the list statement, "ORDER BY favorite DESC, category
// COLLATE NOCASE, title COLLATE NOCASE", rebuilt in memory for rows read
// once in the table's scan order.
namespace lumaket::storage {

// One row's values of the three sort columns.
struct ListKeys {
  SqlValue favorite;
  SqlValue category;
  SqlValue title;
};

struct ListOrder {
  // The rows 0 .. rows-1 in the list statement's order.
  std::vector<std::uint32_t> rows;
  // For each row (by its index), the index of its category among the
  // distinct category values met: rows share one exactly when their values
  // are of one type and equal byte for byte.
  std::vector<std::uint32_t> category_of;
  std::uint32_t categories = 0;  // how many distinct values
};

// The rows 0 .. rows-1, given in scan order, in the list statement's order,
// ties kept in scan order (as SQLite's sort of a scan keeps them), and the
// distinct categories found on the way. `keys` gives a row's values; their
// bytes must stay valid throughout, and it may be called several times for
// a row.
ListOrder sort_in_list_order(std::uint32_t rows,
                             const std::function<ListKeys(std::uint32_t)>& keys);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SNAPSHOT_ORDER_H_
