/*
 * Connects the Java FpDevice class to the native fingerprint client. JNI_OnLoad registers the
 * natives and looks up mNativeContext. native_setup then connects a client, wraps it in a
 * JNIFpDeviceContext set as its listener, and stores the context's address in that field. Each
 * later native reads the field back through get_native_fp to reach the client, with gBridgeLock
 * ordering that store against reads on other threads. Failures end as a pending Java exception
 * with a 0 or null return, and Guarded keeps C++ exceptions from reaching the VM.
 */
#include "fp_pq_fpcmd.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <nativehelper/JNIHelp.h>

#include "fp_device_context.h"
#include "payload.h"

namespace android {
namespace {

constexpr const char* kClassName = "com/pellor/device/FpDevice";
constexpr const char* kNoClient = "FpService not initialization!";
// The client type this bridge connects as.
constexpr FpClientType kClientType = FpClientType(6);
constexpr int kNameBufferSize = 128;
constexpr jsize kDetailInfoSize = 32;

// Taken before any context's mutex, never while the client runs.
std::mutex gBridgeLock;

// mNativeContext holds the context's address as a signed integer: the whole
// pointer, sign-extended from 32 bits on the 32-bit target.
jlong ToField(JNIFpDeviceContext* context) {
    return static_cast<jlong>(reinterpret_cast<intptr_t>(context));
}

JNIFpDeviceContext* FromField(jlong value) {
    return reinterpret_cast<JNIFpDeviceContext*>(static_cast<intptr_t>(value));
}

// The field id of mNativeContext, or null (logged; the VM's error cleared).
jfieldID FindNativeContextField(JNIEnv* env) {
    jclass clazz = env->FindClass(kClassName);
    if (clazz == nullptr) {
        ALOGD("find_fields : find class failed.");
        // Clears the VM's class-lookup error so the caller can keep making JNI calls; the caller
        // sees only null.
        env->ExceptionClear();
        return nullptr;
    }
    jfieldID field = env->GetFieldID(clazz, "mNativeContext", "J");
    // The local class reference can go at once, since a field id stays usable while the class
    // stays loaded.
    env->DeleteLocalRef(clazz);
    if (field == nullptr) {
        ALOGD("find_fields : find class field failed. ");
        env->ExceptionClear();
    }
    return field;
}

void ThrowJavaError(JNIEnv* env, const char* className, const char* message) {
    jclass clazz = env->FindClass(className);
    if (clazz == nullptr) return;  // the VM's own error is pending
    env->ThrowNew(clazz, message);
    env->DeleteLocalRef(clazz);
}

// No C++ exception leaves a native: what a copy could not allocate becomes
// the Java error.
template <typename Result, typename Body>
Result Guarded(JNIEnv* env, Result failed, Body body) {
    try {
        // Runs body and returns its value. If a C++ exception escapes, the matching Java exception
        // is raised instead and failed is returned, so the native still returns a value of its
        // type.
        return body();
    } catch (const std::bad_alloc&) {
        ThrowJavaError(env, "java/lang/OutOfMemoryError", "fp_pq_fpcmd: out of native memory");
    } catch (...) {
        jniThrowRuntimeException(env, "fp_pq_fpcmd: internal error");
    }
    return failed;
}

// A Java byte array's bytes (or none for a null array), in a buffer that is
// never null for an array, even an empty one.
struct ArrayCopy {
    ArrayCopy(JNIEnv* env, jbyteArray array) {
        if (array == nullptr) return;
        length = env->GetArrayLength(array);
        // The spare byte keeps bytes.data() non-null for an empty array, so data() tells a null
        // array (nullptr) from an empty one. For example, a 0-length array gives a 1-byte buffer
        // with length 0. A failed resize throws std::bad_alloc, which the callers' Guarded turns
        // into OutOfMemoryError.
        bytes.resize(static_cast<size_t>(length) + 1);
        env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(bytes.data()));
    }
    char* data() { return bytes.empty() ? nullptr : bytes.data(); }
    std::vector<char> bytes;
    jint length = 0;
};

// A Java string's modified UTF-8 characters for the length of a call.
class Utf {
public:
    Utf(JNIEnv* env, jstring string)
        : mEnv(env), mString(string), mChars(env->GetStringUTFChars(string, nullptr)) {}
    ~Utf() {
        // Released only when the VM handed out characters; a null result has nothing to release.
        if (mChars != nullptr) mEnv->ReleaseStringUTFChars(mString, mChars);
    }
    Utf(const Utf&) = delete;
    Utf& operator=(const Utf&) = delete;
    // Null when the VM could not copy them (its error is pending).
    const char* get() const { return mChars; }

private:
    JNIEnv* mEnv;
    jstring mString;
    const char* mChars;
};

struct FreeBlock {
    // Deleter for blocks the client hands back through pz_SendCmd, released with std::free.
    void operator()(char* block) const { std::free(block); }
};

jbyteArray NewArray(JNIEnv* env, const char* bytes, jsize size) {
    jbyteArray array = env->NewByteArray(size);
    // An empty array gets no copy, so bytes may be null when size is 0.
    if (array != nullptr && size > 0) {
        env->SetByteArrayRegion(array, 0, size, reinterpret_cast<const jbyte*>(bytes));
    }
    return array;  // null with the VM's OutOfMemoryError pending
}

}  // namespace

