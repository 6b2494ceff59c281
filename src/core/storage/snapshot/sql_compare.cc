// SQLite's comparison of two values (sqlite3MemCompare with the BINARY and
// NOCASE collations) rebuilt, since its sorter costs several times what a
// sort in memory does: a million rows take seconds in it.
#include "core/storage/snapshot/sql_compare.h"

#include <algorithm>
#include <cstring>

#include "core/text.h"

namespace lumaket::storage {
namespace {

// SQLite compares an integer with a real without rounding the integer: on
// every platform we build for, long double holds any 64-bit integer exactly.
static_assert(sizeof(long double) > sizeof(double), "an exact integer-real comparison needs long double");

int compare_numbers(const SqlValue& a, const SqlValue& b) {
  if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) {
    return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
  }
  const long double x = a.type == SQLITE_INTEGER ? static_cast<long double>(a.integer) : a.real;
  const long double y = b.type == SQLITE_INTEGER ? static_cast<long double>(b.integer) : b.real;
  return x < y ? -1 : x > y ? 1 : 0;
}

int compare_lengths(std::size_t a, std::size_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int compare_binary(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  const int r = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  return r != 0 ? r : compare_lengths(a.size(), b.size());
}

// SQLite's sqlite3StrNICmp over the shorter length, then the lengths: a NUL
// in `a` ends the byte comparison there, as it ends a C string.
int compare_nocase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ascii_lowered(a[i]));
    const auto y = static_cast<unsigned char>(ascii_lowered(b[i]));
    if (x == 0 || x != y) {
      const int r = x - y;
      if (r != 0) return r;
      break;
    }
  }
  return compare_lengths(a.size(), b.size());
}

bool is_number(int type) { return type == SQLITE_INTEGER || type == SQLITE_FLOAT; }

}  // namespace

SqlValue column_value(sqlite3_stmt* stmt, int index) {
  SqlValue value;
  value.type = sqlite3_column_type(stmt, index);
  switch (value.type) {
    case SQLITE_INTEGER: value.integer = sqlite3_column_int64(stmt, index); break;
    case SQLITE_FLOAT: value.real = sqlite3_column_double(stmt, index); break;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
      if (text != nullptr) value.bytes = std::string_view(text, size);
      break;
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, index));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
      if (blob != nullptr) value.bytes = std::string_view(blob, size);
      break;
    }
    default: break;
  }
  return value;
}

int compare_sql_values(const SqlValue& a, const SqlValue& b, Collation collation) {
  if (a.type == SQLITE_NULL || b.type == SQLITE_NULL) {
    return (a.type != SQLITE_NULL ? 1 : 0) - (b.type != SQLITE_NULL ? 1 : 0);
  }
  if (is_number(a.type) || is_number(b.type)) {
    if (is_number(a.type) && is_number(b.type)) return compare_numbers(a, b);
    return is_number(a.type) ? -1 : 1;
  }
  if (a.type == SQLITE_TEXT || b.type == SQLITE_TEXT) {
    if (a.type != SQLITE_TEXT) return 1;
    if (b.type != SQLITE_TEXT) return -1;
    return collation == Collation::NoCase ? compare_nocase(a.bytes, b.bytes)
                                          : compare_binary(a.bytes, b.bytes);
  }
  return compare_binary(a.bytes, b.bytes);
}

}  // namespace lumaket::storage
