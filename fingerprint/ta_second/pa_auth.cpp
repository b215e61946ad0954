/*
 * Signs and checks auth tokens, keeps the identifiers the normal world sets, reports each
 * recognition to the biometric library and draws random identifiers. Two globals hold the state:
 * g_auth has the keymaster name, the unspent matched slot and the save callback, and pa_ids has
 * the identifiers. PaAuthNoteRecognition records a match, and pa_cmd_auth_token spends it before
 * calling Sign. Sign opens the key carried in the request, checks the token against that slot's
 * database entry with TokenClaimsMatch, and then makes the HMAC. Command 58 can only save after
 * pa_auth_set_save, and pa_auth_init keeps that callback when it resets everything else.
 */
#include "pa_auth.h"

#include <cstring>

#include "le_bytes.h"
#include "pa_log.h"
#include "pa_service.h"
#include "pa_storage.h"
#include "qsee/qsee_comm.h"
#include "qsee/qsee_crypto.h"
#include "ta_util.h"

namespace {

// A random source that gives only zeros is taken as failed after this many draws.
constexpr int32_t kRandomDraws = 4;

// The module's state. pa_auth_init resets every field except `save`.
struct AuthState {
    // Filled by fp_app_name_setting at init and passed to fp_token_key_open as the accepted sender
    // of token keys.
    char keymaster[FP_APP_NAME_SIZE] = {};
    // The slot (1 to 5) the last recognition matched, not yet signed for; 0 for none.
    int32_t matched_slot = 0;
    // Installed by pa_auth_set_save. Command 58 answers -1 while it is null.
    pa_save_fn save = nullptr;
};

AuthState g_auth;

// The 8 bytes at `at`, read little-endian. Each caller checks that the length reaches at + 8
// first: 9 for offset 1.
uint64_t U64At(const uint8_t* request, uint32_t at) { return le::Get64(request + at); }

// The label line a token part once headed its hexadecimal rows with; the
// rows themselves stay out of the log.
void LogLabel(const char* label, uint32_t length) {
    // Prints the length in hex and decimal, so a length of 32 shows as "(len: 0x0020, 32)".
    PA_INFO("%s: (len: 0x%04x, %d)", label, static_cast<unsigned>(length), static_cast<int>(length));
}

// A zero timestamp becomes the uptime in milliseconds, big-endian.
void StampToken(uint8_t token[FP_TOKEN_BYTES]) {
    uint8_t* stamp = token + FP_TOKEN_TIMESTAMP;
    for (int32_t i = 0; i < 8; ++i) {
        // Any non-zero byte keeps the caller's time as it is.
        if (stamp[i] != 0) return;
    }
    const auto now = static_cast<uint64_t>(ta_get_uptime());
    // The most significant byte goes first: i = 0 takes bits 56 to 63 and i = 7 takes bits 0 to 7.
    // An uptime of 0x1234 therefore ends in the bytes 12 34.
    for (int32_t i = 0; i < 8; ++i) stamp[i] = static_cast<uint8_t>(now >> (56 - 8 * i));
    PA_INFO("gen_calculate_auth_token--->timestap:%llud\n", static_cast<unsigned long long>(now));
}

// The database entry of the finger in slot `slot` (1 to 5, enrolled), or null.
const FpdbEntry* SlotEntry(int32_t slot) {
    // Slots are 1-based, so slot 3 reads records[2].
    if (slot < 1 || slot > PA_SLOTS) return nullptr;
    const fp_record& r = pa_state.records[slot - 1];
    // A slot that is not enrolled, or whose feature id is 0, has no finger in the database.
    if (r.status != PA_SLOT_ENROLLED || r.feature_id == 0) return nullptr;
    // Linear search by finger id. The first entry with that id wins.
    for (const FpdbEntry& e : g_fpdata.entries) {
        if (e.finger_id == static_cast<uint32_t>(r.feature_id)) return &e;
    }
    return nullptr;
}

// Whether the token claims only what a match of slot `slot` vouches for: the
// secure user id and the authenticator id the database holds for its finger,
// the fingerprint authenticator type and a time the secure clock has reached.
// Logs the first claim that fails.
bool TokenClaimsMatch(const uint8_t token[FP_TOKEN_BYTES], int32_t slot) {
    const FpdbEntry* entry = SlotEntry(slot);
    uint8_t saved[8] = {};
    // `saved` holds the entry's id little-endian, so it compares byte for byte with the token's
    // field. A missing entry is refused the same way as a wrong user id.
    if (entry != nullptr) le::Put64(saved, entry->secure_user_id);
    if (entry == nullptr || ta_memcmp_consttime(token + FP_TOKEN_USER_ID, saved, 8) != 0) {
        PA_ERROR("gen hmac, no fresh match for the token's user, nothing signed");
        return false;
    }
    // `saved` is reused for the authenticator id, in the same byte order.
    le::Put64(saved, entry->authenticator_id);
    if (ta_memcmp_consttime(token + FP_TOKEN_AUTHENTICATOR_ID, saved, 8) != 0) {
        PA_ERROR("gen hmac, the token's authenticator id is not the finger's, nothing signed");
        return false;
    }
    // The current uptime is the clock the token's time is checked against. The two refusals are
    // told apart only in the log.
    const int32_t claims = fp_token_claims_check(token, ta_get_uptime());
    if (claims == FP_CLAIMS_NOT_FINGERPRINT) {
        PA_ERROR("gen hmac, the token claims another authenticator type, nothing signed");
        return false;
    }
    if (claims != FP_CLAIMS_OK) {
        PA_ERROR("gen hmac, the token's time is later than the secure clock, nothing signed");
        return false;
    }
    return true;
}

// The HMAC of `token` with the key message after it in `input` (the request
// from byte 1), into `hmac`; with `need_fresh` only when the token claims
// what the unspent recognition of `fresh_slot` vouches for (0: none). 0 when
// the HMAC was made; -1 when refused; otherwise the HMAC call's failure.
int32_t Sign(const uint8_t* input, uint32_t input_length, const uint8_t token[FP_TOKEN_BYTES], int32_t fresh_slot,
             bool need_fresh, uint8_t hmac[FP_HMAC_BYTES]) {
    // A request too short to hold the key message's fields is refused before any field is read.
    if (input_length < FP_TOKEN_REQUEST_BYTES) {
        PA_ERROR("gen hmac, no key message in the request");
        return -1;
    }
    // Only the key message's header fields are logged, never the key.
    PA_INFO("gen hmac, enc_token_key.status:0x%x, enc_token_key.offset:%d, enc_token_key.len:%d",
            static_cast<unsigned>(le::Get32(input + FP_TOKEN_KEY_STATUS)),
            static_cast<int>(le::GetI32(input + FP_TOKEN_KEY_OFFSET)),
            static_cast<int>(le::GetI32(input + FP_TOKEN_KEY_LENGTH)));
    uint8_t key[FP_TOKEN_KEY_BYTES] = {};
    uint32_t key_length = 0;
    // rc starts as an error, so the log shows an error when the opener leaves it unset.
    int32_t rc = QSEE_ERROR;
    char source[FP_APP_NAME_SIZE];
    const int32_t opened = fp_token_key_open(input, input_length, g_auth.keymaster, key, &key_length, &rc, source);
    int32_t result = -1;
    if (opened == FP_KEY_OUTSIDE) {
        PA_ERROR("gen hmac, key message outside the request");
    } else {
        PA_INFO("appname:%s\n", source);
        PA_INFO("gen hmac, tzresult=0x%x, decapsulated_key_len=%d", static_cast<unsigned>(rc),
                static_cast<int>(opened == FP_KEY_NOT_DECAPSULATED ? 0 : key_length));
        if (opened == FP_KEY_OTHER_SENDER) {
            PA_ERROR("gen hmac, key message not from the keymaster, nothing signed");
        } else if (opened == FP_KEY_EMPTY) {
            PA_ERROR("gen hmac, no usable key, nothing signed");
        } else if (opened == FP_KEY_OPENED && (!need_fresh || TokenClaimsMatch(token, fresh_slot))) {
            // HMAC-SHA256 over the token's first FP_TOKEN_HMAC bytes, which is everything before
            // the HMAC field.
            result = qsee_hmac(QSEE_HMAC_SHA256, token, FP_TOKEN_HMAC, key, static_cast<uint16_t>(key_length), hmac);
            PA_INFO("gen hmac, qsee_hmac, tzresult=0x%x", static_cast<unsigned>(result));
        }
    }
    // The key is wiped on every path once it may have been filled, refusals included.
    ta_wipe(key, sizeof key);
    key_length = 0;
    return result;
}

// Only the low byte of rc is kept: -1 is sent as 0xFF and 0 as 0.
void PutRelay(uint8_t* response, int32_t rc) { response[PA_RELAY_OFFSET] = static_cast<uint8_t>(rc & 0xFF); }

// Words 0 and 1 of a save: its result as a signed 64-bit value.
void PutResult64(uint8_t* response, int64_t result) { le::Put64(response, static_cast<uint64_t>(result)); }

}  // namespace

