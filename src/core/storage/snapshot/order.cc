// Sorting a million rows by three SQL values costs seconds when every
// comparison reads both rows' values through their records, as SQLite's
// sorter does, or through the rows themselves: the rows are spread over a
// large array, so most comparisons miss the cache. Instead each row gets a
// small key first: the rank of its favorite and of its category among the
// distinct values (a library holds few of either), the class of its title
// and the title's first eight bytes as SQLite's NOCASE compares them. Rows
// are sorted by these keys in one contiguous array; only runs of rows whose
// keys tie have their titles compared in full.
#include "core/storage/snapshot/order.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "core/storage/snapshot/seeded_hash.h"
#include "core/text.h"

namespace lumaket::storage {
namespace {

struct SortRow {
  std::uint32_t favorite;  // rank, favourites first
  std::uint32_t category;  // rank
  std::uint32_t title_class;
  std::uint32_t row;
  std::uint64_t title_prefix;
};

// Distinct values of one column, each with the rank of its place in the
// column's order; values that compare equal share a rank.
class ColumnRanks {
 public:
  // The value's id among the distinct values met so far.
  std::uint32_t id_of(const SqlValue& value) {
    if (value.type == SQLITE_TEXT) return id_in(text_ids_, value.bytes, value);
    std::string key(1, static_cast<char>(value.type));
    if (value.type == SQLITE_INTEGER) key.append(reinterpret_cast<const char*>(&value.integer), 8);
    if (value.type == SQLITE_FLOAT) key.append(reinterpret_cast<const char*>(&value.real), 8);
    if (value.type == SQLITE_BLOB) key.append(value.bytes);
    return id_in(other_ids_, key, value);
  }

  // Ranks of the ids, ascending in `collation` (descending when asked).
  std::vector<std::uint32_t> ranks(Collation collation, bool descending) const {
    std::vector<std::uint32_t> by_order(values_.size());
    for (std::uint32_t i = 0; i < by_order.size(); ++i) by_order[i] = i;
    auto compare = [&](std::uint32_t a, std::uint32_t b) {
      const int c = compare_sql_values(values_[a], values_[b], collation);
      return descending ? c > 0 : c < 0;
    };
    std::ranges::sort(by_order, compare);
    std::vector<std::uint32_t> rank(values_.size());
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < by_order.size(); ++i) {
      if (i > 0 && compare(by_order[i - 1], by_order[i])) ++next;
      rank[by_order[i]] = next;
    }
    return rank;
  }

 private:
  template <typename Map, typename Key>
  std::uint32_t id_in(Map& ids, const Key& key, const SqlValue& value) {
    const auto [it, added] = ids.try_emplace(key, static_cast<std::uint32_t>(values_.size()));
    if (added) values_.push_back(value);
    return it->second;
  }

  // Keyed by the library's values: hashed with the process's secret.
  std::unordered_map<std::string_view, std::uint32_t, SeededHash> text_ids_;
  std::unordered_map<std::string, std::uint32_t, SeededHash> other_ids_;
  std::vector<SqlValue> values_;
};

// SQLite's storage classes in the order it sorts them.
std::uint32_t class_of(int type) {
  switch (type) {
    case SQLITE_NULL: return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return 1;
    case SQLITE_TEXT: return 2;
    default: return 3;
  }
}

// The first eight bytes of a text as NOCASE compares them, as a number that
// orders like them: letters lowered, and nothing after a NUL, since the
// comparison stops there and then looks only at the lengths.
std::uint64_t nocase_prefix(std::string_view text) {
  std::uint64_t prefix = 0;
  bool ended = false;
  for (std::size_t i = 0; i < 8; ++i) {
    auto c = static_cast<unsigned char>(i < text.size() && !ended ? text[i] : 0);
    ended = ended || c == 0;
    c = static_cast<unsigned char>(ascii_lowered(static_cast<char>(c)));
    prefix = prefix << 8 | c;
  }
  return prefix;
}

}  // namespace

ListOrder sort_in_list_order(std::uint32_t rows,
                             const std::function<ListKeys(std::uint32_t)>& keys) {
  ColumnRanks favorites;
  ColumnRanks categories;
  ListOrder order;
  order.category_of.resize(rows);
  std::vector<SortRow> sorted(rows);
  for (std::uint32_t i = 0; i < rows; ++i) {
    const ListKeys k = keys(i);
    SortRow& row = sorted[i];
    row.favorite = favorites.id_of(k.favorite);
    row.category = order.category_of[i] = categories.id_of(k.category);
    row.title_class = class_of(k.title.type);
    row.title_prefix = k.title.type == SQLITE_TEXT ? nocase_prefix(k.title.bytes) : 0;
    row.row = i;
  }
  const std::vector<std::uint32_t> favorite_rank = favorites.ranks(Collation::Binary, true);
  const std::vector<std::uint32_t> category_rank = categories.ranks(Collation::NoCase, false);
  order.categories = static_cast<std::uint32_t>(category_rank.size());
  for (SortRow& row : sorted) {
    row.favorite = favorite_rank[row.favorite];
    row.category = category_rank[row.category];
  }
  // First by the small keys alone, ties in scan order; then each run of
  // rows whose keys tie is put in order by the whole titles, stably.
  auto key = [](const SortRow& r) {
    return std::tie(r.favorite, r.category, r.title_class, r.title_prefix);
  };
  std::ranges::sort(sorted, [&](const SortRow& a, const SortRow& b) {
    return std::tuple(key(a), a.row) < std::tuple(key(b), b.row);
  });
  for (auto run = sorted.begin(); run != sorted.end();) {
    const auto end = std::find_if(run + 1, sorted.end(),
                                  [&](const SortRow& r) { return key(r) != key(*run); });
    if (end - run > 1) {
      std::stable_sort(run, end, [&](const SortRow& a, const SortRow& b) {
        return compare_sql_values(keys(a.row).title, keys(b.row).title, Collation::NoCase) < 0;
      });
    }
    run = end;
  }
  order.rows.resize(rows);
  for (std::uint32_t i = 0; i < rows; ++i) order.rows[i] = sorted[i].row;
  return order;
}

}  // namespace lumaket::storage
