// The fingerprint client library as its JNI users call it: a client object
// connected to the fingerprint service, its operations, and the listener
// through which the service's events come back on the client's own thread.
#ifndef PLATFORM_FINGER_LINK_FP_H
#define PLATFORM_FINGER_LINK_FP_H

#include <cstdint>
#include <memory>

#include <utils/RefBase.h>

#define FINGER_LINK_API __attribute__((visibility("default")))

namespace android {

// Which kind of user connects; the service tells its clients apart by it.
enum FpClientType : int32_t {};

class FINGER_LINK_API FpListener : virtual public RefBase {
public:
    virtual void notify(int msg, int ext1, int ext2) = 0;
    virtual void notifyData(int msg, int len, char* data) = 0;
};

class FINGER_LINK_API Fp : public RefBase {
public:
    // A client connected to the service, or empty when it cannot be reached.
    static sp<Fp> connect(FpClientType type);
    // 0 when the client initialised.
    int32_t getStatus() const;

    // The client keeps its own strong reference to the listener.
    void setListener(const sp<FpListener>& listener);
    void disconnect();
    void reconnect();

    int pz_query();
    int pz_Register();
    int pz_RegisterCancel();
    int pz_ResetRegister();
    int pz_RegisterSave(int index);
    int pz_EngTest(int mode);
    int pz_Match();
    int pz_MatchCancel();
    int pz_UnRegister(int index);
    int pz_sendScreenState(int state);
    int pz_CheckPWD(const char* password);
    int pz_getPermission(const char* token);
    int pz_SetPWD(const char* oldPassword, const char* newPassword);
    // A zero-terminated text (or null) that stays owned by the client.
    const char* pz_GetInfo();
    int pz_recognizeFido(char* first, int firstLength, char* second, int secondLength);
    // Writes at most 128 bytes into `name`.
    int pz_getFpNameById(int id, char* name);
    // Sets *outLen and, when there is output, *out to a block of the process
    // heap that the caller frees with free().
    int pz_SendCmd(int cmd, char* in, int len, char** out, int* outLen);

    struct State;

private:
    explicit Fp(int32_t status);
    ~Fp() override;

    std::unique_ptr<State> mState;
};

}  // namespace android

#endif
