// Test controls of the secure-world stand-in. Reset() brings everything back
// to its boot state; tests that link qsee_testing get it before every test.
//
// Applications: every call of an application is charged to the application
// that is running (its heap, its settings, the sender of its messages). The
// runner sets it around each entry it calls; code linked straight into a test
// program runs as the application "host" unless a test says otherwise.
#ifndef QSEE_TEST_H
#define QSEE_TEST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qsee/qsee_comm.h"
#include "qsee/qsee_core.h"
#include "qsee/qsee_crypto.h"
#include "qsee/qsee_files.h"
#include "qsee/qsee_spi.h"

namespace qsee_test {

QSEE_API void Reset();

QSEE_API void SetRunningApp(const std::string& name);
QSEE_API std::string RunningApp();
// Runs the application `name` for the scope's life.
class QSEE_API AppScope {
public:
    explicit AppScope(const std::string& name);
    ~AppScope();
    AppScope(const AppScope&) = delete;
    AppScope& operator=(const AppScope&) = delete;

private:
    std::string previous_;
};

// A call fails from its n-th occurrence counted from now (n = 1: the next
// one), once or, with `sticky`, every time after that too. n = 0 disarms.
struct Trigger {
    int64_t countdown = 0;
    bool sticky = false;
    // True when this occurrence fails.
    bool Fire();
};

// ---- Heap (of one application; "" means the running one) ----
struct HeapStats {
    int64_t live_blocks = 0;
    int64_t live_bytes = 0;
    int64_t allocations = 0;  // calls, failed ones included
};
QSEE_API HeapStats Heap(const std::string& app = "");
QSEE_API void FailAllocation(int64_t n, bool and_every_later = false, const std::string& app = "");
// Largest total of live bytes; an allocation beyond it fails. 0: no cap.
QSEE_API void SetHeapCap(int64_t bytes, const std::string& app = "");
// Frees every live block of the application; gives how many there were.
QSEE_API int64_t ReleaseHeap(const std::string& app);
// From now on, counts the blocks freed (any application) that still hold
// `pattern` when they are freed: secrets must be wiped first. An empty
// pattern stops the count.
QSEE_API void WatchFreedBlocks(const std::vector<uint8_t>& pattern);
QSEE_API int64_t FreedBlocksHoldingPattern();
constexpr uint8_t kHeapFill = 0xA5;
// While on, a free the heap refuses (a block that is not live, another
// application's) is reported on stderr and kept in RefusedFrees(), and the
// program goes on with the heap untouched instead of stopping. Reset() turns
// it off.
QSEE_API void ContinueAfterRefusedFrees(bool on);
struct RefusedFree {
    const void* block;
    std::string reason;
};
QSEE_API std::vector<RefusedFree> RefusedFrees();

// ---- Log ----
struct LogLine {
    std::string app;
    uint8_t level;
    std::string text;
};
QSEE_API std::vector<LogLine> LogLines();
QSEE_API void ClearLog();
QSEE_API void EchoLog(bool on);
// Whether any captured line contains `text`.
QSEE_API bool Logged(const std::string& text);
// Called with each line once it is captured, on the thread that logged it:
// a test's foothold between two steps of a command (e.g. to rewrite a shared
// buffer as another thread could). An empty hook removes it.
QSEE_API void SetLogHook(std::function<void(const LogLine&)> hook);

// ---- Virtual clock, kept in microseconds ----
QSEE_API uint64_t NowUs();
QSEE_API void SetNowUs(uint64_t us);
QSEE_API void AdvanceUs(uint64_t us);
// Each later read of the uptime first advances the clock by the next
// increment of the script (until it runs out).
QSEE_API void ScriptUptimeIncrementsUs(const std::vector<uint64_t>& increments);

// ---- Random bytes and serial number ----
enum class RandomMode { Seeded, Fail, Zero, Given };
QSEE_API void SetRandomMode(RandomMode mode);
QSEE_API void SeedRandom(uint64_t seed);
// Given mode: bytes handed out in order, then the call fails.
QSEE_API void GiveRandomBytes(const std::vector<uint8_t>& bytes);
QSEE_API void SetSerialNumber(uint32_t serial);
QSEE_API void FailSerialNumber(bool fail);

// ---- Crypto ----
enum class CryptoCall {
    CipherInit, CipherSetParam, CipherEncrypt, CipherDecrypt, BigInt, RsaEncrypt, RsaDecrypt, Hmac,
    GpEncrypt, GpDecrypt, GpProtect, GpVerify, Count
};
// The n-th call of that kind from now gives `code`.
QSEE_API void FailCrypto(CryptoCall call, int64_t n, int32_t code = QSEE_ERROR, bool sticky = false);

// ---- Settings (of one application) ----
QSEE_API void SetSetting(const std::string& app, const std::string& name, const std::vector<uint8_t>& value);
QSEE_API void RemoveSetting(const std::string& app, const std::string& name);

// ---- Files ----
// The sandbox folders that stand for the device's file system (the listener's
// and the persistent-object library's) and for the secure file system; a
// fresh pair of temporary folders after each Reset.
QSEE_API void SetFileRoot(const std::string& folder);
QSEE_API std::string FileRoot();
QSEE_API std::string SfsRoot();
// Where a device path lies in the sandbox (empty when the path is refused).
QSEE_API std::string HostPath(const std::string& device_path);
QSEE_API std::string SfsHostPath(const std::string& device_path);
QSEE_API std::optional<std::vector<uint8_t>> ReadHostFile(const std::string& device_path);
QSEE_API void WriteHostFile(const std::string& device_path, const std::vector<uint8_t>& bytes);
// Every file of the device's sandbox by device path, and putting such a set
// back (files not in it are removed).
QSEE_API std::map<std::string, std::vector<uint8_t>> SnapshotFiles();
QSEE_API void RestoreFiles(const std::map<std::string, std::vector<uint8_t>>& files);
QSEE_API void SetFileServiceAvailable(bool available);

enum class FileCall { Open, Read, Write, Fsync, Remove, Count };
// The n-th call of that kind (all three services) from now fails (gives -1).
QSEE_API void FailFileCall(FileCall call, int64_t n, bool sticky = false);
// Every open of this device path fails.
QSEE_API void FailOpenOf(const std::string& device_path);
// The n-th read or write from now moves at most `keep` bytes.
QSEE_API void ShortRead(int64_t n, uint32_t keep);
QSEE_API void ShortWrite(int64_t n, uint32_t keep);

// Power cut at the k-th state-changing operation from now (an open that may
// create or truncate, a write, fsync, remove, make directory; of any of the
// three services). That operation is dropped, or with `torn_keep` a write
// keeps that prefix of its bytes; with `lose_unsynced` every listener write not
// followed by an fsync of its file is undone (files created since then vanish;
// removals and the other services' writes are durable at once). The operation
// and every state-changing one after it give -1 and change nothing until
// RestorePower(); reads still work.
struct PowerCut {
    int64_t at = 0;
    std::optional<uint32_t> torn_keep;
    bool lose_unsynced = false;
};
QSEE_API void ArmPowerCut(const PowerCut& cut);
QSEE_API bool PowerIsCut();
QSEE_API void RestorePower();

// One state-changing operation as it reached the disk, or did not.
struct JournalEntry {
    uint64_t index;       // 1, 2, ... since Reset
    std::string service;  // "file", "sfs", "gp"
    std::string op;       // "open", "write", "fsync", "remove", "mkdir"
    std::string path;     // the device path
    uint32_t length;      // bytes asked for (write)
    int32_t result;
    std::string fault;    // "", "dropped", "torn", "after-cut", "failed", "short"
};
QSEE_API std::vector<JournalEntry> Journal();
QSEE_API void ClearJournal();

// ---- Inter-app messages ----
struct Message {
    std::string sender;
    std::string destination;
    std::vector<uint8_t> payload;
};
// An envelope as `sender` would make it.
QSEE_API std::vector<uint8_t> MakeEnvelope(const std::string& sender, const std::string& destination,
                                           const std::vector<uint8_t>& payload);
// Opens any envelope of this boot (whoever it is for).
QSEE_API std::optional<Message> OpenEnvelope(const std::vector<uint8_t>& envelope);
// Every message the applications encapsulated, in order.
QSEE_API std::vector<Message> SentMessages();
enum class InterAppCall { Encapsulate, Decapsulate, Count };
// The n-th call of that kind from now gives `code` and writes nothing.
QSEE_API void FailInterAppCall(InterAppCall call, int64_t n, int32_t code = QSEE_ERROR);

// ---- Biometric library ----
struct BioReport {
    std::vector<uint8_t> record;  // the 32 record bytes, field by field, padding 0
    std::optional<std::vector<uint8_t>> extra;
};
QSEE_API std::vector<BioReport> BioReports();
QSEE_API void SetBioResult(int32_t result);

// ---- Shared buffers ----
// Normal-world memory below 4 GiB: `size` bytes that end right at an
// inaccessible guard page and follow another one, so any access past either
// end faults. Its address fits the 32-bit address word of a request.
QSEE_API void* AllocSharedBuffer(uint32_t size);
QSEE_API void FreeSharedBuffer(void* buffer);
enum class SharedCall { Register, Deregister, PrepareSecure, PrepareNonSecure, Count };
QSEE_API void FailSharedCall(SharedCall call, int64_t n, int32_t code = QSEE_ERROR);
QSEE_API bool SharedBufferRegistered(const void* address);

// ---- SPI and GPIO ----
class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // One transfer of `length` bytes: `tx` the bytes sent; `rx` (null for a
    // write-only transfer) receives as many. A non-zero result fails the call.
    virtual int32_t Transfer(const qsee_spi_config& config, const uint8_t* tx, uint8_t* rx, uint32_t length) = 0;
    // A control line beside the bus (qsee/device_signal.h); a non-zero
    // result refuses it. A device without such lines refuses them all.
    virtual int32_t Signal(uint32_t signal, uint32_t level) {
        (void)signal;
        (void)level;
        return QSEE_ERROR_NOT_SUPPORTED;
    }
};
QSEE_API void AttachSpiDevice(uint32_t bus, std::shared_ptr<SpiDevice> device);
struct SpiTransfer {
    uint32_t bus;
    bool write_only;
    uint32_t max_freq;
    std::vector<uint8_t> tx;
    std::vector<uint8_t> rx;
    int32_t result;
};
QSEE_API std::vector<SpiTransfer> SpiTrace();
QSEE_API void ClearSpiTrace();
QSEE_API bool SpiOpen(uint32_t bus);
enum class SpiCall { Open, Close, Write, FullDuplex, Count };
QSEE_API void FailSpiCall(SpiCall call, int64_t n, int32_t code = QSEE_ERROR);

struct GpioEvent {
    std::string op;    // "get_id", "configure", "release"
    std::string name;  // the pin's name
    uint32_t id;
    qsee_gpio_config config;
    int32_t result;
};
QSEE_API std::vector<GpioEvent> GpioEvents();
enum class GpioCall { GetId, Configure, Release, Count };
QSEE_API void FailGpioCall(GpioCall call, int64_t n, int32_t code = QSEE_ERROR);

}  // namespace qsee_test

#endif
