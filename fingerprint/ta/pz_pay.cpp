// The payment bridge and the auth token of pellorfp.
#include "pz_pay.h"

#include <cstring>

#include "le_bytes.h"
#include "pz_root_files.h"
#include "qsee/qsee_comm.h"
#include "qsee/qsee_crypto.h"
#include "qsee/qsee_files.h"
#include "ta_util.h"

namespace {

constexpr int32_t kSlots = 5;
constexpr int32_t kEnrolled = 2;
// The request byte 0 values pay_received_command acts on. Any other id only clears the token
// state.
constexpr int32_t kCommandSave = 7;
constexpr int32_t kCommandDelete = 12;
constexpr int32_t kCommandAuthToken = 51;
constexpr int32_t kCommandSetGroup = 61;
// The wechat log line's fixed number.
constexpr int32_t kWechatLine = 34;
// Room for the finger-list path; FingerListPath checks at compile time that it fits.
constexpr uint32_t kPathSize = 128;

// Checked only on 32-bit builds, where the record must be 24 bytes.
static_assert(sizeof(void*) != 4 || sizeof(pay_recognition_record) == 24, "the recognition record is 24 bytes on the target");

// None: no token was made by this request. Refused: the HMAC field was zeroed, and the report
// carries result 0. Signed: the report carries the recognition's result.
enum class TokenState { None, Refused, Signed };

// All payment state. pay_init replaces it wholesale. records points at the caller's kSlots slot
// records and is never freed here.
struct PayState {
    fp_enroll_record* records = nullptr;
    // Word 0 is the count and words 1 to 5 hold the enrolled feature ids in slot order. Six words
    // are enough for five slots.
    uint32_t finger_list[PAY_FPLIST_WORDS] = {};
    // A copy of the last recognition record, with pay_data cleared so no pointer into a request is
    // kept.
    pay_recognition_record recognition = {};
    // A successful recognition no token request, save, deletion or group change has followed.
    bool recognition_pending = false;
    // The accepted sender, zero-padded; all zero accepts none.
    char keymaster[QSEE_APP_NAME_SIZE] = {};
    // The token command 51 left in this request, for the report after it.
    uint8_t token[PAY_TOKEN_BYTES] = {};
    TokenState token_state = TokenState::None;
};

PayState g_pay;

using le::Get64;
using le::Put64;

void ReadKeymasterSetting(PayState& p) {
    // A failure is only logged and start-up continues. The header's rule then applies: a setting
    // that is present but malformed accepts no sender.
    if (fp_app_name_setting(PAY_KEYMASTER_SETTING, PAY_KEYMASTER_DEFAULT, p.keymaster) != 0) {
        TA_ERROR("pay_init", "[%-20s][PAY]keymaster setting is not an application name, no token is signed");
    }
}

// The finger list as the file and the biometric report carry it.
void FingerListBytes(const uint32_t list[PAY_FPLIST_WORDS], uint8_t out[PAY_FPLIST_BYTES]) {
    // Each word is stored little-endian, 4 bytes apiece.
    for (int32_t i = 0; i < PAY_FPLIST_WORDS; ++i) le::Put32(out + 4 * i, list[i]);
}

// The count is raised before each store, so ids start at word 1. For example, slots 0 and 3
// enrolled with ids 7 and 9 give {2, 7, 9, 0, 0, 0}. Null records give an all-zero list.
void construct_finger_list(const fp_enroll_record* records) {
    uint32_t* list = g_pay.finger_list;
    std::memset(list, 0, sizeof g_pay.finger_list);
    uint32_t count = 0;
    for (int32_t i = 0; records != nullptr && i < kSlots; ++i) {
        if (records[i].status != kEnrolled) continue;
        ++count;
        list[count] = static_cast<uint32_t>(records[i].feature_id);
    }
    TA_INFO("construct_finger_list", "[%-20s][PAY]fplist count =%d", static_cast<int32_t>(count));
    list[0] = count;
}

// root without one trailing "/", then "/ifaa_fplist".
void FingerListPath(char path[kPathSize]) {
    static constexpr char kRoot[] = PZ_ROOT_DIR;
    static constexpr char kName[] = "/" PAY_FPLIST_NAME;
    size_t n = sizeof kRoot - 1;
    if (n > 0 && kRoot[n - 1] == '/') --n;
    static_assert(sizeof kRoot + sizeof kName <= kPathSize, "the path fits its buffer");
    std::memcpy(path, kRoot, n);
    std::memcpy(path + n, kName, sizeof kName);
}

// Truncates and rewrites the whole file. Open and write failures are only logged, and the caller
// is not told.
void write_fp_list(const char* path, const uint8_t* bytes, uint32_t length) {
    const char* name = "write_fp_list";
    const int32_t fd = qsee_file_open(path, QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
    if (fd < 1) {
        TA_ERROR(name, "[%-20s][PAY]%s fplist open error", name);
        return;
    }
    if (qsee_file_write(fd, bytes, length) != static_cast<int32_t>(length)) {
        TA_ERROR(name, "[%-20s][PAY]%s fplist write error", name);
    } else {
        TA_INFO(name, "[%-20s][PAY]fplist write success");
    }
    qsee_file_close(fd);
}

// out is zeroed up to its room first. The message holds the magic at 0, the result at 4, the
// finger id at 8, zero at 12 and the uptime at 16. When encapsulation fails, the raw message is
// copied in only if all 24 bytes fit.
void alipay_notify_recognize_result(const pay_recognition_record* record, uint8_t* out, uint32_t* out_length) {
    const char* name = "alipay_notify_recognize_result";
    TA_INFO(name, "[%-20s]ALIPAY enter:%s", name);
    const uint32_t room = *out_length;
    uint8_t message[PAY_ALIPAY_MESSAGE_BYTES] = {};
    std::memset(out, 0, room);
    const int64_t now = ta_get_uptime();
    le::Put32(message, PAY_ALIPAY_MAGIC);
    le::Put32(message + 4, record->result);
    le::Put32(message + 8, static_cast<uint32_t>(record->finger_id));
    Put64(message + 16, static_cast<uint64_t>(now));
    TA_INFO("log_alilay_data", "[%-20s]ALIPAY magic:%d,match_state:%d,fpid:%d,time:%lld",
            static_cast<int32_t>(PAY_ALIPAY_MAGIC), static_cast<int32_t>(record->result), record->finger_id,
            static_cast<long long>(now));
    const int32_t rc = qsee_encapsulate_inter_app_message("alipay", message, sizeof message, out, out_length);
    if (rc == 0) {
        TA_INFO(name, "[%-20s]ALIPAY qsee_encapsulate_inter_app_message outlen : %d", static_cast<int32_t>(*out_length));
        return;
    }
    TA_ERROR(name, "[%-20s]ALIPAY qsee_encapsulate_inter_app_message ret : 0x%x", static_cast<uint32_t>(rc));
    if (room >= sizeof message) std::memcpy(out, message, sizeof message);
}

// The message holds the finger id at 0 and the 8-byte challenge at 4; the rest is zero. With no
// challenge set, out stays zeroed. An encapsulation failure zeroes it again.
void wechat_notify_recognize_result(const pay_recognition_record* record, uint8_t* out, uint32_t* out_length) {
    const char* name = "wechat_notify_recognize_result";
    TA_INFO(name, "[%-20s]WECHAT enter:%s", name);
    const uint32_t room = *out_length;
    std::memset(out, 0, room);
    // The format prints the challenge's low word.
    TA_INFO(name, "[%-20s]WECHAT wechat_challenge:%0xlx, finger_id:%d", static_cast<uint32_t>(g_wechat_challenge),
            record->finger_id);
    if (g_wechat_challenge == 0) {
        TA_ERROR(name, "[%-20s]WECHAT %s:%d, g_wechat_challenge hasn't been set.", name, kWechatLine);
        return;
    }
    uint8_t message[PAY_WECHAT_MESSAGE_BYTES] = {};
    le::Put32(message, static_cast<uint32_t>(record->finger_id));
    Put64(message + 4, g_wechat_challenge);
    const int32_t rc = qsee_encapsulate_inter_app_message("keymaster", message, sizeof message, out, out_length);
    if (rc == 0) {
        TA_INFO(name, "[%-20s]WECHAT qsee_encapsulate_inter_app_message outlen : %d", static_cast<int32_t>(*out_length));
        return;
    }
    TA_ERROR(name, "[%-20s]WECHAT qsee_encapsulate_inter_app_message error, ret : 0x%x", static_cast<uint32_t>(rc));
    std::memset(out, 0, room);
}

// The report after command 51, from the token the command kept (the response
// lies in shared memory and may have changed since).
void set_auth_result() {
    // Uses only state kept by command 51. The user and transaction ids come from the kept token,
    // and the finger entity from the recognition. The finger list goes along only when the token's
    // challenge is 0.
    const char* name = "set_auth_result";
    PayState& p = g_pay;
    if (p.token_state == TokenState::None) {
        TA_INFO(name, "[%-20s][PAY]token is null");
        return;
    }
    TA_INFO(name, "[%-20s][PAY]enter set_auth_result");
    qsee_bio_auth_result record = {};
    record.method = 0;
    // A refused token reports result 0, whatever the recognition was.
    record.result = p.token_state == TokenState::Signed ? p.recognition.result : 0;
    record.user_id = Get64(p.token + PAY_TOKEN_USER_ID);
    record.user_entity_id = static_cast<uint32_t>(p.recognition.finger_id);
    record.transaction_id = Get64(p.token + PAY_TOKEN_CHALLENGE);
    uint8_t list[PAY_FPLIST_BYTES] = {};
    qsee_bio_extra_data extra = {list, sizeof list};
    if (record.transaction_id == 0) {
        construct_finger_list(p.records);
        FingerListBytes(p.finger_list, list);
    }
    TA_INFO("log_bio_result", "[%-20s][PAY]s_bio_result, method:%d result:%d, transaction_id:0x%llx",
            static_cast<int32_t>(record.method), static_cast<int32_t>(record.result),
            static_cast<unsigned long long>(record.transaction_id));
    TA_INFO("log_bio_result", "[%-20s]user_entity_id:0x%llx ,user_id:0x%llx",
            static_cast<unsigned long long>(record.user_entity_id), static_cast<unsigned long long>(record.user_id));
    const int32_t rc = bio_set_auth_result(&record, record.transaction_id == 0 ? &extra : nullptr);
    TA_INFO(name, "[%-20s][PAY]bio_set_auth_result_ipc:Setting authentication result, %d", rc);
}

// The enrolled slot holding the recognised finger, or null.
const fp_enroll_record* MatchedSlot(const PayState& p) {
    // The first enrolled slot whose feature id equals the recognised finger id.
    for (int32_t i = 0; p.records != nullptr && i < kSlots; ++i) {
        const fp_enroll_record& r = p.records[i];
        if (r.status == kEnrolled && r.feature_id == p.recognition.finger_id) return &r;
    }
    return nullptr;
}

// Every signing condition but the HMAC itself; `key` and `key_length` receive
// the decapsulated key. Logs the first condition that fails.
bool MaySign(PayState& p, bool recognised, const uint8_t* input, uint32_t input_length, uint8_t* key,
             uint32_t* key_length) {
    const char* name = "pq_gen_auth_token_hmac";
    char source[QSEE_APP_NAME_SIZE] = {};
    int32_t rc = QSEE_ERROR;
    // The checks run in a fixed order: the key message is decapsulated and its sender checked
    // before the recognition and token contents are looked at.
    const int32_t opened = fp_token_key_open(input, input_length, p.keymaster, key, key_length, &rc, source);
    if (opened == FP_KEY_OUTSIDE) {
        TA_ERROR(name, "[%-20s]gen hmac, key message outside the request");
        return false;
    }
    TA_INFO(name, "[%-20s]gen hmac, tzresult=0x%x, decapsulated_key_len=%d", static_cast<uint32_t>(rc),
            static_cast<int32_t>(*key_length));
    if (opened == FP_KEY_NOT_DECAPSULATED) return false;
    if (opened == FP_KEY_OTHER_SENDER) {
        TA_ERROR(name, "[%-20s]gen hmac, key message from %s, not from the keymaster", source);
        return false;
    }
    if (opened == FP_KEY_EMPTY) {
        TA_ERROR(name, "[%-20s]gen hmac, empty key");
        return false;
    }
    if (!recognised) {
        TA_ERROR(name, "[%-20s]gen hmac, no recognition since the last token");
        return false;
    }
    const fp_enroll_record* slot = MatchedSlot(p);
    uint8_t saved_user[8] = {};
    // The saved secure user id is two 32-bit words, laid out little-endian to match the token's
    // 8-byte user id.
    if (slot != nullptr) {
        le::Put32(saved_user, slot->secure_user_id[0]);
        le::Put32(saved_user + 4, slot->secure_user_id[1]);
    }
    // With no matching slot the comparison is skipped. The constant-time compare keeps the timing
    // from depending on where the ids differ.
    if (slot == nullptr || ta_memcmp_consttime(input + PAY_TOKEN_USER_ID, saved_user, 8) != 0) {
        TA_ERROR(name, "[%-20s]gen hmac, the token is not for the recognised finger's user");
        return false;
    }
    // Checks the token's authenticator type and that its timestamp is not later than the secure
    // clock's current uptime.
    const int32_t claims = fp_token_claims_check(input, ta_get_uptime());
    if (claims == FP_CLAIMS_NOT_FINGERPRINT) {
        TA_ERROR(name, "[%-20s]gen hmac, the token claims another authenticator type");
        return false;
    }
    if (claims != FP_CLAIMS_OK) {
        TA_ERROR(name, "[%-20s]gen hmac, the token's time is later than the secure clock");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

uint64_t g_wechat_challenge = 0;

// Forgets any recognition, token and challenge from before, then keeps the caller's slot records
// for later list and user-id lookups.
void pay_init(fp_enroll_record* records) {
    g_pay = PayState{};
    g_wechat_challenge = 0;
    TA_INFO("pay_init", "[%-20s][PAY]pay_init");
    g_pay.records = records;
    ReadKeymasterSetting(g_pay);
}

void pay_received_command(const uint8_t* request, uint32_t request_length, uint8_t* response,
                          uint32_t response_length) {
    const char* name = "pay_received_command";
    PayState& p = g_pay;
    // A missing request still clears the token state, so a token is never reported after some
    // later command.
    if (request == nullptr || request_length == 0) {
        TA_ERROR(name, "[%-20s][PAY]arguments is not valid. cmd is null");
        p.token_state = TokenState::None;
        return;
    }
    const int32_t id = request[0];
    TA_INFO(name, "[%-20s][PAY]enter pay_received_command:command=%d", id);
    switch (id) {
        case kCommandSave:
        case kCommandDelete:
            // Whatever the outcome: the file follows the slots as they are now.
            p.recognition_pending = false;
            // force = 1 rewrites the file without comparing, so a failed save or delete still
            // leaves the list matching the slots.
            sync_finger_list(1);
            break;
        case kCommandSetGroup:
            p.recognition_pending = false;
            break;
        case kCommandAuthToken:
            // With no response room for a token, nothing is reported, but the token state is still
            // cleared below.
            if (response == nullptr || response_length < PAY_TOKEN_BYTES) {
                TA_INFO("set_auth_result", "[%-20s][PAY]token is null");
            } else {
                set_auth_result();
            }
            break;
        default:
            break;
    }
    // A token is reported once, after the command that made it.
    p.token_state = TokenState::None;
}

void pay_withdraw_recognition(void) { g_pay.recognition_pending = false; }

// With force 0, the file is left alone when it already holds the current list. For example, two
// fingers give a 12-byte write: the count followed by both ids.
void sync_finger_list(int32_t force) {
    const char* name = "sync_finger_list";
    const fp_enroll_record* records = g_pay.records;
    if (records == nullptr) {
        TA_ERROR(name, "[%-20s][PAY]Bad arguments, the fp_enroll_record is null");
        return;
    }
    TA_INFO(name, "[%-20s][PAY]sync finger list");
    for (int32_t i = 0; i < kSlots; ++i) {
        TA_INFO("log_enroll_records", "[%-20s][PAY]finger_index:%d, feature_id: %d, status:%d", i,
                records[i].feature_id, records[i].status);
    }
    construct_finger_list(records);
    uint8_t list[PAY_FPLIST_BYTES];
    FingerListBytes(g_pay.finger_list, list);
    const uint32_t length = 4u + 4u * g_pay.finger_list[0];
    char path[kPathSize];
    FingerListPath(path);
    if (force == 0) {
        const int32_t fd = qsee_file_open(path, QSEE_O_RDWR);
        if (fd >= 1) {
            uint8_t held[PAY_FPLIST_BYTES] = {};
            // held starts zeroed. A 12-byte file read into it therefore equals the zero-padded
            // 24-byte list exactly when the count and ids agree.
            const int32_t got = qsee_file_read(fd, held, sizeof held);
            qsee_file_close(fd);
            // Current: the file holds the count and every id (the list's unused words are 0).
            if (got >= static_cast<int32_t>(length) && std::memcmp(held, list, sizeof list) == 0) return;
        }
    }
    write_fp_list(path, list, length);
}

void pay_finger_recognized(const pay_recognition_record* record, uint8_t* out, uint32_t* out_length) {
    const char* name = "pay_finger_recognized";
    if (record == nullptr) return;
    PayState& p = g_pay;
    // pay_data is dropped so no pointer into the caller's request outlives this call.
    p.recognition = *record;
    p.recognition.pay_data = nullptr;
    // Only result 1 arms token signing. Any other result also cancels an earlier pending
    // recognition.
    p.recognition_pending = record->result == 1;
    TA_INFO(name, "[%-20s][PAY]recognize_result=%d", static_cast<int32_t>(record->result));
    TA_INFO(name, "[%-20s][PAY]set_recognize_result:finger_id=%ld, verify_score=%d, verify_index=%d",
            static_cast<long>(record->finger_id), record->verify_score, record->verify_index);
    TA_INFO(name, "[%-20s][PAY]pay_type=%d", record->pay_type);
    if (out == nullptr || out_length == nullptr) return;
    // A payment type other than these two, or a null out, leaves the response untouched.
    if (record->pay_type == PAY_TYPE_WECHAT) {
        wechat_notify_recognize_result(record, out, out_length);
    } else if (record->pay_type == PAY_TYPE_ALIPAY) {
        alipay_notify_recognize_result(record, out, out_length);
    }
}

int32_t pq_gen_auth_token_hmac(const uint8_t* input, uint32_t input_length, uint8_t* response) {
    const char* name = "pq_gen_auth_token_hmac";
    PayState& p = g_pay;
    uint8_t token[PAY_TOKEN_BYTES] = {};
    uint8_t key[PAY_KEY_BYTES] = {};
    uint32_t key_length = sizeof key;
    TA_INFO(name, "[%-20s]gen hmac, token_len=%d, hmac_len=%d", PAY_TOKEN_BYTES, PAY_HMAC_BYTES);
    // Every token request spends the recognition, signed or not.
    const bool recognised = p.recognition_pending;
    p.recognition_pending = false;
    std::memcpy(token, input, sizeof token);
    TA_INFO(name, "[%-20s]gen hmac, enc_token_key.status:0x%x, enc_token_key.offset:%d, enc_token_key.len:%d",
            le::Get32(input + PAY_KEY_STATUS), static_cast<int32_t>(le::Get32(input + PAY_KEY_OFFSET)),
            static_cast<int32_t>(le::Get32(input + PAY_KEY_LENGTH)));
    int32_t relay = -1;
    // relay stays -1 when MaySign refuses, which makes the token Refused. Otherwise it holds
    // qsee_hmac's result.
    if (MaySign(p, recognised, input, input_length, key, &key_length)) {
        // The HMAC covers every byte before PAY_TOKEN_HMAC and is written in place right after
        // them.
        relay = qsee_hmac(QSEE_HMAC_SHA256, token, PAY_TOKEN_HMAC, key, static_cast<uint16_t>(key_length),
                          token + PAY_TOKEN_HMAC);
        TA_INFO(name, "[%-20s]gen hmac, qsee_hmac, tzresult=0x%x", static_cast<uint32_t>(relay));
    }
    // The key is wiped on every path once signing is over, whether or not it was decapsulated.
    ta_wipe(key, sizeof key);
    key_length = 0;
    if (relay != 0) std::memset(token + PAY_TOKEN_HMAC, 0, PAY_HMAC_BYTES);
    std::memcpy(response, token, sizeof token);
    // Kept here as well as in the response, because set_auth_result later reads this copy rather
    // than the response.
    std::memcpy(p.token, token, sizeof token);
    p.token_state = relay == 0 ? TokenState::Signed : TokenState::Refused;
    return relay;
}

}  // extern "C"
