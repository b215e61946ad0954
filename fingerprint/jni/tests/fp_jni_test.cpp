/*
 * Drives the bridge's natives through a test VM whose finger_link_test client records each call.
 * For every native the tests check which client operation runs, with which integers and bytes, on
 * which thread, what is returned or thrown, and what the bridge logs. NewDevice runs setup so that
 * later natives find a context, while AllocDevice gives an object that never ran setup. Recorded
 * calls and the Android log build up across calls, so cases reset them first. Other cases cover
 * failed setup, release, getInfo text, SendCmd blocks, the exports reached by symbol, and
 * JNI_OnLoad without an environment.
 */
#include <climits>
#include <cstring>

#include <finger_link/Fp.h>

#include "bridge_testing.h"

namespace {

using namespace bridge_testing;
namespace fl = finger_link_test;

// The two extremes and zero serve both as client results and as int arguments, so any truncation
// or sign change of a 32-bit value shows up.
const int kResults[] = {INT_MIN, -1, 0, INT_MAX};

// Java strings made from UTF-16 and the modified UTF-8 bytes the client must
// receive: an accented letter, a supplementary character (a surrogate pair,
// three bytes each) and U+0000 (C0 80).
const std::u16string kAccented = u"caf\u00e9";
const std::string kAccentedUtf = "caf\xc3\xa9";
// The explicit length of 5 keeps the embedded U+0000 and the '!' after it; the constructor without
// a length would stop at the zero unit.
const std::u16string kSupplementary(u"p\U0001F600\u0000!", 5);
const std::string kSupplementaryUtf = "p\xed\xa0\xbd\xed\xb8\x80\xc0\x80!";

// Builds the string from UTF-16 units directly, so the test controls the exact code units and does
// not depend on a conversion from UTF-8.
jstring NewJavaString(JNIEnv* env, const std::u16string& text) {
    return env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

// Copies every UTF-16 unit, so an embedded U+0000 or a surrogate is compared as it stands.
std::u16string JavaChars(JNIEnv* env, jstring string) {
    const jsize length = env->GetStringLength(string);
    std::u16string text(static_cast<size_t>(length), u'\0');
    env->GetStringRegion(string, 0, length, reinterpret_cast<jchar*>(text.data()));
    return text;
}

class FpJni : public BridgeTest {};

// A registered native of the table: how Java calls it and what reaches the client.
struct NativeCase {
    // The Java method name, looked up together with signature on the device object.
    const char* javaName;
    const char* signature;
    // The client operation the native must reach; it is both the key given to SetResult and the op
    // recorded in the call.
    const char* op;
    int strings;      // string arguments (each the accented, then the supplementary text)
    bool intArgument; // one int argument, passed on
    std::string entryLog;  // "%d" stands for the int argument
};

// Each entry is checked against every value of kResults; entryLog must equal the bridge's first
// log line exactly, spelling included. No entry has both an int and strings.
const NativeCase kNatives[] = {
    {"query", "()I", "pz_query", 0, false, "query"},
    {"register", "()I", "pz_Register", 0, false, "register"},
    {"cancelRegister", "()I", "pz_RegisterCancel", 0, false, "Java_FpDevice_cancelRegister!"},
    {"resetRegister", "()I", "pz_ResetRegister", 0, false, "Java_FpDevice_resetRegister"},
    {"saveRegister", "(I)I", "pz_RegisterSave", 0, true, "Java_FpDevice_saveRegister"},
    {"setMode", "(I)I", "pz_EngTest", 0, true, "Java_FpDevice_setMode"},
    {"recognize", "()I", "pz_Match", 0, false, "Java_FpDevice_recognize"},
    {"delete", "(I)I", "pz_UnRegister", 0, true, "Java_FpDevice_delete,index = %d"},
    {"checkPassword", "(Ljava/lang/String;)I", "pz_CheckPWD", 1, false, "Java_FpDevice_checkPassword"},
    {"getPermission", "(Ljava/lang/String;)I", "pz_getPermission", 1, false, "Java_FpDevice_getPermission"},
    {"changePassword", "(Ljava/lang/String;Ljava/lang/String;)I", "pz_SetPWD", 2, false,
     "Java_FpDevice_changePassword"},
    {"cancelRecognize", "()I", "pz_MatchCancel", 0, false, "Java_FpDevice_cancelRecognize"},
    {"sendScreenState", "(I)I", "pz_sendScreenState", 0, true, "Java_FpDevice_sendScreenState"},
};

// The native must return the client's result unchanged and call the client exactly once, on the
// calling thread. It passes the int on and sends the strings as modified UTF-8. Its entry line
// must be logged first.
TEST_F(FpJni, EveryIntNativeReachesItsClientOperationAndReturnsItsResult) {
    jobject device = NewDevice();
    ASSERT_EQ(thrown, "");
    const std::vector<fl::Bytes> strings = {kAccentedUtf, kSupplementaryUtf};
    for (const NativeCase& native : kNatives) {
        for (const int result : kResults) {
            SCOPED_TRACE(std::string(native.javaName) + " -> " + std::to_string(result));
            fl::Reset();
            AndroidLogClear();
            fl::SetResult(native.op, result);
            const int argument = result;  // the extremes as arguments too
            // Zero-initialised so unused slots pass nothing; an entry fills args[0] with either
            // the int or the first string, never both.
            jvalue args[2] = {};
            if (native.intArgument) args[0].i = argument;
            if (native.strings > 0) args[0].l = NewJavaString(env, kAccented);
            if (native.strings > 1) args[1].l = NewJavaString(env, kSupplementary);
            const jint returned = env->CallIntMethodA(device, Method(native.javaName, native.signature), args);
            EXPECT_EQ(jvm_testing::TakeException(env), "");
            EXPECT_EQ(returned, result);

            const auto calls = fl::Calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].op, native.op);
            EXPECT_EQ(calls[0].ints, native.intArgument ? std::vector<int64_t>{argument} : std::vector<int64_t>{});
            // Takes the first native.strings expected texts; for changePassword that is two, the
            // accented text and then the supplementary one.
            EXPECT_EQ(calls[0].bytes, std::vector<fl::Bytes>(strings.begin(), strings.begin() + native.strings));
            EXPECT_EQ(calls[0].thread, std::this_thread::get_id());

            std::string entry = native.entryLog;
            const auto at = entry.find("%d");
            // For example, delete with INT_MIN expects "Java_FpDevice_delete,index = -2147483648".
            if (at != std::string::npos) entry.replace(at, 2, std::to_string(argument));
            const auto log = BridgeLog();
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.front(), entry);
        }
    }
}

