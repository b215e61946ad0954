/*
 * Implements the reference count behind sp, the runtime's access to the process's Java VM, and the
 * RuntimeException helper; each VM call first looks up the single created VM and returns null or
 * does nothing when there is none.
 */
#include <android_runtime/AndroidRuntime.h>
#include <nativehelper/JNIHelp.h>
#include <utils/RefBase.h>

namespace android {

RefBase::RefBase() : mStrong(0) {}

RefBase::~RefBase() = default;

void RefBase::incStrong(const void* /*id*/) const {
    mStrong.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::decStrong(const void* /*id*/) const {
    // Every holder's writes happen before the deletion.
    if (mStrong.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int32_t RefBase::getStrongCount() const {
    // A relaxed read: the count may change right after it is taken.
    return mStrong.load(std::memory_order_relaxed);
}

namespace {

JavaVM* ProcessVm() {
    JavaVM* vm = nullptr;
    jsize count = 0;
    // Asks for at most one VM; a failed call, or no VM created, gives null.
    if (JNI_GetCreatedJavaVMs(&vm, 1, &count) != JNI_OK || count < 1) return nullptr;
    return vm;
}

}  // namespace

JNIEnv* AndroidRuntime::getJNIEnv() {
    JavaVM* vm = ProcessVm();
    if (vm == nullptr) return nullptr;
    void* env = nullptr;
    if (vm->GetEnv(&env, JNI_VERSION_1_4) != JNI_OK) return nullptr;
    return static_cast<JNIEnv*>(env);
}

JNIEnv* AndroidRuntime::attachCurrentThread(const char* name) {
    JavaVM* vm = ProcessVm();
    if (vm == nullptr) return nullptr;
    // The thread joins with JNI 1.4, the given name and no thread group.
    JavaVMAttachArgs args{JNI_VERSION_1_4, const_cast<char*>(name), nullptr};
    void* env = nullptr;
    if (vm->AttachCurrentThread(&env, &args) != JNI_OK) return nullptr;
    return static_cast<JNIEnv*>(env);
}

void AndroidRuntime::detachCurrentThread() {
    JavaVM* vm = ProcessVm();
    if (vm != nullptr) vm->DetachCurrentThread();
}

}  // namespace android

int jniThrowRuntimeException(JNIEnv* env, const char* message) {
    if (env == nullptr) return -1;
    if (env->ExceptionCheck()) env->ExceptionClear();
    jclass runtimeException = env->FindClass("java/lang/RuntimeException");
    if (runtimeException == nullptr) return -1;
    const jint result = env->ThrowNew(runtimeException, message);
    // The class reference is released whether or not ThrowNew succeeded; any nonzero result
    // becomes -1.
    env->DeleteLocalRef(runtimeException);
    return result == 0 ? 0 : -1;
}