// Returns 0 on success, and -1 when the class is missing or RegisterNatives reports failure.
int registerMethods(JNIEnv* env, const char* className, const JNINativeMethod* methods, int count) {
    jclass clazz = env->FindClass(className);
    if (clazz == nullptr) {
        ALOGD("registerMethods : not find class,%s", className);
        return -1;
    }
    const jint result = env->RegisterNatives(clazz, methods, count);
    env->DeleteLocalRef(clazz);
    if (result < 0) {
        ALOGD("registerMethods : RegisterNatives failed!");
        return -1;
    }
    return 0;
}

// Reads mNativeContext and takes a strong reference to the client under gBridgeLock, so
// native_setup's store is either fully seen or not at all. The strong reference keeps the client
// alive after the lock is released. When no client is found, RuntimeException is raised and null
// returned. contextOut, when given, receives the raw context, which may be null.
sp<Fp> get_native_fp(JNIEnv* env, jobject thiz, JNIFpDeviceContext** contextOut) {
    JNIFpDeviceContext* context = nullptr;
    sp<Fp> fp;
    {
        std::lock_guard<std::mutex> lock(gBridgeLock);
        jfieldID field = gFpDeviceIds.nativeContext.load();
        // A field of 0 maps to a null context, so an object whose setup never finished reaches no
        // client.
        if (field != nullptr && thiz != nullptr) context = FromField(env->GetLongField(thiz, field));
        if (context != nullptr) fp = context->getFp();
    }
    ALOGD("get_native_fp: context=%p, fp=%p", static_cast<void*>(context), static_cast<void*>(fp.get()));
    if (fp == nullptr) jniThrowRuntimeException(env, "Method called after release()");
    if (contextOut != nullptr) *contextOut = context;
    return fp;
}