// Both Java's register() and the exported enroll symbol must reach pz_Register, so two calls are
// recorded; delete logs its index before it looks up the context.
TEST_F(FpJni, RegisterReachesEnrollAndDeleteLogsItsIndexFirst) {
    jobject device = NewDevice();
    ASSERT_EQ(thrown, "");
    using EnrollFunction = jint (*)(JNIEnv*, jobject);
    auto enroll = reinterpret_cast<EnrollFunction>(BridgeSymbol("enroll"));
    ASSERT_NE(enroll, nullptr);
    fl::Reset();
    fl::SetResult("pz_Register", 17);
    EXPECT_EQ(CallInt(device, "register", "()I"), 17);
    EXPECT_EQ(enroll(env, device), 17);  // the function Java's register() is bound to
    EXPECT_EQ(fl::CallsOf("pz_Register").size(), 2u);

    AndroidLogClear();
    fl::Reset();
    fl::SetResult("pz_UnRegister", 1);
    EXPECT_EQ(CallInt(device, "delete", "(I)I", 3), 1);
    const auto log = BridgeLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Java_FpDevice_delete,index = 3");
    // Only the prefix is checked, because the logged pointer differs from run to run.
    EXPECT_EQ(log[1].rfind("get_native_fp: context=", 0), 0u) << log[1];
    ASSERT_EQ(fl::CallsOf("pz_UnRegister").size(), 1u);
    EXPECT_EQ(fl::CallsOf("pz_UnRegister")[0].ints, std::vector<int64_t>{3});
}

// Both passwords must reach the client byte for byte, yet appear only as *** in the log; the
// expected lines match the bridge's spelling as it is written.
TEST_F(FpJni, PasswordsNeverReachTheLog) {
    jobject device = NewDevice();
    fl::SetResult("pz_CheckPWD", -3);
    EXPECT_EQ(CallInt(device, "checkPassword", "(Ljava/lang/String;)I", env->NewStringUTF("hunter2")), -3);
    EXPECT_EQ(CallInt(device, "changePassword", "(Ljava/lang/String;Ljava/lang/String;)I",
                      env->NewStringUTF("hunter2"), env->NewStringUTF("s3cr3t!")),
              0);
    EXPECT_TRUE(Logged("checkPasswrod pwd = ***,length = 7"));
    EXPECT_TRUE(Logged("checkPasswrod : pwd = *** result = -3"));
    EXPECT_TRUE(Logged("changePasswrod : pwd = ***"));
    for (const auto& line : BridgeLog()) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    }
    // at(0) makes the test fail cleanly, not crash, if pz_SetPWD was never called.
    EXPECT_EQ(fl::CallsOf("pz_SetPWD").at(0).bytes, (std::vector<fl::Bytes>{"hunter2", "s3cr3t!"}));
}

