// The one exception guard of the exported boundary: no exception leaves an
// exported function, and every caught one gets the same answer. An allocation
// failure (the standard one, or OpenCV's out-of-memory error) gives 4;
// anything else (an OpenCV error, a decomposition that did not converge) 1.
#ifndef IMAGING_MCV_SHARED_EXCEPTION_GUARD_H
#define IMAGING_MCV_SHARED_EXCEPTION_GUARD_H

#include <cstdint>
#include <new>

#include <opencv2/core.hpp>

#include "osim_types.h"

// The result code of the exception being handled; call only inside a catch.
inline int32_t CodeOfCurrentException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return OSP_ERR_NO_MEMORY;
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem ? OSP_ERR_NO_MEMORY : OSP_ERR_FAILED;
    } catch (...) {
        return OSP_ERR_FAILED;
    }
}

// Runs `operation` (returning a result code) and turns what it throws into
// the code above.
template <class F>
int32_t Guarded(F&& operation) noexcept {
    try {
        return operation();
    } catch (...) {
        return CodeOfCurrentException();
    }
}

#endif
