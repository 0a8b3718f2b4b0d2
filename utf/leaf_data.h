// Bounded little-endian reads from a leaf's data.
#pragma once

#include "utf/utf_file.h"

#include <cstdint>
#include <cstring>
#include <string>

class LeafData {
  public:
    LeafData() = default;
    LeafData(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}
    explicit LeafData(const UTFNode& node) : LeafData(node.data, node.size) {}

    size_t size() const { return m_size; }
    const uint8_t* data() const { return m_data; }
    bool Has(size_t offset, size_t count) const { return offset <= m_size && count <= m_size - offset; }

    uint16_t U16(size_t offset) const {
        return Has(offset, 2) ? uint16_t(m_data[offset] | m_data[offset + 1] << 8) : 0;
    }
    uint32_t U32(size_t offset) const {
        if (!Has(offset, 4)) return 0;
        const uint8_t* p = m_data + offset;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    float F32(size_t offset) const {
        uint32_t bits = U32(offset);
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    // Reads as many of `count` floats from `offset` as the data holds; returns how many were read.
    size_t Floats(size_t offset, float* into, size_t count) const {
        size_t k = 0;
        for (; k < count && Has(offset + 4 * k, 4); ++k)
            into[k] = F32(offset + 4 * k);
        return k;
    }
    // NUL-terminated text from `offset`, cut at `limit` bytes and at the end of the data.
    std::string Text(size_t offset = 0, size_t limit = SIZE_MAX) const {
        if (offset >= m_size) return std::string();
        size_t end = m_size - offset < limit ? m_size - offset : limit;
        const char* p = reinterpret_cast<const char*>(m_data + offset);
        size_t n = 0;
        while (n < end && p[n])
            ++n;
        return std::string(p, n);
    }

  private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};
