// Reference-counted base and strong pointer, as the platform's runtime offers
// them: an object deletes itself when its last strong reference goes.
#ifndef PLATFORM_UTILS_REFBASE_H
#define PLATFORM_UTILS_REFBASE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <android/log.h>

namespace android {

class ANDROID_PLATFORM_API RefBase {
public:
    // `id` names the holder of the reference; this stand-in does not track it.
    void incStrong(const void* id) const;
    // Deletes the object when the count reaches 0.
    void decStrong(const void* id) const;
    int32_t getStrongCount() const;

    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

protected:
    RefBase();
    virtual ~RefBase();

private:
    mutable std::atomic<int32_t> mStrong;
};

// Strong pointer: each copy holds one strong reference.
template <typename T>
class sp {
public:
    sp() = default;
    sp(std::nullptr_t) {}
    sp(T* other) : mPtr(other) { acquire(); }
    sp(const sp& other) : mPtr(other.mPtr) { acquire(); }
    sp(sp&& other) noexcept : mPtr(other.mPtr) { other.mPtr = nullptr; }
    template <typename U>
    sp(const sp<U>& other) : mPtr(other.get()) { acquire(); }
    ~sp() { release(); }

    sp& operator=(sp other) noexcept {
        std::swap(mPtr, other.mPtr);
        return *this;
    }
    void clear() { sp().swap(*this); }
    void swap(sp& other) noexcept { std::swap(mPtr, other.mPtr); }

    T* get() const { return mPtr; }
    T* operator->() const { return mPtr; }
    T& operator*() const { return *mPtr; }
    explicit operator bool() const { return mPtr != nullptr; }
    bool operator==(std::nullptr_t) const { return mPtr == nullptr; }
    bool operator!=(std::nullptr_t) const { return mPtr != nullptr; }

private:
    void acquire() {
        if (mPtr != nullptr) mPtr->incStrong(this);
    }
    void release() {
        if (mPtr != nullptr) mPtr->decStrong(this);
        mPtr = nullptr;
    }

    T* mPtr = nullptr;
};

}  // namespace android

#endif
