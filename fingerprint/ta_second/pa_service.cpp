/*
 * Serves each request through one table: pz_tz_app_cmd_handler copies the request into a private
 * buffer, takes its first byte as the command id and looks it up in kCommands. The entry says how
 * many request bytes must be present, what a shorter request answers, whether the SPI session is
 * opened around the call, and which handler writes the response. Enrolment, recognition and bitmap
 * ids pass on to the flow and bitmap code; the rest relay register access or call the auth,
 * factory and transfer code. pz_tz_app_init must run first, and pz_tz_app_shutdown releases
 * everything and zeroes pa_state.
 */
#include "pa_service.h"

#include <cstdio>
#include <cstring>

#include "le_bytes.h"
#include "pa_auth.h"
#include "pa_bitmap.h"
#include "pa_calibration.h"
#include "pa_command.h"
#include "pa_customer.h"
#include "pa_factory.h"
#include "pa_flows.h"
#include "pa_log.h"
#include "pa_safety.h"
#include "pa_storage.h"
#include "pa_templates.h"
#include "pa_transfer.h"
#include "pa_tpl_index.h"
#include "pq_secspi.h"
#include "pqw_descrambler.h"
#include "pqw_nav.h"
#include "qsee/qsee_core.h"
#include "sec_seal.h"
#include "ta_command.h"
#include "ta_util.h"