namespace {

// The client for a native, or null with RuntimeException raised.
sp<Fp> ClientOrThrow(JNIEnv* env, jobject thiz) {
    sp<Fp> fp = get_native_fp(env, thiz, nullptr);
    // Java receives one exception: this one replaces get_native_fp's.
    if (fp == nullptr) jniThrowRuntimeException(env, kNoClient);
    return fp;
}

template <typename Op>
jint Forward(JNIEnv* env, jobject thiz, Op op) {
    // With no client this returns 0 with RuntimeException pending, and Java sees the exception
    // rather than the value. Otherwise it returns op's result.
    sp<Fp> fp = ClientOrThrow(env, thiz);
    return fp != nullptr ? op(*fp) : 0;
}

void NativeSetup(JNIEnv* env, jobject thiz, jobject weakThis) {
    sp<Fp> fp = Fp::connect(kClientType);
    if (fp == nullptr) {
        jniThrowRuntimeException(env, "Fail to connect to FpService");
        return;
    }
    // A nonzero status counts as a failed initialization; nothing else is done with the connection
    // here.
    if (fp->getStatus() != 0) {
        jniThrowRuntimeException(env, "FpService initialization failed");
        return;
    }
    // From here until the listener is set, each failure disconnects the client again before
    // returning.
    jclass clazz = env->GetObjectClass(thiz);
    if (clazz == nullptr) {
        fp->disconnect();
        jniThrowRuntimeException(env, "Can't find com/pellor/device/FpDevice");
        return;
    }
    jmethodID post =
        env->GetStaticMethodID(clazz, "postEventFromNative", "(Ljava/lang/Object;IIILjava/lang/Object;)V");
    if (post == nullptr) {
        // Java receives the VM's NoSuchMethodError; no context listens.
        fp->disconnect();
        env->DeleteLocalRef(clazz);
        return;
    }
    // Stored before any context is made, since a context's post reads this id as soon as the
    // client can call back.
    gFpDeviceIds.postEventFromNative.store(post);

    // The sp holds one strong reference while setup runs; the incStrong below adds the one that
    // outlives this function.
    sp<JNIFpDeviceContext> context = new JNIFpDeviceContext(env, weakThis, clazz, fp);
    // The local class reference can go now, because the context holds its own global reference.
    env->DeleteLocalRef(clazz);
    if (!context->holdsReferences()) {
        fp->disconnect();
        return;  // the VM's OutOfMemoryError is pending
    }
    // The Java object's reference; the bridge never gives it back.
    context->incStrong(thiz);
    // The listener is set only after the context holds its references, since events may arrive
    // from then on.
    fp->setListener(context);

    // Looked up again rather than read from gFpDeviceIds, so setup also publishes the id when
    // JNI_OnLoad's lookup failed.
    jfieldID field = FindNativeContextField(env);
    if (field == nullptr) {
        ALOGD("native_setup :  setLongField  failed.");
        return;
    }
    // Under the bridge lock, so that get_native_fp on another thread sees the
    // context whole.
    std::lock_guard<std::mutex> lock(gBridgeLock);
    gFpDeviceIds.nativeContext.store(field);
    // ToField turns the address into a signed jlong, and FromField in get_native_fp reverses it.
    env->SetLongField(thiz, field, ToField(context.get()));
}

// The VM's record takes non-const text it never writes.
JNINativeMethod Native(const char* name, const char* signature, void* function) {
    return {const_cast<char*>(name), const_cast<char*>(signature), function};
}

// Each entry binds a Java name and JNI signature to a native, and the signature must match the
// native's parameters. For example, "(I[B)[B" takes an int and a byte array and returns a byte
// array, as SendCmd does. Java names can differ from the natives': register binds enroll and
// delete binds deleteFP.
const JNINativeMethod kMethods[] = {
    Native("native_setup", "(Ljava/lang/Object;)V", reinterpret_cast<void*>(::native_setup)),
    Native("native_release", "()V", reinterpret_cast<void*>(::native_release)),
    Native("query", "()I", reinterpret_cast<void*>(::query)),
    Native("register", "()I", reinterpret_cast<void*>(::enroll)),
    Native("cancelRegister", "()I", reinterpret_cast<void*>(::cancelRegister)),
    Native("resetRegister", "()I", reinterpret_cast<void*>(::resetRegister)),
    Native("saveRegister", "(I)I", reinterpret_cast<void*>(::saveRegister)),
    Native("setMode", "(I)I", reinterpret_cast<void*>(::setMode)),
    Native("recognize", "()I", reinterpret_cast<void*>(::recognize)),
    Native("delete", "(I)I", reinterpret_cast<void*>(::deleteFP)),
    Native("getInfo", "()Ljava/lang/String;", reinterpret_cast<void*>(::getInfo)),
    Native("checkPassword", "(Ljava/lang/String;)I", reinterpret_cast<void*>(::checkPassword)),
    Native("getPermission", "(Ljava/lang/String;)I", reinterpret_cast<void*>(::getPermission)),
    Native("changePassword", "(Ljava/lang/String;Ljava/lang/String;)I", reinterpret_cast<void*>(::changePassword)),
    Native("cancelRecognize", "()I", reinterpret_cast<void*>(::cancelRecognize)),
    Native("sendScreenState", "(I)I", reinterpret_cast<void*>(::sendScreenState)),
    Native("SendCmd", "(I[B)[B", reinterpret_cast<void*>(::SendCmd)),
};

}  // namespace
}  // namespace android

using android::Fp;
using android::sp;

jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
    void* env = nullptr;
    // A negative return makes the VM reject the library, so none of the natives become callable.
    if (vm == nullptr || vm->GetEnv(&env, JNI_VERSION_1_4) != JNI_OK) {
        ALOGD("JNI_OnLoad : GetEnv faild");
        return -1;
    }
    auto* jni = static_cast<JNIEnv*>(env);
    if (android::registerMethods(jni, android::kClassName, android::kMethods,
                                 static_cast<int>(sizeof android::kMethods / sizeof android::kMethods[0])) < 0) {
        return -1;
    }
    // Known from the start, so that a native on an object that never completed
    // native_setup reads 0 there, not a field through an unset id.
    jfieldID field = android::FindNativeContextField(jni);
    if (field != nullptr) android::gFpDeviceIds.nativeContext.store(field);
    return JNI_VERSION_1_4;
}