// Each null string must throw before the client is reached; for changePassword a null in either
// position is enough.
TEST_F(FpJni, NullStringsRaiseNullPointerExceptionWithoutCallingTheClient) {
    jobject device = NewDevice();
    jstring text = env->NewStringUTF("x");
    fl::Reset();
    CallInt(device, "checkPassword", "(Ljava/lang/String;)I", nullptr);
    EXPECT_EQ(thrown.rfind("java.lang.NullPointerException", 0), 0u) << thrown;
    CallInt(device, "getPermission", "(Ljava/lang/String;)I", nullptr);
    EXPECT_EQ(thrown.rfind("java.lang.NullPointerException", 0), 0u) << thrown;
    CallInt(device, "changePassword", "(Ljava/lang/String;Ljava/lang/String;)I", nullptr, text);
    EXPECT_EQ(thrown.rfind("java.lang.NullPointerException", 0), 0u) << thrown;
    CallInt(device, "changePassword", "(Ljava/lang/String;Ljava/lang/String;)I", text, nullptr);
    EXPECT_EQ(thrown.rfind("java.lang.NullPointerException", 0), 0u) << thrown;
    EXPECT_TRUE(fl::Calls().empty());
}

// Setup must call connect once with the int 6 and register one listener; the object's context
// field then holds the listener's address.
TEST_F(FpJni, SetupConnectsListensAndKeepsTheWholeContextPointer) {
    jobject device = NewDevice();
    ASSERT_EQ(thrown, "");
    const auto connects = fl::CallsOf("connect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].ints, std::vector<int64_t>{6});
    EXPECT_EQ(fl::CallsOf("setListener").size(), 1u);

    android::sp<android::Fp> client = fl::LastClient();
    ASSERT_NE(client, nullptr);
    android::sp<android::FpListener> listener = fl::ListenerOf(client);
    ASSERT_NE(listener, nullptr);
    // The Java object's reference, the client's, and this test's.
    EXPECT_EQ(listener->getStrongCount(), 3);
    // The whole address (sign-extended on a 32-bit target), not its low half.
    const auto address = reinterpret_cast<intptr_t>(static_cast<void*>(listener.get()));
    EXPECT_EQ(NativeContext(device), static_cast<jlong>(address));
    // The streamed front() is evaluated only when the expectation fails, and that happens only
    // when the log is non-empty.
    EXPECT_TRUE(BridgeLog().empty()) << BridgeLog().front();  // native_setup logs nothing on success
}

// One way for setup to fail: script prepares how the client's connect behaves, and exception is
// the exact text native_setup must throw.
struct SetupFailure {
    const char* name;
    void (*script)();
    const char* exception;
};

// After either connect failure, setup must store no context and release its client; a later query
// then throws without reaching any client.
TEST_F(FpJni, FailedSetupLeavesNoContextAndLaterNativesDoNotReachTheClient) {
    const SetupFailure failures[] = {
        {"empty connection", [] { fl::ConnectEmpty(); }, "java.lang.RuntimeException: Fail to connect to FpService"},
        {"status word", [] { fl::ConnectWithStatus(-22); },
         "java.lang.RuntimeException: FpService initialization failed"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        fl::Reset();
        failure.script();
        // Counted after scripting but before setup, so an equal count afterwards shows setup
        // released the client it made.
        const int clients = fl::LiveClients();  // earlier tests' clients live on
        jobject device = AllocDevice();
        CallVoid(device, "native_setup", "(Ljava/lang/Object;)V", device);
        EXPECT_EQ(thrown, failure.exception);
        EXPECT_EQ(NativeContext(device), 0);
        EXPECT_EQ(fl::LiveClients(), clients);
        fl::Reset();
        AndroidLogClear();
        CallInt(device, "query", "()I");
        EXPECT_EQ(thrown, "java.lang.RuntimeException: FpService not initialization!");
        EXPECT_TRUE(fl::Calls().empty());
        // Both pointers are logged as (nil), which shows the query stopped at the missing context.
        EXPECT_TRUE(Logged("get_native_fp: context=(nil), fp=(nil)"));
    }
}

// SendCmd and native_release must fail with the same exception as the int natives when no context
// was ever stored.
TEST_F(FpJni, NativesOnAnObjectThatNeverRanSetupFindNoContext) {
    // The first native of this process: only JNI_OnLoad looked up the field.
    jobject device = AllocDevice();
    CallInt(device, "recognize", "()I");
    EXPECT_EQ(thrown, "java.lang.RuntimeException: FpService not initialization!");
    CallObject(device, "SendCmd", "(I[B)[B", 1, nullptr);
    EXPECT_EQ(thrown, "java.lang.RuntimeException: FpService not initialization!");
    CallVoid(device, "native_release", "()V");
    EXPECT_EQ(thrown, "java.lang.RuntimeException: FpService not initialization!");
    EXPECT_TRUE(fl::Calls().empty());
}

// After release the object still leads to the same client, which now records the query as made
// while not connected.
TEST_F(FpJni, AfterReleaseNativesStillReachTheDisconnectedClient) {
    jobject device = NewDevice();
    CallVoid(device, "native_release", "()V");
    EXPECT_EQ(thrown, "");
    EXPECT_TRUE(Logged("native_release"));
    ASSERT_EQ(fl::CallsOf("disconnect").size(), 1u);
    fl::SetResult("pz_query", 42);
    EXPECT_EQ(CallInt(device, "query", "()I"), 42);
    EXPECT_EQ(thrown, "");
    const auto queries = fl::CallsOf("pz_query");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_FALSE(queries[0].connected);
}

// getInfo returns null when the client gives no text; otherwise valid modified UTF-8 passes
// through unchanged and each ill-formed part becomes U+FFFD.
TEST_F(FpJni, GetInfoGivesTheClientsTextAsModifiedUtf8) {
    jobject device = NewDevice();
    fl::SetInfo(std::nullopt);
    EXPECT_EQ(CallObject(device, "getInfo", "()Ljava/lang/String;"), nullptr);
    EXPECT_EQ(thrown, "");

    const struct {
        std::string text;
        std::u16string expected;
    } cases[] = {
        {"", u""},
        {"FpService " + kAccentedUtf, u"FpService " + kAccented},
        {kSupplementaryUtf, kSupplementary},
        // Bytes that are not modified UTF-8 become U+FFFD, one per ill-formed part.
        {"a\xf0\x9f\x98\x80z", u"a\ufffd\ufffd\ufffd\ufffdz"},
        {"\xe4\xb8", u"\ufffd"},
        {"\xc0\x81\xe0\x80\xaf!", u"\ufffd\ufffd\ufffd\ufffd\ufffd!"},
        {"\xff\xc3\xa9", u"\ufffd\u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fl::SetInfo(c.text);
        auto string = static_cast<jstring>(CallObject(device, "getInfo", "()Ljava/lang/String;"));
        EXPECT_EQ(thrown, "");
        ASSERT_NE(string, nullptr);
        // Compared unit by unit, so the embedded U+0000 in kSupplementary counts.
        EXPECT_TRUE(JavaChars(env, string) == c.expected);
    }
    EXPECT_TRUE(Logged("Java_FpDevice_getInfo"));
}

// Checks what SendCmd passes to the client (command, input length, input bytes), the logged input
// word, and how the returned block becomes a Java array.
TEST_F(FpJni, SendCmdPassesTheInputAndReturnsTheOutputBlock) {
    jobject device = NewDevice();
    auto sendCmd = [&](int cmd, fl::Bytes input) {
        // A missing input is passed as a null array, which must reach the client as no bytes with
        // length 0.
        jbyteArray data = input ? NewArray(env, *input) : nullptr;
        return static_cast<jbyteArray>(CallObject(device, "SendCmd", "(I[B)[B", cmd, data));
    };

    // Without input: null and 0, no "g_state" line.
    fl::Reset();
    // The client hands back a two-byte block and reports length 2.
    fl::SetSendCmdOutput(std::string("\x07\x08", 2), 2);
    AndroidLogClear();
    jbyteArray out = sendCmd(5, std::nullopt);
    EXPECT_EQ(thrown, "");
    EXPECT_EQ(ArrayBytes(env, out), std::string("\x07\x08", 2));
    auto call = fl::CallsOf("pz_SendCmd").at(0);
    EXPECT_EQ(call.ints, (std::vector<int64_t>{5, 0, 1, 1}));  // cmd, len, *out null, outLen given
    EXPECT_EQ(call.bytes.at(0), std::nullopt);
    for (const auto& line : BridgeLog()) EXPECT_EQ(line.find("g_state"), std::string::npos) << line;

    // Inputs: the logged word comes from the bytes present only.
    std::string large(4096, '\0');
    // Byte i is i*7 mod 256, so the first four bytes are 00 07 0e 15, which read little-endian
    // give the expected 0x150e0700.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
    const struct {
        std::string input;
        int word;
    } inputs[] = {
        {"", 0},
        {std::string("\x01\x02\x03", 3), 0x030201},
        {std::string("\x01\x02\x03\xff", 4), static_cast<int>(0xff030201u)},
        {large, 0x150e0700},
    };
    // The logged word is the first four input bytes read little-endian, with missing bytes taken
    // as zero: 01 02 03 gives 0x030201, and a fourth byte of 0xff makes the word negative.
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.input.size());
        fl::Reset();
        AndroidLogClear();
        sendCmd(9, in.input);
        EXPECT_EQ(thrown, "");
        call = fl::CallsOf("pz_SendCmd").at(0);
        EXPECT_EQ(call.ints, (std::vector<int64_t>{9, static_cast<int64_t>(in.input.size()), 1, 1}));
        EXPECT_EQ(call.bytes.at(0), in.input);
        // std::to_string prints the signed value, so the 0xff case expects a negative number in
        // the log.
        EXPECT_TRUE(Logged("g_state ====" + std::to_string(in.word)));
    }

    // Outputs: an array of the reported length; none for a negative length or
    // no block; the block is freed every time.
    const struct {
        // The block the client hands back, or none.
        fl::Bytes block;
        // The length the client reports, which may differ from the block's size.
        int length;
        std::string expected;
    } outputs[] = {
        {std::string(), 0, ""},
        {std::string("\x5a", 1), 1, "\x5a"},
        {large, 4096, large},
        {std::string("\x01\x02", 2), -1, ""},
        {std::nullopt, 16, ""},
        {std::nullopt, -7, ""},
    };
    // Each output must come back as exactly the expected bytes, and the client's block must be
    // freed afterwards.
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.length);
        fl::Reset();
        fl::SetSendCmdOutput(output.block, output.length);
        EXPECT_EQ(ArrayBytes(env, sendCmd(1, std::string("\x01", 1))), output.expected);
        EXPECT_EQ(thrown, "");
        const int unfreed = fl::UnfreedBlocks();
        if (unfreed >= 0) {
            EXPECT_EQ(unfreed, 0);
        }
    }
}

