// Fuzz target of pellorapp's command handler: any request, in a buffer of
// exactly its size, answered in a response whose size the first two input
// bytes choose (small ones included), against the simulated sensor whose
// state the third byte sets, and with storage that it may give a sealing key
// (bit 4) and an older installation with one stored template (bit 5). Every
// input starts from a fresh start-up.
// Oracles: the request buffer is never written; a response under 2,049
// bytes is left untouched and the handler gives -1; nothing is written past
// the relay byte; a command that opens the SPI session closes it; an id that
// is not served leaves the response as it was; command 42 answers the
// older library's version; the storage commands answer within their values
// (13 a count of at most five ascending slots, 47 and 48 relay 0 or -1, 57 the
// database record with its CRC, 59 0 or -1); the flows answer within theirs
// (5 a progress and an answer code, 7 and 58 a slot or -1, 8 "pellor", 10 no
// match and a message within its 511 bytes, 12 0 or -1, 29 and 34 0 or -1
// with nothing past 29's result record or 34's word 0; after a start-up no
// data buffer or bitmap session exists, so 30, 31 and 32 answer -1 and 33
// 0 with nothing past word 0); no token is ever
// signed (no recognition matched) nor accepted (no input holds an envelope of
// this boot); command 61 never answers zero; the transfer and settings
// commands answer within their values and the factory steps only inside their
// 304 bytes; shutdown leaves no block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sealing_key.h"
#include "fp_crc.h"
#include "pa_customer.h"
#include "pa_factory.h"
#include "pa_file.h"
#include "pa_service.h"
#include "pa_storage.h"
#include "pa_transfer.h"
#include "qsee/qsee_test.h"
#include "sandbox_in_memory.h"
#include "sec_seal.h"
#include "sensor_sim/pqw7_sensor.h"