void native_setup(JNIEnv* env, jobject thiz, jobject weakThis) {
    // Guarded here only converts C++ exceptions; NativeSetup reports its own failures as Java
    // exceptions and returns nothing.
    android::Guarded(env, 0, [&] {
        android::NativeSetup(env, thiz, weakThis);
        return 0;
    });
}

void native_release(JNIEnv* env, jobject thiz) {
    ALOGD("native_release");
    // Only the client is disconnected; the context and mNativeContext stay as they are.
    android::Forward(env, thiz, [](Fp& fp) {
        fp.disconnect();
        return 0;
    });
}

void reconnect(JNIEnv* env, jobject thiz) {
    ALOGD("reconnect");
    android::Forward(env, thiz, [](Fp& fp) {
        fp.reconnect();
        return 0;
    });
}

jint query(JNIEnv* env, jobject thiz) {
    ALOGD("query");
    return android::Forward(env, thiz, [](Fp& fp) { return fp.pz_query(); });
}

jint enroll(JNIEnv* env, jobject thiz) {
    ALOGD("register");
    return android::Forward(env, thiz, [](Fp& fp) { return fp.pz_Register(); });
}

jint cancelRegister(JNIEnv* env, jobject thiz) {
    ALOGD("Java_FpDevice_cancelRegister!");
    return android::Forward(env, thiz, [](Fp& fp) { return fp.pz_RegisterCancel(); });
}

jint resetRegister(JNIEnv* env, jobject thiz) {
    ALOGD("Java_FpDevice_resetRegister");
    return android::Forward(env, thiz, [](Fp& fp) { return fp.pz_ResetRegister(); });
}

jint saveRegister(JNIEnv* env, jobject thiz, jint index) {
    ALOGD("Java_FpDevice_saveRegister");
    return android::Forward(env, thiz, [index](Fp& fp) { return fp.pz_RegisterSave(index); });
}

jint setMode(JNIEnv* env, jobject thiz, jint mode) {
    ALOGD("Java_FpDevice_setMode");
    return android::Forward(env, thiz, [mode](Fp& fp) { return fp.pz_EngTest(mode); });
}

jint recognize(JNIEnv* env, jobject thiz) {
    ALOGD("Java_FpDevice_recognize");
    return android::Forward(env, thiz, [](Fp& fp) { return fp.pz_Match(); });
}

jint match(JNIEnv* env, jobject thiz) {
    ALOGD("Java_FpDevice_match");
    return android::Forward(env, thiz, [](Fp& fp) { return fp.pz_Match(); });
}

jint deleteFP(JNIEnv* env, jobject thiz, jint index) {
    ALOGD("Java_FpDevice_delete,index = %d", index);
    return android::Forward(env, thiz, [index](Fp& fp) { return fp.pz_UnRegister(index); });
}

jint cancelRecognize(JNIEnv* env, jobject thiz) {
    ALOGD("Java_FpDevice_cancelRecognize");
    return android::Forward(env, thiz, [](Fp& fp) { return fp.pz_MatchCancel(); });
}

jint sendScreenState(JNIEnv* env, jobject thiz, jint state) {
    ALOGD("Java_FpDevice_sendScreenState");
    return android::Forward(env, thiz, [state](Fp& fp) { return fp.pz_sendScreenState(state); });
}

jstring getInfo(JNIEnv* env, jobject thiz) {
    ALOGD("Java_FpDevice_getInfo");
    sp<Fp> fp = android::ClientOrThrow(env, thiz);
    if (fp == nullptr) return nullptr;
    const char* text = fp->pz_GetInfo();
    if (text == nullptr) return nullptr;
    // Text already in modified UTF-8 goes straight to NewStringUTF. Other text is converted first,
    // under Guarded, since the conversion builds a std::string that can fail to allocate.
    if (fpjni::IsModifiedUtf8(text)) return env->NewStringUTF(text);
    return android::Guarded(env, static_cast<jstring>(nullptr),
                            [&] { return env->NewStringUTF(fpjni::ToModifiedUtf8(text).c_str()); });
}

