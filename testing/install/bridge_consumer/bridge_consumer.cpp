// An outside caller of the installed JNI bridge without a running Java VM:
// the bridge's load entry asks the VM it is given for a JNI 1.4 environment
// and refuses (-1) a missing VM or one that has no environment to give.
// Exits 0 when it does.
#include <fp_pq_fpcmd.h>

#include <cstdio>

namespace {

jint askedVersion = 0;

jint JNICALL NoEnvironment(JavaVM* /*vm*/, void** env, jint version) {
    askedVersion = version;
    *env = nullptr;
    return JNI_EDETACHED;
}

}  // namespace

int main() {
    int failures = 0;
    if (JNI_OnLoad(nullptr, nullptr) != -1) {
        std::fprintf(stderr, "bridge_consumer: JNI_OnLoad took a missing VM\n");
        ++failures;
    }

    JNIInvokeInterface_ functions{};
    functions.GetEnv = NoEnvironment;
    JavaVM vm{};
    vm.functions = &functions;
    if (JNI_OnLoad(&vm, nullptr) != -1 || askedVersion != JNI_VERSION_1_4) {
        std::fprintf(stderr, "bridge_consumer: JNI_OnLoad did not refuse a VM without an environment\n");
        ++failures;
    }
    if (failures == 0) std::printf("bridge_consumer: the bridge refuses a VM without a JNI environment\n");
    return failures == 0 ? 0 : 1;
}
