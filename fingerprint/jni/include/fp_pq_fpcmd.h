// fp_pq_fpcmd: the native methods of the Java class com.pellor.device.FpDevice.
// The Java VM calls JNI_OnLoad, which registers the first seventeen functions
// on the class; the last four are exported for callers that link them by name.
// Each forwards to the fingerprint client and returns its result unchanged;
// without a client it raises java.lang.RuntimeException.
#ifndef FINGERPRINT_JNI_FP_PQ_FPCMD_H
#define FINGERPRINT_JNI_FP_PQ_FPCMD_H

#include <jni.h>

#define FP_PQ_FPCMD_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Returns JNI_VERSION_1_4, or -1 when the natives cannot be registered.
FP_PQ_FPCMD_API jint JNI_OnLoad(JavaVM* vm, void* reserved);

// Registered natives (Java name in brackets where it differs).
FP_PQ_FPCMD_API void native_setup(JNIEnv* env, jobject thiz, jobject weakThis);
FP_PQ_FPCMD_API void native_release(JNIEnv* env, jobject thiz);
FP_PQ_FPCMD_API jint query(JNIEnv* env, jobject thiz);
FP_PQ_FPCMD_API jint enroll(JNIEnv* env, jobject thiz);  // register
FP_PQ_FPCMD_API jint cancelRegister(JNIEnv* env, jobject thiz);
FP_PQ_FPCMD_API jint resetRegister(JNIEnv* env, jobject thiz);
FP_PQ_FPCMD_API jint saveRegister(JNIEnv* env, jobject thiz, jint index);
FP_PQ_FPCMD_API jint setMode(JNIEnv* env, jobject thiz, jint mode);
FP_PQ_FPCMD_API jint recognize(JNIEnv* env, jobject thiz);
FP_PQ_FPCMD_API jint deleteFP(JNIEnv* env, jobject thiz, jint index);  // delete
FP_PQ_FPCMD_API jstring getInfo(JNIEnv* env, jobject thiz);
FP_PQ_FPCMD_API jint checkPassword(JNIEnv* env, jobject thiz, jstring password);
FP_PQ_FPCMD_API jint getPermission(JNIEnv* env, jobject thiz, jstring token);
FP_PQ_FPCMD_API jint changePassword(JNIEnv* env, jobject thiz, jstring oldPassword, jstring newPassword);
FP_PQ_FPCMD_API jint cancelRecognize(JNIEnv* env, jobject thiz);
FP_PQ_FPCMD_API jint sendScreenState(JNIEnv* env, jobject thiz, jint state);
FP_PQ_FPCMD_API jbyteArray SendCmd(JNIEnv* env, jobject thiz, jint cmd, jbyteArray data);

// Exported, not registered.
FP_PQ_FPCMD_API void reconnect(JNIEnv* env, jobject thiz);
FP_PQ_FPCMD_API jint match(JNIEnv* env, jobject thiz);
FP_PQ_FPCMD_API jint authenticate(JNIEnv* env, jobject thiz, jbyteArray first, jbyteArray second);
FP_PQ_FPCMD_API jbyteArray getDetailInfo(JNIEnv* env, jobject thiz, jint id);

#ifdef __cplusplus
}
#endif

#endif
