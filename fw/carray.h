// Growable array of elements held by value.
//
// Growth: the first allocation takes the larger of the size asked for and the grow step; later ones add the
// grow step (without one: an eighth of the size, at least 4 and at most 1024) or half the capacity,
// whichever is more, so that adding n elements one by one moves O(n) elements in all.
// New elements are zero bytes, then default-constructed. Element access is range-checked and raises
// CInvalidArgException; exhausted memory raises CMemoryException.
#pragma once

#include "fw/exceptions.h"
#include "fw/work_counter.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

template <class TYPE, class ARG_TYPE = const TYPE&> class CArray {
  public:
    CArray() = default;
    CArray(const CArray&) = delete;
    CArray& operator=(const CArray&) = delete;
    ~CArray() { RemoveAll(); }

    int GetSize() const { return m_size; }
    int GetCount() const { return m_size; }
    int GetAllocSize() const { return m_capacity; }
    int GetGrowBy() const { return m_growBy; }
    bool IsEmpty() const { return m_size == 0; }
    TYPE* GetData() { return m_data; }
    const TYPE* GetData() const { return m_data; }
    TYPE* begin() { return m_data; }
    TYPE* end() { return m_data + m_size; }
    const TYPE* begin() const { return m_data; }
    const TYPE* end() const { return m_data + m_size; }

    // Resizes to n elements; a growBy of -1 keeps the grow step.
    void SetSize(int n, int growBy = -1) {
        if (n < 0) throw CInvalidArgException("array size is negative");
        if (growBy >= 0) m_growBy = growBy;
        if (n == 0) {
            RemoveAll();
            return;
        }
        if (n > m_capacity) Reserve(NewCapacity(n));
        if (n > m_size) {
            std::memset(static_cast<void*>(m_data + m_size), 0, sizeof(TYPE) * size_t(n - m_size));
            // Plain records are value-initialised by the zeroing itself.
            if constexpr (!std::is_trivially_default_constructible<TYPE>::value)
                for (int i = m_size; i < n; ++i)
                    new (m_data + i) TYPE();
        } else {
            for (int i = n; i < m_size; ++i)
                m_data[i].~TYPE();
        }
        m_size = n;
    }

    // Resizes to n elements like SetSize, but leaves the new elements of a plain record type unset: the
    // caller writes each of them whole right after.
    void SetSizeForOverwrite(int n, int growBy = -1) {
        static_assert(std::is_trivially_copyable<TYPE>::value, "only plain records may be left unset");
        if (n <= m_size || n < 0) {
            SetSize(n, growBy);
            return;
        }
        if (growBy >= 0) m_growBy = growBy;
        if (n > m_capacity) Reserve(NewCapacity(n));
        m_size = n;
    }

    int Add(ARG_TYPE element) {
        int index = m_size;
        SetSize(m_size + 1);
        m_data[index] = element;
        return index;
    }

    void InsertAt(int index, ARG_TYPE element) {
        if (index < 0 || index > m_size) throw CInvalidArgException("array insert position out of range");
        TYPE copy = element; // element may live inside this array
        SetSize(m_size + 1);
        fw::CountWork(fw::Work::ElementsMoved, uint64_t(m_size - 1 - index));
        for (int i = m_size - 1; i > index; --i)
            m_data[i] = std::move(m_data[i - 1]);
        m_data[index] = std::move(copy);
    }

    void RemoveAll() {
        for (int i = 0; i < m_size; ++i)
            m_data[i].~TYPE();
        std::free(m_data);
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }

    TYPE& ElementAt(int index) {
        Check(index);
        return m_data[index];
    }
    const TYPE& ElementAt(int index) const {
        Check(index);
        return m_data[index];
    }
    TYPE& operator[](int index) { return ElementAt(index); }
    const TYPE& operator[](int index) const { return ElementAt(index); }
    TYPE GetAt(int index) const { return ElementAt(index); }

  private:
    void Check(int index) const {
        if (index < 0 || index >= m_size) throw CInvalidArgException("array index out of range");
    }

    int NewCapacity(int n) const {
        if (m_data == nullptr) return n > m_growBy ? n : m_growBy;
        int step = m_growBy;
        if (step == 0) {
            step = m_size / 8;
            step = step < 4 ? 4 : (step > 1024 ? 1024 : step);
        }
        if (step < m_capacity / 2) step = m_capacity / 2;
        long long grown = (long long)m_capacity + step;
        if (grown > std::numeric_limits<int>::max()) grown = std::numeric_limits<int>::max();
        return n > grown ? n : int(grown);
    }

    void Reserve(int capacity) {
        if (size_t(capacity) > std::numeric_limits<size_t>::max() / sizeof(TYPE)) throw CMemoryException();
        TYPE* block = static_cast<TYPE*>(std::malloc(sizeof(TYPE) * size_t(capacity)));
        if (block == nullptr) throw CMemoryException();
        fw::CountWork(fw::Work::BytesAllocated, uint64_t(sizeof(TYPE)) * uint64_t(capacity));
        fw::CountWork(fw::Work::ElementsMoved, uint64_t(m_size));
        for (int i = 0; i < m_size; ++i) {
            new (block + i) TYPE(std::move(m_data[i]));
            m_data[i].~TYPE();
        }
        std::free(m_data);
        m_data = block;
        m_capacity = capacity;
    }

    TYPE* m_data = nullptr;
    int m_size = 0;
    int m_capacity = 0;
    int m_growBy = 0;
};