jint checkPassword(JNIEnv* env, jobject thiz, jstring password) {
    ALOGD("Java_FpDevice_checkPassword");
    sp<Fp> fp = android::ClientOrThrow(env, thiz);
    if (fp == nullptr) return 0;
    if (password == nullptr) {
        android::ThrowJavaError(env, "java/lang/NullPointerException", "password is null");
        return 0;
    }
    android::Utf chars(env, password);
    if (chars.get() == nullptr) return 0;
    // Passwords never reach the log.
    ALOGD("checkPasswrod pwd = ***,length = %zd", static_cast<ssize_t>(std::strlen(chars.get())));
    const int result = fp->pz_CheckPWD(chars.get());
    ALOGD("checkPasswrod : pwd = *** result = %d", result);
    return result;
}

jint getPermission(JNIEnv* env, jobject thiz, jstring token) {
    ALOGD("Java_FpDevice_getPermission");
    sp<Fp> fp = android::ClientOrThrow(env, thiz);
    if (fp == nullptr) return 0;
    if (token == nullptr) {
        android::ThrowJavaError(env, "java/lang/NullPointerException", "token is null");
        return 0;
    }
    android::Utf chars(env, token);
    return chars.get() != nullptr ? fp->pz_getPermission(chars.get()) : 0;
}

jint changePassword(JNIEnv* env, jobject thiz, jstring oldPassword, jstring newPassword) {
    ALOGD("Java_FpDevice_changePassword");
    sp<Fp> fp = android::ClientOrThrow(env, thiz);
    if (fp == nullptr) return 0;
    if (oldPassword == nullptr || newPassword == nullptr) {
        android::ThrowJavaError(env, "java/lang/NullPointerException", "password is null");
        return 0;
    }
    android::Utf first(env, oldPassword);
    // Each string is checked as soon as it is taken, so no JNI call follows a failed copy while
    // its error is pending. Utf releases both when the function returns.
    if (first.get() == nullptr) return 0;
    android::Utf second(env, newPassword);
    if (second.get() == nullptr) return 0;
    const int result = fp->pz_SetPWD(first.get(), second.get());
    ALOGD("changePasswrod : pwd = ***");
    return result;
}

jbyteArray SendCmd(JNIEnv* env, jobject thiz, jint cmd, jbyteArray data) {
    return android::Guarded(env, static_cast<jbyteArray>(nullptr), [&]() -> jbyteArray {
        android::ArrayCopy input(env, data);
        // Runs only for a non-null array, where input.data() is never null, so the first word is
        // read from the copied bytes.
        if (data != nullptr) {
            ALOGD("g_state ====%d", fpjni::WordAt(input.data(), static_cast<size_t>(input.length), 0));
        }
        sp<Fp> fp = android::ClientOrThrow(env, thiz);
        if (fp == nullptr) return nullptr;
        char* out = nullptr;
        int outLen = 0;
        fp->pz_SendCmd(cmd, input.data(), input.length, &out, &outLen);
        // Freed on every path, also when the array cannot be made.
        std::unique_ptr<char, android::FreeBlock> block(out);
        // A null block or a non-positive outLen yields an empty array, never one built from a null
        // pointer.
        return android::NewArray(env, block.get(), block != nullptr && outLen > 0 ? outLen : 0);
    });
}

jint authenticate(JNIEnv* env, jobject thiz, jbyteArray first, jbyteArray second) {
    return android::Guarded(env, 0, [&] {
        sp<Fp> fp = android::ClientOrThrow(env, thiz);
        if (fp == nullptr) return 0;
        android::ArrayCopy one(env, first);
        android::ArrayCopy two(env, second);
        // Null arrays reach the client as null data with length 0, and empty ones as a one-byte
        // buffer with length 0.
        return fp->pz_recognizeFido(one.data(), one.length, two.data(), two.length);
    });
}

jbyteArray getDetailInfo(JNIEnv* env, jobject thiz, jint id) {
    sp<Fp> fp = android::ClientOrThrow(env, thiz);
    if (fp == nullptr) return nullptr;
    // Zero-filled, so bytes the client does not write come back as 0. Only the first
    // kDetailInfoSize bytes go to Java, whatever the name's length.
    char name[android::kNameBufferSize] = {};
    fp->pz_getFpNameById(id, name);
    return android::NewArray(env, name, android::kDetailInfoSize);
}
