// The refinement filters' work arrays.
#ifndef DISPARITY_REFINE_FILTER_SUPPORT_H
#define DISPARITY_REFINE_FILTER_SUPPORT_H

#include <cstdint>
#include <memory>
#include <vector>

// The allocator of the filters' work arrays. Being a type of this library, it
// keeps the standard containers instantiated over it (vectors of plain
// integers would otherwise be) out of the shared library's exported symbols.
template <class T>
struct WorkAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = WorkAllocator<U>;
    };
    WorkAllocator() = default;
    template <class U>
    WorkAllocator(const WorkAllocator<U>&) noexcept {}
};

template <class T>
using WorkArray = std::vector<T, WorkAllocator<T>>;

#endif