extern "C" {

pa_identifiers pa_ids;

void pa_auth_init(void) {
    // The callback is kept across a reinit, so a save installed before it still works afterwards.
    const pa_save_fn save = g_auth.save;
    g_auth = AuthState{};
    g_auth.save = save;
    pa_ids = pa_identifiers{};
    // A bad setting is only logged, and init carries on.
    if (fp_app_name_setting(PA_KEYMASTER_SETTING, PA_KEYMASTER_DEFAULT, g_auth.keymaster) != 0) {
        PA_ERROR("keymaster setting is not an application name, no token is signed");
    }
}

const char* pa_auth_keymaster(void) { return g_auth.keymaster; }

// Anything outside 1 to PA_SLOTS stores 0. A slot of 0, -1 or 6 therefore withdraws the
// recognition.
void PaAuthNoteRecognition(int32_t slot) { g_auth.matched_slot = slot >= 1 && slot <= PA_SLOTS ? slot : 0; }

void PaAuthWithdraw(void) { g_auth.matched_slot = 0; }

int32_t pa_set_auth_result(int32_t matched, uint32_t finger_id, uint64_t operation_id) {
    qsee_bio_auth_result record = {};
    record.method = 0;
    record.result = matched != 0 ? 1 : 0;
    record.user_id = PA_AUTH_MAGIC;
    // A non-match uses fixed sentinel values, whatever finger_id and operation_id are passed.
    if (matched != 0) {
        record.user_entity_id = finger_id;
        // An operation id of 0 is replaced by the uptime.
        record.transaction_id = operation_id != 0 ? operation_id : static_cast<uint64_t>(ta_get_uptime());
    } else {
        record.user_entity_id = 0xFFFFFFFFu;
        record.transaction_id = 0x00000000FFFFFFFFull;
    }
    const int32_t rc = bio_set_auth_result(&record, nullptr);
    PA_INFO("setting authentication result, %d", static_cast<int>(rc));
    // Any non-zero code from the library becomes -1.
    return rc == 0 ? 0 : -1;
}

int32_t pa_random_u64(uint64_t* value) {
    // If the source fails, drawing stops at once. A zero value draws again, up to kRandomDraws, so
    // four zero draws in a row fail.
    for (int32_t i = 0; i < kRandomDraws; ++i) {
        uint8_t bytes[8] = {};
        if (qsee_get_random_bytes(bytes, sizeof bytes) != 0) break;
        *value = le::Get64(bytes);
        ta_wipe(bytes, sizeof bytes);
        if (*value != 0) return 0;
    }
    *value = 0;
    PA_ERROR("random source failed");
    return -1;
}

void pa_auth_set_save(pa_save_fn save) { g_auth.save = save; }

void pa_cmd_set_operation_id(const uint8_t* request, uint32_t length) {
    // The command byte plus an 8-byte id, so 9 bytes at least.
    if (length < 9) {
        PA_ERROR("operation_id not given");
        return;
    }
    pa_ids.operation_id = U64At(request, 1);
    PA_INFO("SET operation_id = %lld", static_cast<long long>(pa_ids.operation_id));
}

void pa_cmd_auth_token(const uint8_t* request, uint32_t length, uint8_t* response) {
    // Every token request spends the recognition, signed or not.
    const int32_t slot = g_auth.matched_slot;
    // The slot is cleared before the length check, so even a short request spends it.
    g_auth.matched_slot = 0;
    uint8_t token[FP_TOKEN_BYTES] = {};
    int32_t relay = -1;
    PA_INFO("gen hmac, token_len=%d, hmac_len=%d", FP_TOKEN_BYTES, FP_HMAC_BYTES);
    // The command byte plus a whole token.
    if (length < 1 + FP_TOKEN_BYTES) {
        PA_ERROR("gen hmac, no token in the request");
    } else {
        std::memcpy(token, request + 1, FP_TOKEN_BYTES);
        // The token is stamped before signing, so both the HMAC and the time claim see the stamped
        // time.
        StampToken(token);
        LogLabel("TA1, TEE auth token", FP_TOKEN_BYTES);
        LogLabel("TA1, TEE auth hmac", FP_HMAC_BYTES);
        // The HMAC is written into the token's own HMAC field, so on success the response carries
        // the token followed by its HMAC.
        relay = Sign(request + 1, length - 1, token, slot, true, token + FP_TOKEN_HMAC);
    }
    if (relay == 0) {
        LogLabel("TA2, TEE auth token", FP_TOKEN_BYTES);
        LogLabel("TA2, TEE auth hmac", FP_HMAC_BYTES);
    } else {
        // Any refusal zeroes the whole token, including a stamp it may have received.
        std::memset(token, 0, sizeof token);
    }
    std::memcpy(response, token, sizeof token);
    ta_wipe(token, sizeof token);
    // The relay byte overwrites the token's byte at PA_RELAY_OFFSET after the copy.
    PutRelay(response, relay);
}

void pa_cmd_set_challenge(const uint8_t* request, uint32_t length) {
    if (length < 9) {
        PA_ERROR("wechat challenge not given");
        return;
    }
    pa_ids.g_wechat_challenge = U64At(request, 1);
}

void pa_cmd_get_challenge(uint8_t* response) { le::Put64(response, pa_ids.g_wechat_challenge); }

void pa_cmd_set_secure_user_id(const uint8_t* request, uint32_t length, uint8_t* response) {
    if (length < 9) {
        PA_ERROR("secure_user_id not given");
        PutRelay(response, -1);
        return;
    }
    pa_ids.secure_user_id = U64At(request, 1);
    PutRelay(response, 0);
}

void pa_cmd_save_with_ids(uint8_t* response) {
    // A save withdraws any unspent recognition first, even when it fails.
    PaAuthWithdraw();
    uint64_t id = 0;
    if (g_auth.save == nullptr) {
        PA_ERROR("PZ_TA: Save failed!");
        PutResult64(response, -1);
        return;
    }
    // The authenticator id is drawn before saving, so a failed draw saves nothing.
    if (pa_random_u64(&id) != 0) {
        PA_ERROR("PZ_TA: no authenticator id, Save failed!");
        PutResult64(response, -1);
        return;
    }
    // A negative result leaves the response words as the callback wrote them, and pa_ids keeps the
    // previous id.
    if (g_auth.save(id, response) < 0) return;
    pa_ids.authenticator_id = id;
    // Bytes 16 to 31 follow the callback's words 0 to 2: first the new authenticator id, then the
    // secure user id.
    le::Put64(response + 16, id);
    le::Put64(response + 24, pa_ids.secure_user_id);
}

void pa_cmd_check_token(const uint8_t* request, uint32_t length, uint8_t* response) {
    bool same = false;
    if (length < 1 + FP_TOKEN_BYTES) {
        PA_ERROR("check token, no token in the request");
    } else {
        uint8_t token[FP_TOKEN_BYTES];
        std::memcpy(token, request + 1, FP_TOKEN_BYTES);
        // Stamping as command 49 does means a token with a zero time is checked as if it were
        // signed now.
        StampToken(token);
        uint8_t hmac[FP_HMAC_BYTES] = {};
        // need_fresh is false, so no recognition is required and none is spent.
        if (Sign(request + 1, length - 1, token, 0, false, hmac) == 0) {
            same = ta_memcmp_consttime(hmac, request + 1 + FP_TOKEN_HMAC, FP_HMAC_BYTES) == 0;
        }
        ta_wipe(hmac, sizeof hmac);
    }
    // The answer is in the first four bytes: 0x00 for a matching HMAC, 0xFF otherwise. The relay
    // is 0 either way.
    std::memset(response, same ? 0x00 : 0xFF, 4);
    PutRelay(response, 0);
}

void pa_cmd_random(uint8_t* response) {
    uint64_t value = 0;
    if (pa_random_u64(&value) != 0) {
        PutRelay(response, -1);
        return;
    }
    // The value is written little-endian from byte 0.
    le::Put64(response, value);
    PutRelay(response, 0);
}

}  // extern "C"
