// Texts written into the fixed-size character fields of the records.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace fw {

// Writes `text` into the field of `size` bytes as snprintf("%s") would: at most size - 1 bytes of it (a NUL
// inside it ends it), then a NUL. Returns the bytes written before the NUL.
inline size_t CopyToField(char* field, size_t size, std::string_view text) {
    if (size == 0) return 0;
    const size_t end = text.find('\0');
    size_t count = end == std::string_view::npos ? text.size() : end;
    if (count > size - 1) count = size - 1;
    std::memcpy(field, text.data(), count);
    field[count] = '\0';
    return count;
}

} // namespace fw
