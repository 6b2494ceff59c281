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

// The rows 0 .. rows-1, given in scan order, in the list statement's order,
// ties kept in scan order (as SQLite's sort of a scan keeps them). `keys`
// gives a row's values; their bytes must stay valid throughout, and it may
// be called several times for a row.
std::vector<std::uint32_t> sort_in_list_order(std::uint32_t rows,
                                      const std::function<ListKeys(std::uint32_t)>& keys);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SNAPSHOT_ORDER_H_