// A length of INT_MAX makes NewByteArray throw OutOfMemoryError, so SendCmd returns null, yet the
// client's block must still be freed.
TEST_F(FpJni, SendCmdFreesTheBlockWhenTheArrayCannotBeMade) {
    jobject device = NewDevice();
    // A length no Java array can have: NewByteArray fails before any byte is read.
    fl::SetSendCmdOutput(std::string("\x01", 1), INT_MAX);
    EXPECT_EQ(CallObject(device, "SendCmd", "(I[B)[B", 2, nullptr), nullptr);
    EXPECT_EQ(thrown.rfind("java.lang.OutOfMemoryError", 0), 0u) << thrown;
    const int unfreed = fl::UnfreedBlocks();
    if (unfreed >= 0) {
        EXPECT_EQ(unfreed, 0);
    }
}

// reconnect, match, authenticate and getDetailInfo are not called through Java here; the test
// reaches them through their exported symbols.
TEST_F(FpJni, TheFourUnregisteredExportsReachTheClient) {
    jobject device = NewDevice();
    using Reconnect = void (*)(JNIEnv*, jobject);
    using Match = jint (*)(JNIEnv*, jobject);
    using Authenticate = jint (*)(JNIEnv*, jobject, jbyteArray, jbyteArray);
    using GetDetailInfo = jbyteArray (*)(JNIEnv*, jobject, jint);
    auto reconnect = reinterpret_cast<Reconnect>(BridgeSymbol("reconnect"));
    auto match = reinterpret_cast<Match>(BridgeSymbol("match"));
    auto authenticate = reinterpret_cast<Authenticate>(BridgeSymbol("authenticate"));
    auto getDetailInfo = reinterpret_cast<GetDetailInfo>(BridgeSymbol("getDetailInfo"));
    // All four symbols must exist before any of them is called through its pointer.
    ASSERT_TRUE(reconnect && match && authenticate && getDetailInfo);

    fl::Reset();
    reconnect(env, device);
    EXPECT_EQ(fl::CallsOf("reconnect").size(), 1u);
    EXPECT_TRUE(Logged("reconnect"));

    for (const int result : kResults) {
        fl::Reset();
        AndroidLogClear();
        // The same extreme is set for both operations, so each export must return it unchanged.
        fl::SetResult("pz_Match", result);
        fl::SetResult("pz_recognizeFido", result);
        EXPECT_EQ(match(env, device), result);
        EXPECT_TRUE(Logged("Java_FpDevice_match"));
        const std::string first("\x00\x01\x02", 3);
        const std::string second(300, '\x7f');
        EXPECT_EQ(authenticate(env, device, NewArray(env, first), NewArray(env, second)), result);
        // A null first array must arrive as no bytes with length 0, and an empty second array as
        // empty bytes; that is why fido[1] records {0, 0}.
        EXPECT_EQ(authenticate(env, device, nullptr, NewArray(env, std::string())), result);
        const auto fido = fl::CallsOf("pz_recognizeFido");
        ASSERT_EQ(fido.size(), 2u);
        EXPECT_EQ(fido[0].ints, (std::vector<int64_t>{3, 300}));
        EXPECT_EQ(fido[0].bytes, (std::vector<fl::Bytes>{first, second}));
        EXPECT_EQ(fido[1].ints, (std::vector<int64_t>{0, 0}));
        EXPECT_EQ(fido[1].bytes, (std::vector<fl::Bytes>{std::nullopt, std::string()}));
    }
    jvm_testing::ExpectNoException(env);

    // The first 32 bytes of a zeroed 128-byte buffer.
    std::string name(40, '\0');
    // Forty letters starting at 'A' are more than the 32 bytes returned, so the truncation shows.
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('A' + i);
    fl::SetNameBytes(name);
    EXPECT_EQ(ArrayBytes(env, getDetailInfo(env, device, 12)), name.substr(0, 32));
    EXPECT_EQ(fl::CallsOf("pz_getFpNameById").at(0).ints, std::vector<int64_t>{12});
    fl::SetNameBytes("ab");
    // A two-byte name comes back padded with zeros to 32 bytes, because the buffer starts zeroed.
    EXPECT_EQ(ArrayBytes(env, getDetailInfo(env, device, -1)), "ab" + std::string(30, '\0'));
    jvm_testing::ExpectNoException(env);

    // Without a client they raise RuntimeException and call nothing.
    jobject bare = AllocDevice();
    fl::Reset();
    // Without a context, match returns 0 and leaves a pending RuntimeException; TakeException
    // clears it before the next call.
    EXPECT_EQ(match(env, bare), 0);
    EXPECT_EQ(jvm_testing::TakeException(env), "java.lang.RuntimeException: FpService not initialization!");
    EXPECT_EQ(getDetailInfo(env, bare, 1), nullptr);
    EXPECT_EQ(jvm_testing::TakeException(env), "java.lang.RuntimeException: FpService not initialization!");
    EXPECT_TRUE(fl::Calls().empty());
}

// A VM of the test's own whose GetEnv fails.
jint JNICALL RefuseGetEnv(JavaVM*, void** env, jint) {
    *env = nullptr;
    return JNI_EDETACHED;
}

TEST_F(FpJni, OnLoadFailsWhenTheVmGivesNoEnvironment) {
    // Only GetEnv is filled in and every other entry is null, so JNI_OnLoad must stop right after
    // GetEnv fails.
    JNIInvokeInterface_ functions{};
    functions.GetEnv = &RefuseGetEnv;
    JavaVM vm{&functions};
    using OnLoad = jint (*)(JavaVM*, void*);
    auto onLoad = reinterpret_cast<OnLoad>(BridgeSymbol("JNI_OnLoad"));
    ASSERT_NE(onLoad, nullptr);
    AndroidLogClear();
    EXPECT_EQ(onLoad(&vm, nullptr), -1);
    // The log must hold exactly this one line, spelled as the bridge writes it.
    EXPECT_EQ(BridgeLog(), std::vector<std::string>{"JNI_OnLoad : GetEnv faild"});
}

}  // namespace
