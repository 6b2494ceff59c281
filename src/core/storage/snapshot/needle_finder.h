#ifndef LUMAKET_CORE_STORAGE_SNAPSHOT_NEEDLE_FINDER_H_
#define LUMAKET_CORE_STORAGE_SNAPSHOT_NEEDLE_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lumaket::storage {

// Finds one needle (any bytes, NUL included) in stretches of a text, ASCII
// letters in either case: the snapshot's search for a folded word in the
// texts it keeps as stored. A text byte matches a needle byte when it
// equals it with A-Z read as a-z, so the needle's own letters must be
// lowercase (an uppercase letter in it matches nothing). Holds a view of the
// needle, which must outlive it unchanged.
class NeedleFinder {
 public:
  explicit NeedleFinder(std::string_view needle);

  // The first occurrence that lies wholly within text[from, to), or npos,
  // in time linear in the stretch and the needle.
  std::size_t find(std::string_view text, std::size_t from, std::size_t to) const;

 private:
  // How many bytes of the needle a comparison at `p` looked at (up to and
  // including the block of 16 where it differs), at most the needle's size;
  // the needle's size + 1 when it is all there.
  std::size_t compared_at(const char* p) const;
  std::size_t find_linear(std::string_view text, std::size_t from, std::size_t to) const;

  std::string_view needle_;
  // Two places in the needle (first <= second) whose bytes are the least
  // common in text: a candidate start must show both before the whole
  // needle is compared. A letter there is compared with the text's byte
  // with its 0x20 bit set (which makes A-Z a-z), any other byte exactly.
  std::size_t first_ = 0;
  std::size_t second_ = 0;
  // The table of find_linear, made when a search first needs it.
  mutable std::vector<std::uint32_t> border_;
};

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SNAPSHOT_NEEDLE_FINDER_H_