namespace {

constexpr int64_t kUnkeyedHeapCap = 160 * 1024;

void Check(bool ok) {
    if (!ok) std::abort();
}

bool Served(int32_t id) {
    if ((id >= 80 && id <= 87) || (id >= 21 && id <= 28)) return true;
    for (int32_t s : {1,  3,  4,  5,  6,  7,  8,  10, 12, 13, 15, 18, 19, 20, 29, 30, 31, 32, 33, 34, 35, 36, 38, 39,
                      41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 56, 57, 58, 59, 60, 61, 62, 98, 99, 100, 101}) {
        if (s == id) return true;
    }
    return false;
}

int32_t Word(const std::vector<uint8_t>& r, size_t i) {
    return static_cast<int32_t>(r[4 * i] | r[4 * i + 1] << 8 | r[4 * i + 2] << 16 | static_cast<uint32_t>(r[4 * i + 3]) << 24);
}

// A sealed file written as the application would.
void PlantSealed(const char* path, const uint8_t* data, int32_t length) {
    const int32_t fd = pzfile_open(path, QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
    if (fd <= 0) return;
    pzfile_write(fd, data, length);
    pzfile_close(fd);
}

const char kOlderTable[] = PA_ROOT "/pzfp/0_0/pzfeature_table";
const char kOlderItem[] = PA_ROOT "/pzfp/0_0/16385";

// The older layout of client 0, group 0: its table listing one item whose
// file holds a short template stand-in without the CRC word. Sealed once
// (the sealing buffers cost more than the rest of an input), planted as
// those bytes afterwards.
void PlantOlderInstallation() {
    static std::vector<uint8_t> table_file, item_file;
    for (const char* dir : {PA_ROOT "/", PA_ROOT "/pzfp/", PA_ROOT "/pzfp/0_0/"}) ensure_dir_exist(dir);
    if (table_file.empty()) {
        pz_security_init();
        FeatureTable older{};
        older.item_count = PA_FEATURE_ITEMS;
        older.last_id = older.next_id = 0x4002;
        older.items[0].used = 1;
        older.items[0].feature_id = 0x4001;
        pa_table_seal_crc(&older);
        uint8_t table[PA_TABLE_SIZE];
        pa_table_encode(&older, table);
        PlantSealed(kOlderTable, table, PA_TABLE_SIZE);
        const uint8_t item[8] = {0x87, 1, 2, 3, 4, 5, 6, 7};
        PlantSealed(kOlderItem, item, sizeof item);
        pz_security_exit();
        table_file = qsee_test::ReadHostFile(kOlderTable).value_or(std::vector<uint8_t>{});
        item_file = qsee_test::ReadHostFile(kOlderItem).value_or(std::vector<uint8_t>{});
        return;
    }
    qsee_test::WriteHostFile(kOlderTable, table_file);
    qsee_test::WriteHostFile(kOlderItem, item_file);
}

void CheckStorageAnswer(int32_t id, const std::vector<uint8_t>& r) {
    switch (id) {
        case 13: {
            const int32_t n = Word(r, 0);
            Check(n >= 0 && n <= PA_SLOTS);
            for (int32_t k = 0; k < n; ++k) {
                const int32_t slot = Word(r, 1 + static_cast<size_t>(k));
                Check(slot >= 1 && slot <= PA_SLOTS && (k == 0 || slot > Word(r, static_cast<size_t>(k))));
            }
            break;
        }
        case 47: case 48: Check(r[PA_RELAY_OFFSET] == 0 || r[PA_RELAY_OFFSET] == 0xFF); break;
        case 57: {
            bool untouched = true;
            for (size_t i = 0; i < 128; ++i) untouched &= r[i] == 0;
            Check(untouched || (r[124] | r[125] << 8) == crc16_record(r.data(), 124));
            for (size_t i = 128; i < PA_RELAY_OFFSET; ++i) Check(r[i] == 0);
            break;
        }
        case 59: Check((Word(r, 0) == 0 || Word(r, 0) == -1) && r[PA_RELAY_OFFSET] == 0); break;
        default: break;
    }
}

bool AllOf(const std::vector<uint8_t>& r, size_t from, size_t to, uint8_t value) {
    for (size_t i = from; i < to; ++i) {
        if (r[i] != value) return false;
    }
    return true;
}

void CheckCommandAnswer(int32_t id, const std::vector<uint8_t>& r) {
    switch (id) {
        case 49: Check(r[PA_RELAY_OFFSET] != 0 && AllOf(r, 0, 69, 0)); break;
        case 60: Check(AllOf(r, 0, 4, 0xFF) && r[PA_RELAY_OFFSET] == 0); break;
        case 61: Check(r[PA_RELAY_OFFSET] == 0 && !AllOf(r, 0, 8, 0)); break;
        case 36: Check(AllOf(r, PA_MP_RESPONSE_BYTES, PA_RELAY_OFFSET, 0)); break;
        case 46: {
            const int32_t w0 = Word(r, 0);
            Check(w0 == 0 || w0 == -1);
            Check(Word(r, 2) >= 0 && Word(r, 2) <= static_cast<int32_t>(PA_TRANSFER_CHUNK));
            Check(AllOf(r, PA_TRANSFER_OUT + static_cast<size_t>(Word(r, 2)), PA_RELAY_OFFSET + 1, 0));
            break;
        }
        case 53: case 54: Check(Word(r, 2) == -1); break;  // no address of a registered buffer
        case 43: Check(Word(r, 0) == 0 || Word(r, 0) == -1); break;
        case 44: Check(Word(r, 0) >= -1 && Word(r, 0) <= PA_REQUESTED_TEMPLATES); break;
        case 5: {
            const int32_t progress = Word(r, 0);
            const int32_t code = Word(r, 2);
            Check(progress >= 0 && progress <= 100 && code >= 0 && code <= 11 && code != 3);
            break;
        }
        case 7:
        case 58: Check(Word(r, 0) == -1 ? Word(r, 1) == -1 && Word(r, 2) == 0 : Word(r, 0) >= 1 && Word(r, 0) <= PA_SLOTS); break;
        case 8: Check(Word(r, 0) == 0 && std::strcmp(reinterpret_cast<const char*>(r.data() + 4), "pellor") == 0); break;
        case 10: {
            // No finger is enrolled: never a match.
            Check(Word(r, 0) == 0 && Word(r, 1) == 0 && Word(r, 4) == 0 && Word(r, 5) == 0);
            const uint32_t length = static_cast<uint32_t>(Word(r, 39));
            Check(length <= 511);
            for (size_t i = 160 + length; i < 676 && length != 0; ++i) Check(r[i] == 0);
            break;
        }
        case 12: Check(Word(r, 0) == 0 || Word(r, 0) == -1); break;
        // 29 answers the result record at most; 34 word 0 only.
        case 29: Check((Word(r, 0) == 0 || Word(r, 0) == -1) && AllOf(r, 52, PA_RELAY_OFFSET + 1, 0)); break;
        case 34: Check((Word(r, 0) == 0 || Word(r, 0) == -1) && AllOf(r, 4, PA_RELAY_OFFSET + 1, 0)); break;
        // Nothing to enrol, save or verify after a start-up: 32 clears its six words.
        case 30: case 31: case 32: Check(Word(r, 0) == -1 && AllOf(r, 4, PA_RELAY_OFFSET + 1, 0)); break;
        case 33: Check(AllOf(r, 0, PA_RELAY_OFFSET + 1, 0)); break;
        default: break;
    }
}

}  // namespace

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }

// A keyed input makes the storage tree and flushes its files.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PutTheSandboxInMemory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 8192) return 0;
    qsee_test::Reset();
    auto sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
    const uint8_t flags = data[2];
    if (flags & 0x01) sensor->ScheduleImage(1000);
    if (flags & 0x02) sensor->nav_count = static_cast<uint8_t>(flags >> 4);
    if (flags & 0x04) sensor->wrong_sum_reads = 3;
    if (flags & 0x08) sensor->SetReg(0x8141, 0xE0);
    if (flags & 0x10) {
        qsee_test::SetSetting("host", SEC_KEY_PAIR_SETTING, TestSealingKeyPair());
    } else {
        // Without the key storage is never used: the work buffer and the two
        // sealing buffers (1 MB the stand-in fills at each start-up) are
        // refused, which costs nothing and leaves every other piece in place.
        qsee_test::SetHeapCap(kUnkeyedHeapCap);
    }
    if (flags & 0x20) PlantOlderInstallation();
    qsee_test::AttachSpiDevice(2, sensor);
    const int64_t blocks_before = qsee_test::Heap().live_blocks;
    pz_tz_app_init();

    const uint32_t response_size = (static_cast<uint32_t>(data[0]) << 8 | data[1]) % 2200u + 1u;
    std::vector<uint8_t> request(data + 3, data + size);
    const std::vector<uint8_t> original = request;
    std::vector<uint8_t> response(response_size, 0);
    const int32_t result = pz_tz_app_cmd_handler(request.empty() ? nullptr : request.data(),
                                                 static_cast<uint32_t>(request.size()), response.data(),
                                                 response_size);

    Check(request == original);
    const int32_t id = request.empty() ? -1 : request[0];
    if (response_size < PA_RESPONSE_MIN || request.empty()) {
        Check(result == -1);
        Check(response == std::vector<uint8_t>(response_size, 0));
    } else {
        Check(result == 0);
        for (size_t i = PA_RESPONSE_MIN; i < response.size(); ++i) Check(response[i] == 0);
        if (pa_opens_spi(id) != 0) Check(!qsee_test::SpiOpen(2));
        if (!Served(id)) Check(response == std::vector<uint8_t>(response_size, 0));
        // The library pellorapp links answers its own version.
        if (id == 42) Check(std::strcmp(reinterpret_cast<const char*>(response.data() + 128), "Corvel_v_2.01.26") == 0);
        CheckStorageAnswer(id, response);
        CheckCommandAnswer(id, response);
    }
    pz_tz_app_shutdown();
    Check(qsee_test::Heap().live_blocks == blocks_before);
    return 0;
}