namespace {

constexpr char kBuildDate[] = "May 13 2017";
constexpr char kBuildTime[] = "17:17:12";
constexpr int32_t kSensorCheck = 1;

// Handlers read this copy, not the caller's shared buffer, so the bytes the length check saw are
// the bytes used; each request overwrites it, and only the first `copied` bytes belong to the
// current one.
uint8_t g_request[PA_REQUEST_MAX];

using Command = PaCommand;

// Relay of a one-byte register read into response byte 0.
void RelayRead(const Command& c, uint16_t address) {
    // The value reaches response byte 0 only on success; on failure byte 0 keeps whatever it held,
    // and the return code is relayed either way.
    uint8_t value = 0;
    const int32_t rc = pq_read_reg(address, &value);
    if (rc == 0) c.rsp[0] = value;
    c.Relay(rc);
}

// Relay of a one-byte register write of request byte 1.
void RelayWrite(const Command& c, uint16_t address) { c.Relay(pq_write_reg(address, c.U8(1))); }

// Relay of a driver call that answers one byte, stored at byte 0 on success.
void RelayAnswer(const Command& c, int32_t (*call)(uint8_t*)) {
    uint8_t answer = 0;
    const int32_t rc = call(&answer);
    if (rc == 0) c.rsp[0] = answer;
    c.Relay(rc);
}

void ModuleCheck(const Command& c) {
    // Starts at 1 so that a check that never writes it counts as not ready.
    uint8_t not_ready = 1;
    if (pq_module_check(&not_ready) != 0 || not_ready != 0) {
        PA_ERROR("check pellor fp module error");
        c.Word(0, -1);
        return;
    }
    PA_INFO("check pellor fp module success");
    c.Word(0, 0);
    // The second check runs only when request byte 1 is 0xFF, and word 0 then becomes the firmware
    // check's answer on success or its error code otherwise, e.g. rc 0 with answer 1 gives word 0
    // = 1, replacing the 0 written above.
    if (c.U8(1) == 0xFF) {
        uint8_t answer = 1;
        const int32_t rc = pq_fw_check(&answer);
        const int32_t result = rc == 0 ? answer : rc;
        PA_INFO("check spi again, result : %d", result);
        c.Word(0, result);
    }
}

void ImmediateFrame(const Command& c) {
    pa_service_state& s = pa_state;
    // The raw frame is null when the start-up allocation failed; nothing is read then.
    if (s.raw_frame == nullptr) {
        c.Relay(PQ_BAD_ARG);
        return;
    }
    // The frame buffer holds width*height*2 bytes, one 16-bit value per pixel.
    s.frame.image = reinterpret_cast<uint16_t*>(s.raw_frame);
    c.Relay(pq_read_image_immediate(&s.frame, 0));
}

void RawRead(const Command& c) {
    // The count at byte 5 must be 1 to PA_RAW_READ_MAX; the address is the low 16 bits of the word
    // at byte 1, e.g. 0x00018140 reads from 0x8140, and the bytes land in the response from byte
    // 0.
    if (c.U32(5) == 0 || c.U32(5) > PA_RAW_READ_MAX) {
        c.Relay(PQ_BAD_ARG);
        return;
    }
    c.Relay(pq_read_regs(static_cast<uint16_t>(c.U32(1) & 0xFFFFu), c.rsp, c.U32(5)));
}

void RawWrite(const Command& c) {
    // The data must lie inside the request.
    if (c.U32(5) == 0 || c.U32(5) > c.length - 9) {
        c.Relay(PQ_BAD_ARG);
        return;
    }
    c.Relay(pq_write_regs(static_cast<uint16_t>(c.U32(1) & 0xFFFFu), c.req + 9, c.U32(5)));
}

void Navigation(const Command& c) {
    // Navigation serves ids 80 to 87 from the table, so the sub-command is the command id itself.
    switch (c.U8(0)) {
        case 80: {
            uint8_t status = 0;
            uint8_t status2 = 0;
            // The read results are not checked: a failed read leaves its byte 0 and the relay is
            // still 0.
            pq_read_reg(0x8140, &status);
            pq_read_reg(0x8141, &status2);
            c.rsp[0] = status;
            c.rsp[1] = status2;
            c.Relay(0);
            break;
        }
        case 81:
            // Request bytes 1 and 2 map to 0x8140 and 0x8141; a byte writes only with its top bit
            // set, and the bit is cleared first, e.g. 0x85 writes 0x05 while 0x05 writes nothing.
            // The table demands 3 bytes.
            for (uint32_t k = 0; k < 2; ++k) {
                const uint8_t v = c.U8(1 + k);
                if ((v & 0x80u) != 0) pq_write_reg(static_cast<uint16_t>(0x8140 + k), static_cast<uint8_t>(v & 0x7Fu));
            }
            c.Relay(0);
            break;
        case 82:
            c.rsp[0] = 0xFF;
            c.Relay(pq_nav_poll());
            break;
        case 83:
            c.Relay(pq_nav_base(c.rsp, PA_RELAY_OFFSET));
            break;
        case 84: {
            uint8_t count = 0;
            // The count goes to byte 0 even when the capture fails; only negative codes are
            // relayed, any positive one is folded to 0.
            const int32_t rc = pq_nav_capture(static_cast<int32_t>(c.U32(1)), &count);
            c.rsp[0] = count;
            c.Relay(rc < 0 ? rc : 0);
            break;
        }
        case 85:
            c.Relay(pq_nav_next(c.rsp, PA_RELAY_OFFSET) < 0 ? -1 : 0);
            break;
        case 86:
            c.rsp[0] = static_cast<uint8_t>(pq_nav_write_index());
            c.Relay(0);
            break;
        case 87: {
            // Only the first two id bytes are answered; when the read fails the response bytes
            // stay as they were and the relay is still 0.
            uint8_t vid[4] = {0, 0, 0, 0};
            if (pq_get_vid(vid) == 0) {
                c.rsp[0] = vid[0];
                c.rsp[1] = vid[1];
            }
            c.Relay(0);
            break;
        }
        default: break;
    }
}

// Id 42: the application's version text, the firmware's 16 version bytes and
// the matching library's version, each in its own 64-byte field. The driver
// checks and logs the version bytes where it writes them: that is the
// application's own memory, and the response gets the whole answer last.
void Version(const Command& c) {
    // 192 bytes are three 64-byte fields at 0, 64 and 128; zero-filling leaves unused bytes 0, and
    // the version text is cut to 64 bytes by its size argument.
    uint8_t answer[192] = {};
    pa_version_text(reinterpret_cast<char*>(answer), 64);
    pq_fw_version(answer + 64);
    getAlgorithmVersion(reinterpret_cast<char*>(answer + 128));
    std::memcpy(c.rsp, answer, sizeof answer);
}

// Command 13: the enrolled slots, loading the templates first when they never were.
void TemplateList(const Command& c) {
    // Any non-zero load status means the templates are not loaded (-1 before storage was
    // prepared), so the load is tried once more here.
    if (gLoadFeatureSuccuss != 0) pa_prepare_and_load(PA_MARKER_TEMPLATE_LIST);
    int32_t count = 0;
    for (int32_t i = 0; i < PA_SLOTS; ++i) {
        // Slot numbers go to words 1, 2, ... in ascending order and the count to word 0, e.g.
        // slots 2 and 5 enrolled give word 0 = 2, word 1 = 2, word 2 = 5.
        if (pa_state.records[i].status == PA_SLOT_ENROLLED) c.Word(static_cast<uint32_t>(1 + count++), i + 1);
    }
    c.Word(0, count);
}

// Commands 47 and 48: the relay of the change; the templates of the new ids reloaded.
void ChangeActive(const Command& c, int32_t (*change)(int32_t)) {
    // The new id is the 32-bit word at byte 1, which the table's 5-byte minimum guarantees; the
    // reload happens only when the change succeeded.
    const int32_t rc = change(static_cast<int32_t>(c.U32(1)));
    if (rc == 0) pa_reload_templates();
    c.Relay(rc);
}

// Command 57: the consistency check, then the database record. Without
// prepared storage there is nothing to check and the response stays as it was.
void FingerprintDataCheck(const Command& c) {
    if (gLoadFeatureSuccuss != 0) {
        PA_ERROR("PZ_TA: fingerprint data not loaded");
        return;
    }
    // When the check answers 1 the registered templates are reloaded before the record is encoded,
    // so the record reflects the reload.
    if (pa_fpdb_check() == 1) LoadRegistTemps();
    pa_fpdb_encode(&g_fpdata, c.rsp);
}

// Command 59: the database from the text at byte 1.
void SetFingerprintData(const Command& c) {
    // Success needs loaded storage, at least one text byte after the id, and a successful
    // replacement from length - 1 bytes; word 0 carries the outcome while the relay is always 0.
    const bool ok = gLoadFeatureSuccuss == 0 && c.Has(2) &&
                    pa_fpdb_replace_from_text(reinterpret_cast<const char*>(c.req + 1), c.length - 1) == 0;
    c.Word(0, ok ? 0 : -1);
    c.Relay(0);
}

// ---- The command table ----

uint32_t FrameBytes() {
    // Bytes of one 16-bit frame, e.g. a 64 x 80 sensor gives 64 * 80 * 2 = 10,240.
    const pq_chip_info* chip = pq_chip();
    return static_cast<uint32_t>(chip->width) * static_cast<uint32_t>(chip->height) * 2u;
}

// The id at byte 0 picks the flow; the boolean result is ignored because the table only routes the
// flow ids here.
void FlowCommand(const Command& c) { pa_run_flow_command(c.U8(0), c); }
void BitmapCommand(const Command& c) { pa_run_bitmap_command(c.U8(0), c); }
void RelaySetMode(const Command& c) { c.Relay(pq_set_mode(c.U8(1))); }
void ReadMode(const Command& c) { RelayRead(c, 0x8043); }
void ReadStatus(const Command& c) { RelayRead(c, 0x8140); }
void WriteStatus(const Command& c) { RelayWrite(c, 0x8140); }
void RelayEsdCheck(const Command& c) { RelayAnswer(c, pq_esd_check); }
void FirmwareCheck(const Command& c) { RelayAnswer(c, pq_fw_check); }
void UpdatePrepare(const Command& c) { RelayAnswer(c, pq_update_pre); }

void FirmwareDownload(const Command& c) {
    const int32_t rc = pq_fw_download();
    if (rc == 0) c.rsp[0] = 0;
    c.Relay(rc);
}

void ConfigDownload(const Command& c) {
    uint8_t answer = 0;
    const int32_t rc = pq_cfg_download(0, &answer);
    if (rc == 0) c.rsp[0] = answer;
    c.Relay(rc);
}

void ReadLbStatus(const Command& c) { RelayRead(c, 0x8141); }
void WriteLbStatus(const Command& c) { RelayWrite(c, 0x8141); }

void ReadForce(const Command& c) {
    // Read into the private copy of the request, as the command always did:
    // the normal world sees the relay only.
    uint8_t value = 0;
    c.Relay(pq_read_reg(0x8146, &value));
}

void SensorSize(const Command& c) {
    const pq_chip_info* chip = pq_chip();
    c.Word(0, chip->height);
    c.Word(1, chip->width);
}

void PauseCapture(const Command& c) {
    PA_INFO("pause/resume capture %d", c.U8(1));
    c.Relay(pq_write_reg(0x8044, c.U8(1)));
}

void SetGroup(const Command& c) { ChangeActive(c, pa_set_active_group_id); }
void SetClient(const Command& c) { ChangeActive(c, pa_set_active_client_id); }

void SendSensorCommand(const Command& c) {
    PA_INFO("send command:0x%02x", c.U8(1));
    // No relay: response byte 0 is the low byte of the write's return code, e.g. -1 becomes 0xFF.
    c.rsp[0] = static_cast<uint8_t>(pq_write_reg(0x8045, c.U8(1)) & 0xFF);
}

void SetOperationId(const Command& c) { pa_cmd_set_operation_id(c.req, c.length); }
void AuthToken(const Command& c) { pa_cmd_auth_token(c.req, c.length, c.rsp); }
void SetChallenge(const Command& c) { pa_cmd_set_challenge(c.req, c.length); }
void GetChallenge(const Command& c) { pa_cmd_get_challenge(c.rsp); }
void SetSecureUserId(const Command& c) { pa_cmd_set_secure_user_id(c.req, c.length, c.rsp); }
void SaveWithIds(const Command& c) { pa_cmd_save_with_ids(c.rsp); }
void CheckToken(const Command& c) { pa_cmd_check_token(c.req, c.length, c.rsp); }
void Random(const Command& c) { pa_cmd_random(c.rsp); }
void Factory(const Command& c) { pa_cmd_factory(c.req, c.length, c.rsp); }
void Transfer(const Command& c) { pa_cmd_transfer(c.req, c.length, c.rsp); }
void SharedOut(const Command& c) { pa_cmd_shared_out(c.req, c.length, c.rsp); }
// The frame size comes from the chip's dimensions at each call.
void SharedIn(const Command& c) { pa_cmd_shared_in(c.req, c.length, c.rsp, FrameBytes()); }
void WriteEnrollCount(const Command& c) { pa_cmd_set_enroll_cnt(c.req, c.length, c.rsp); }
void ReadEnrollCount(const Command& c) { pa_cmd_get_enroll_cnt(c.req, c.length, c.rsp); }
// The level is written straight into pa_state, where recognition reads it.
void SetSafetyLevel(const Command& c) { pa_cmd_set_safety_level(c.req, c.length, &pa_state.safety_level); }
void RegisterPause(const Command& c) { pa_cmd_set_register_pause(c.req, c.length); }
void ReadChipId(const Command& c) { RelayRead(c, 0x8018); }

// Each value is the request's byte 0; byte values outside this list have no handler.
enum CommandId : int32_t {
    kModuleCheck = 1, kSetMode = 3, kReadMode = 4, kEnrolStep = 5, kCancelEnrol = 6, kSave = 7, kFingerName = 8,
    kRecognise = 10, kDelete = 12, kTemplateList = 13, kSetOperationId = 15, kReadStatus = 18, kWriteStatus = 19,
    kUpdateCalibration = 20, kEsdCheck = 21, kFirmwareCheck = 22, kUpdatePrepare = 23, kFirmwareDownload = 24,
    kConfigDownload = 25, kReadLbStatus = 26, kWriteLbStatus = 27, kReadForce = 28, kGetBitmap = 29,
    kEnrolBitmap = 30, kSaveBitmapTemplate = 31, kVerifyBitmap = 32, kCancelBitmapEnrol = 33,
    kDeleteLabelled = 34, kSensorSize = 35, kFactory = 36, kImmediateFrame = 38, kUpdateTemplate = 39,
    kPreUpdateCalibration = 41, kVersion = 42, kSetEnrollCount = 43, kGetEnrollCount = 44, kPauseCapture = 45,
    kTransfer = 46, kSetGroup = 47, kSetClient = 48, kAuthToken = 49, kSetChallenge = 50, kGetChallenge = 51,
    kSendSensorCommand = 52, kSharedOut = 53, kSharedIn = 54, kSetSecureUserId = 56, kFingerprintDataCheck = 57,
    kSaveWithIds = 58, kSetFingerprintData = 59, kCheckToken = 60, kRandom = 61, kReadChipId = 62,
    kNavStatus = 80, kNavClear = 81, kNavPoll = 82, kNavBase = 83, kNavCapture = 84, kNavNext = 85,
    kNavWriteIndex = 86, kNavVendorId = 87, kRawRead = 98, kRawWrite = 99, kSetSafetyLevel = 100,
    kSetRegisterPause = 101,
};

// What a request too short for its command answers.
enum class Short { kNone, kRelayBadArg, kRelayMinusOne, kWordMinusOne, kByte0BadArg };

// One command: the request bytes it reads before its own checks (the id
// counts), the answer to a shorter request, whether it opens the SPI session,
// and what it runs. Ids outside the table open the session and run nothing.
struct CommandSpec {
    CommandId id;
    // Counts the id byte, so 2 means the id plus one argument byte; Run checks it before the
    // handler runs, and handlers then read those bytes without checks of their own.
    uint32_t request_bytes;
    Short short_answer;
    bool spi;
    void (*handler)(const Command&);
};

constexpr bool kSpi = true;
constexpr bool kNoSpi = false;

// Each id appears once. An id absent here, e.g. 2 or 9, still opens the SPI session through
// pa_opens_spi and only logs.
const CommandSpec kCommands[] = {
    {kModuleCheck, 2, Short::kWordMinusOne, kSpi, ModuleCheck},
    {kSetMode, 2, Short::kRelayBadArg, kSpi, RelaySetMode},
    {kReadMode, 1, Short::kNone, kSpi, ReadMode},
    {kEnrolStep, 1, Short::kNone, kSpi, FlowCommand},
    {kCancelEnrol, 1, Short::kNone, kSpi, FlowCommand},
    {kSave, 1, Short::kNone, kNoSpi, FlowCommand},
    {kFingerName, 1, Short::kNone, kNoSpi, FlowCommand},
    {kRecognise, 1, Short::kNone, kSpi, FlowCommand},
    {kDelete, 1, Short::kNone, kNoSpi, FlowCommand},
    {kTemplateList, 1, Short::kNone, kNoSpi, TemplateList},
    {kSetOperationId, 1, Short::kNone, kNoSpi, SetOperationId},
    {kReadStatus, 1, Short::kNone, kSpi, ReadStatus},
    {kWriteStatus, 2, Short::kRelayBadArg, kSpi, WriteStatus},
    {kUpdateCalibration, 1, Short::kNone, kSpi, FlowCommand},
    {kEsdCheck, 1, Short::kNone, kSpi, RelayEsdCheck},
    {kFirmwareCheck, 1, Short::kNone, kSpi, FirmwareCheck},
    {kUpdatePrepare, 1, Short::kNone, kSpi, UpdatePrepare},
    {kFirmwareDownload, 1, Short::kNone, kSpi, FirmwareDownload},
    {kConfigDownload, 1, Short::kNone, kSpi, ConfigDownload},
    {kReadLbStatus, 1, Short::kNone, kSpi, ReadLbStatus},
    {kWriteLbStatus, 2, Short::kRelayBadArg, kSpi, WriteLbStatus},
    {kReadForce, 1, Short::kNone, kSpi, ReadForce},
    {kGetBitmap, 1, Short::kNone, kSpi, BitmapCommand},
    {kEnrolBitmap, 1, Short::kNone, kNoSpi, BitmapCommand},
    {kSaveBitmapTemplate, 1, Short::kNone, kNoSpi, BitmapCommand},
    {kVerifyBitmap, 1, Short::kNone, kNoSpi, BitmapCommand},
    {kCancelBitmapEnrol, 1, Short::kNone, kNoSpi, BitmapCommand},
    {kDeleteLabelled, 1, Short::kNone, kNoSpi, BitmapCommand},
    {kSensorSize, 1, Short::kNone, kNoSpi, SensorSize},
    {kFactory, 1, Short::kNone, kSpi, Factory},
    {kImmediateFrame, 1, Short::kNone, kSpi, ImmediateFrame},
    {kUpdateTemplate, 1, Short::kNone, kNoSpi, FlowCommand},
    {kPreUpdateCalibration, 1, Short::kNone, kSpi, FlowCommand},
    {kVersion, 1, Short::kNone, kSpi, Version},
    {kSetEnrollCount, 1, Short::kNone, kNoSpi, WriteEnrollCount},
    {kGetEnrollCount, 1, Short::kNone, kNoSpi, ReadEnrollCount},
    {kPauseCapture, 2, Short::kRelayBadArg, kSpi, PauseCapture},
    {kTransfer, 1, Short::kNone, kNoSpi, Transfer},
    {kSetGroup, 5, Short::kRelayMinusOne, kNoSpi, SetGroup},
    {kSetClient, 5, Short::kRelayMinusOne, kNoSpi, SetClient},
    {kAuthToken, 1, Short::kNone, kNoSpi, AuthToken},
    {kSetChallenge, 1, Short::kNone, kNoSpi, SetChallenge},
    {kGetChallenge, 1, Short::kNone, kSpi, GetChallenge},
    {kSendSensorCommand, 2, Short::kByte0BadArg, kSpi, SendSensorCommand},
    {kSharedOut, 1, Short::kNone, kSpi, SharedOut},
    {kSharedIn, 1, Short::kNone, kSpi, SharedIn},
    {kSetSecureUserId, 1, Short::kNone, kNoSpi, SetSecureUserId},
    {kFingerprintDataCheck, 1, Short::kNone, kNoSpi, FingerprintDataCheck},
    {kSaveWithIds, 1, Short::kNone, kSpi, SaveWithIds},
    {kSetFingerprintData, 1, Short::kNone, kNoSpi, SetFingerprintData},
    {kCheckToken, 1, Short::kNone, kSpi, CheckToken},
    {kRandom, 1, Short::kNone, kNoSpi, Random},
    {kReadChipId, 1, Short::kNone, kSpi, ReadChipId},
    {kNavStatus, 1, Short::kNone, kSpi, Navigation},
    {kNavClear, 3, Short::kRelayBadArg, kSpi, Navigation},
    {kNavPoll, 1, Short::kNone, kSpi, Navigation},
    {kNavBase, 1, Short::kNone, kSpi, Navigation},
    {kNavCapture, 5, Short::kRelayBadArg, kSpi, Navigation},
    {kNavNext, 1, Short::kNone, kSpi, Navigation},
    {kNavWriteIndex, 1, Short::kNone, kSpi, Navigation},
    {kNavVendorId, 1, Short::kNone, kSpi, Navigation},
    {kRawRead, 9, Short::kRelayBadArg, kSpi, RawRead},
    {kRawWrite, 9, Short::kRelayBadArg, kSpi, RawWrite},
    {kSetSafetyLevel, 1, Short::kNone, kNoSpi, SetSafetyLevel},
    {kSetRegisterPause, 1, Short::kNone, kNoSpi, RegisterPause},
};

// Null for an id absent from the table; Run and pa_opens_spi both rely on that.
const CommandSpec* Find(int32_t id) { return ta_command::Find(kCommands, id); }

void AnswerShort(Short answer, const Command& c) {
    switch (answer) {
        case Short::kRelayBadArg: c.Relay(PQ_BAD_ARG); return;
        case Short::kRelayMinusOne: c.Relay(-1); return;
        case Short::kWordMinusOne: c.Word(0, -1); return;
        // The error code is truncated to its low byte.
        case Short::kByte0BadArg: c.rsp[0] = static_cast<uint8_t>(PQ_BAD_ARG); return;
        // Short requests for these commands leave the response untouched.
        case Short::kNone: return;
    }
}

void Run(const CommandSpec* spec, int32_t id, const Command& c) {
    if (spec == nullptr) {
        // Ids outside the interface answer as unknown commands.
        PA_ERROR("PZ_TA: default %d", id);
        return;
    }
    if (!c.Has(spec->request_bytes)) {
        AnswerShort(spec->short_answer, c);
        return;
    }
    spec->handler(c);
}

// Builds the two image descriptors over the frame buffers, so it must follow their allocation.
void SetUpImages(pa_service_state& s) { pa_frame_images(s.raw_frame, s.pre_frame, &s.raw_image, &s.pre_image); }

// The descrambler's key block and permutations from the application's
// settings; the switch stays off unless its setting is 1 and both hold.
void SetUpDescrambler() {
    uint8_t on = 0;
    uint32_t length = 0;
    // The switch setting must be exactly one byte of value 1; anything else leaves the descrambler
    // as pz_tz_app_init cleared it.
    if (qsee_get_setting(PQ_DESCRAMBLER_SWITCH_SETTING, &on, 1, &length) != 0 || length != 1 || on != 1) return;
    uint8_t tables[PQ_DESCRAMBLER_TABLES];
    uint8_t permutations[PQ_DESCRAMBLER_PERMUTATIONS];
    uint8_t handed_back[PQ_DESCRAMBLER_KEY_OUT];
    uint32_t tables_length = 0;
    uint32_t permutations_length = 0;
    uint32_t handed_length = 0;
    // Each step runs only when the ones before it succeeded, and both settings must fill their
    // buffers exactly; the permutations are set before the key is created.
    const bool ok =
        qsee_get_setting(PQ_DESCRAMBLER_TABLES_SETTING, tables, sizeof tables, &tables_length) == 0 &&
        tables_length == sizeof tables &&
        qsee_get_setting(PQ_DESCRAMBLER_PERMUTATIONS_SETTING, permutations, sizeof permutations,
                         &permutations_length) == 0 &&
        permutations_length == sizeof permutations && pq_descrambler_set_permutations(permutations) == 0 &&
        pq_descrambler_key_create(tables, handed_back, sizeof handed_back, &handed_length) == 0;
    // The tables are the sensor family's secret: nothing of them stays here.
    ta_wipe(tables, sizeof tables);
    // The key material handed back is wiped as well, so only the descrambler holds what key
    // creation produced.
    ta_wipe(handed_back, sizeof handed_back);
    if (!ok) {
        PA_ERROR("descrambler settings invalid, raw data taken as it comes");
        // Clearing undoes a partial set-up, e.g. permutations set before key creation failed, so
        // the descrambler stays off.
        pq_descrambler_clear();
        return;
    }
    pq_descrambler_switch(1);
}

// Same size as FrameBytes, zero-filled; null when the allocation fails.
uint8_t* FrameBuffer() {
    const pq_chip_info* chip = pq_chip();
    const uint32_t bytes = static_cast<uint32_t>(chip->width) * static_cast<uint32_t>(chip->height) * 2u;
    auto* p = static_cast<uint8_t*>(pz_malloc(bytes));
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

}  // namespace

extern "C" {

pa_service_state pa_state;

// The raw image holds 16 bits per pixel in pixels*2 bytes; the preprocessed one copies its
// dimensions and frame count and holds 8 bits per pixel in pixels bytes. Width and height are
// narrowed to int16_t.
void pa_frame_images(uint8_t* raw, uint8_t* pre, SensorImage* raw_image, SensorImage* pre_image) {
    const pq_chip_info* chip = pq_chip();
    const uint32_t pixels = static_cast<uint32_t>(chip->width) * static_cast<uint32_t>(chip->height);
    *raw_image = SensorImage{};
    raw_image->buffer = raw;
    raw_image->width = static_cast<int16_t>(chip->width);
    raw_image->height = static_cast<int16_t>(chip->height);
    raw_image->bits_per_pixels = 16;
    raw_image->channels = 1;
    raw_image->capacity = pixels * 2u;
    raw_image->frame_count = 1;
    *pre_image = *raw_image;
    pre_image->buffer = pre;
    pre_image->bits_per_pixels = 8;
    pre_image->capacity = pixels;
}

void pa_version_text(char* out, uint32_t size) {
    // Hex conversions print the version parts, so a part of 10 would read "a"; snprintf cuts the
    // text to size.
    std::snprintf(out, size, "%x.%x.%x %s %s", 1u, 0u, 9u, kBuildDate, kBuildTime);
}

// Unknown ids answer 1 as well, matching the handler, which opens the session for them.
int32_t pa_opens_spi(int32_t id) {
    const CommandSpec* spec = Find(id);
    return spec == nullptr || spec->spi ? 1 : 0;
}

// The shared log is configured before anything can log, and pa_state is zeroed before its buffers
// and safety level are set.
void pz_tz_app_init(void) {
    pa_configure_shared();
    pq_descrambler_clear();
    pa_service_state& s = pa_state;
    s = pa_service_state{};
    s.safety_level = PA_DEFAULT_SAFETY_LEVEL;
    pa_auth_init();
    pa_flows_init();
    s.raw_frame = FrameBuffer();
    s.pre_frame = FrameBuffer();
    if (s.raw_frame == nullptr || s.pre_frame == nullptr) PA_ERROR("pz_malloc frame buffer failed!");
    PA_ERROR("PZ_TA:Pellor Fp App Init");
    PA_ERROR("PZ_TA:Version: %x.%x.%x %s %s", 1u, 0u, 9u, kBuildDate, kBuildTime);
    s.work_buffer = static_cast<uint8_t*>(pz_malloc(PA_WORK_BUFFER_SIZE));
    if (s.work_buffer == nullptr) PA_ERROR("pz_malloc work buffer failed!");
    pa_enroll_counts_init();
    pa_customer_apply(pa_customer_defined);
    pa_free_slots();
    pz_security_init();
    SetUpDescrambler();
    if (kSensorCheck != 0) {
        s.last_base_frame = FrameBuffer();
        // A failed allocation ends start-up here: pq_init, the storage load, the image descriptors
        // and navigation stay unset.
        if (s.last_base_frame == nullptr) {
            PA_ERROR("pz_malloc last_base_frame_buffer failed!");
            return;
        }
    }
    if (pq_init() != 0) PA_ERROR("pq_init failed! ");
    // -1 means storage was never prepared; this first load carries the start-up marker, and a
    // failure is retried by each later request.
    if (gLoadFeatureSuccuss == -1) pa_prepare_and_load(PA_MARKER_START);
    SetUpImages(s);
    pq_nav_init();
}

int32_t pz_tz_app_cmd_handler(void* request, uint32_t request_length, void* response, uint32_t response_length) {
    const auto* shared = static_cast<const uint8_t*>(request);
    auto* out = static_cast<uint8_t*>(response);
    // Null or empty requests and responses shorter than PA_RESPONSE_MIN are refused before any
    // state is touched.
    if (shared == nullptr || request_length == 0 || out == nullptr || response_length < PA_RESPONSE_MIN) {
        PA_ERROR("PZ_TA: refused request, cmd_len = %u, rsplen = %u", request_length, response_length);
        return -1;
    }
    // The copied byte count, not request_length, is what handlers see as the request's length.
    const uint32_t copied = ta_command::CopyRequest(shared, request_length, g_request, PA_REQUEST_MAX);
    // The id is a single byte, so only 0 to 255 can arrive.
    const int32_t id = g_request[0];
    const bool spi = pa_opens_spi(id) != 0;
    // The session opens before the template-load retry and closes after Run, on every path, short
    // and unknown requests included.
    if (spi) pq_secspi_open();
    // The load is retried on every request until it succeeds, whatever the command.
    if (gLoadFeatureSuccuss != 0) {
        PA_INFO("retry load feature, status=%d", static_cast<int>(gLoadFeatureSuccuss));
        pa_prepare_and_load(nullptr);
    }
    Run(Find(id), id, Command{g_request, copied, out});
    if (spi) pq_secspi_close();
    // Every accepted request returns 0; the outcome travels in the response.
    return 0;
}

void pz_tz_app_shutdown(void) {
    pa_service_state& s = pa_state;
    // Navigation and the flows stop before the preprocessor and sensor are released.
    pq_nav_exit();
    pa_flows_shutdown();
    pa_bitmap_shutdown();
    preprocessor_exit();
    pa_calibration_reset();
    pq_exit();
    pq_descrambler_clear();
    pz_security_exit();
    pz_free(s.raw_frame);
    pz_free(s.pre_frame);
    pz_free(s.last_base_frame);
    pz_free(s.work_buffer);
    pa_transfer_release();
    pa_mp_release();
    // The slots' templates and the labelled-template list go too: nothing
    // stays on the heap, and the next start-up prepares storage afresh.
    pa_free_slots();
    pa_tpl_index_free();
    pa_storage_reset();
    // -1 makes the next pz_tz_app_init prepare storage and load again.
    gLoadFeatureSuccuss = -1;
    // The state is zeroed after the frees, so no freed pointer stays in pa_state.
    s = pa_service_state{};
    PA_ERROR("PZ_TA:SAMPLE App shutdown");
}

}  // extern "C"
