// Fuzz target over every command: an input is a sequence of requests run on a
// started pellorfp, against the simulated sensor serving frames of real
// fingers, on a sandbox restored from a snapshot that holds an enrolled
// finger, a labelled template and a calibration. Between inputs the
// application is shut down and started again; every 256 inputs the secure
// world is rebooted (fresh sandbox folders, heap and sensor).
//
// Input: byte 0 flags (bit 0: the client's start, commands 49 and 41, before
// the sequence); then up to 24 requests, each a 6-byte header
//   id, control, request length (16-bit), response length (16-bit, mod 4,097)
// followed by the request's bytes after the id. Control: bits 0-1 the finger
// on the sensor (none, the enrolled one, another, as before); bit 2 puts the
// shared buffer's address into bytes 4 to 7 of the request; bit 3 marks that
// buffer for a dump (byte 0 ':'); bit 4 fills the chunk data of ids 30, 32
// and 59 with the next bytes of a real finger image.
//
// Checked: no sanitizer report; requests and responses in exact-size buffers,
// the request never written; the SPI session closed after every command; the
// shared buffer written only from the dump record on and handed back; every
// file operation inside the service's folder and no file in the sandbox
// outside the device folders; no growth of the live-block count from one
// shutdown to the next.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calibration_base.h"
#include "finger_windows.h"
#include "pq_sensor.h"
#include "pz_bitmap.h"
#include "pz_service.h"
#include "qsee/qsee_test.h"
#include "sensor_sim/pq77_sensor.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A failed check names its line before it aborts.
void CheckAt(bool ok, int line) {
    if (ok) return;
    std::fprintf(stderr, "pellorfp_seq_fuzz: check at line %d failed\n", line);
    std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

constexpr uint32_t kImage = 7680;
constexpr int kRebootEvery = 256;
constexpr size_t kMaxRequests = 24;

// The sandbox as the snapshot left it: both roots' files, by relative path.
struct Snapshot {
    std::map<std::string, Bytes> files;
    std::map<std::string, Bytes> sfs_files;
};

struct World {
    Snapshot snapshot;
    Bytes enrolled;      // a window of the enrolled finger
    Bytes other;         // a window of another finger
    Bytes image;         // the image sent in chunks
    uint8_t* shared = nullptr;
    std::shared_ptr<sensor_sim::Pq77Sensor> sensor;
    int inputs = 0;
    int64_t blocks_after_shutdown = -1;
};

World& W() {
    static World world;
    return world;
}

Bytes Window(int finger, int impression, cv::Point offset = {0, 0}) {
    fptest::WindowSpec spec;
    spec.offset = offset;
    const auto w = fptest::CutWindow(fptest::LoadFinger(finger, impression), spec);
    return Bytes(w.pixels.datastart, w.pixels.dataend);
}

Bytes U32(Bytes b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

int32_t Word(const Bytes& b, size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

Bytes Send(const Bytes& request) {
    Bytes in = request;
    Bytes out(PZ_RESPONSE_MIN, 0);
    pz_tz_app_cmd_handler(in.data(), static_cast<uint32_t>(in.size()), out.data(), PZ_RESPONSE_MIN);
    return out;
}


std::map<std::string, Bytes> Read(const std::string& root) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        Bytes bytes(static_cast<size_t>(entry.file_size()));
        std::FILE* f = std::fopen(entry.path().c_str(), "rb");
        Check(f != nullptr);
        Check(std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size());
        std::fclose(f);
        files[fs::relative(entry.path(), root).string()] = bytes;
    }
    return files;
}

void Restore(const std::string& root, const std::map<std::string, Bytes>& files) {
    for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
    fs::create_directories(fs::path(root) / "persist/data");
    fs::create_directories(fs::path(root) / "data/pellor");
    for (const auto& [relative, bytes] : files) {
        const fs::path path = fs::path(root) / relative;
        fs::create_directories(path.parent_path());
        std::FILE* f = std::fopen(path.c_str(), "wb");
        Check(f != nullptr);
        Check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
        std::fclose(f);
    }
}

// A fresh secure world with a new sensor.
void Boot() {
    World& w = W();
    qsee_test::Reset();
    w.sensor = std::make_shared<sensor_sim::Pq77Sensor>();
    w.sensor->firmware_delay_us = 1000;
    w.sensor->dac_gain = 0;
    qsee_test::AttachSpiDevice(2, w.sensor);
    pq_reset_otp_calibration();
    pq_sensor_config = pq_sensor_config_t{};
    w.blocks_after_shutdown = -1;
}

// The client's start: sampling on, then the boot calibration without a finger.
void ClientStart() {
    W().sensor->SetFinger({});
    Send(U32({49}, 0));
    Send(U32(U32({41}, 0), 0));
}

// The snapshot: one finger enrolled and saved, a labelled template, the calibration.
void MakeSnapshot() {
    World& w = W();
    Boot();
    pz_tz_app_init();
    ClientStart();
    // The smallest enrolment: each start unpacks its template.
    Send(U32({43}, 5));
    int32_t progress = 0;
    for (int impression = 1; impression <= 4 && progress < 100; ++impression) {
        for (const cv::Point offset : {cv::Point{0, 0}, cv::Point{-20, 0}, cv::Point{20, 0}, cv::Point{0, -15},
                                       cv::Point{0, 15}}) {
            w.sensor->SetFinger(Window(101, impression, offset));
            progress = Word(Send({5}), 0);
            if (progress >= 100) break;
        }
    }
    Check(Word(Send(U32(U32({7}, 0x11223344u), 0x55667788u)), 0) == 1);
    // Sent images with GSC words of a living finger (touch count 0).
    for (int i = 0; i < 3; ++i) {
        const Bytes image = Window(101, 2, {0, 8 * i - 8});
        Bytes gsc = U32(U32(U32({59}, 7), 72), kImage);
        gsc.resize(gsc.size() + 72, 0);
        Bytes first = U32(U32(U32({59}, 1), kImage), kImage);
        first.insert(first.end(), image.begin(), image.end());
        Send(gsc);
        Send(first);
        Check(Word(Send(U32(U32(U32({59}, 3), 0), kImage)), 0) > 0);
    }
    Send({31, 'l', 'a', 'b', 'e', 'l', 0});
    pz_tz_app_shutdown();
    Check(qsee_test::ReadHostFile("/persist/data/calibration_data").has_value());
    Check(qsee_test::ReadHostFile("/persist/data/featuretable/tpl_index_table").value_or(Bytes{}).size() == 264);
    w.snapshot.files = Read(qsee_test::FileRoot());
    w.snapshot.sfs_files = Read(qsee_test::SfsRoot());
}

// Every regular file of the sandbox lies in a device folder.
void CheckSandbox(const std::string& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), root).string();
        Check(relative.rfind("persist/data/", 0) == 0 || relative.rfind("data/pellor/", 0) == 0);
    }
}

}  // namespace

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::getenv("TMPDIR") == nullptr) setenv("TMPDIR", "/dev/shm", 0);
    World& w = W();
    w.enrolled = Window(101, 5);
    w.other = Window(103, 2);
    w.image = Window(101, 3);
    w.shared = static_cast<uint8_t*>(qsee_test::AllocSharedBuffer(PZ_DUMP_END));
    Check(w.shared != nullptr && w.enrolled.size() == kImage && w.other.size() == kImage);
    MakeSnapshot();
    Boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    World& w = W();
    if (++w.inputs % kRebootEvery == 0) Boot();
    Restore(qsee_test::FileRoot(), w.snapshot.files);
    Restore(qsee_test::SfsRoot(), w.snapshot.sfs_files);
    qsee_test::ClearJournal();
    w.sensor->SetFinger({});
    pz_tz_app_init();
    if ((data[0] & 1u) != 0) ClientStart();

    size_t at = 1;
    uint32_t image_cursor = 0;
    for (size_t n = 0; n < kMaxRequests && at + 6 <= size; ++n) {
        const uint8_t id = data[at];
        const uint8_t control = data[at + 1];
        const uint32_t asked = static_cast<uint32_t>(data[at + 2] | data[at + 3] << 8);
        const uint32_t response_size = static_cast<uint32_t>(data[at + 4] | data[at + 5] << 8) % 4097u;
        at += 6;
        const size_t body = asked == 0 ? 0 : std::min<size_t>(asked - 1, size - at);
        // The id, then the body: exactly the request's bytes.
        Bytes request(asked == 0 ? 0 : 1 + body, id);
        if (body != 0) std::memcpy(request.data() + 1, data + at, body);
        at += body;

        switch (control & 3u) {
            case 0: w.sensor->SetFinger({}); break;
            case 1: w.sensor->SetFinger(w.enrolled); break;
            case 2: w.sensor->SetFinger(w.other); break;
            default: break;
        }
        if ((control & 4u) != 0 && request.size() >= 8) {
            const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w.shared));
            for (int i = 0; i < 4; ++i) request[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(address >> (8 * i));
        }
        if (id == 58) {
            std::memset(w.shared, 0xA5, PZ_DUMP_END);
            w.shared[0] = (control & 8u) != 0 ? ':' : '.';
        }
        if ((control & 16u) != 0 && (id == 30 || id == 32 || id == 59) && request.size() > 13) {
            const uint32_t step = request[1];
            if (step == 1) image_cursor = 0;
            for (size_t i = 13; i < request.size() && image_cursor < kImage; ++i) request[i] = w.image[image_cursor++];
        }

        const Bytes original = request;
        Bytes response(response_size, 0);
        pz_tz_app_cmd_handler(request.empty() ? nullptr : request.data(), static_cast<uint32_t>(request.size()),
                              response_size == 0 ? nullptr : response.data(), response_size);
        Check(request == original);
        Check(!qsee_test::SpiOpen(2));
        Check(!qsee_test::SharedBufferRegistered(w.shared));
        if (id == 58) {
            for (size_t i = 1; i < PZ_DUMP_RECORD; ++i) Check(w.shared[i] == 0xA5);
        }
    }

    pz_tz_app_shutdown();
    const int64_t blocks = qsee_test::Heap().live_blocks;
    if (w.blocks_after_shutdown >= 0) Check(blocks <= w.blocks_after_shutdown);
    w.blocks_after_shutdown = blocks;
    for (const auto& entry : qsee_test::Journal()) {
        Check(entry.path.rfind("/persist/data/", 0) == 0 || entry.path.rfind("/data/pellor/", 0) == 0);
    }
    CheckSandbox(qsee_test::FileRoot());
    CheckSandbox(qsee_test::SfsRoot());
    return 0;
}
