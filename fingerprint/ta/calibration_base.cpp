// The calibration base updates and their files (layout in calibration_base.h).
#include "calibration_base.h"

#include <cstdio>
#include <initializer_list>

#include "le_bytes.h"
#include "pq_sensor.h"
#include "pz_root_files.h"
#include "pz_service.h"
#include "ta_util.h"

namespace {

// Calibration files are named by bare file name; the current file is the one loaded at every
// update, the backup file receives a new base judged not valid, and the booting file is a copy of
// the current one that the finger-up update loads.
const char kCurrentFile[] = "calibration_data";
const char kBackupFile[] = "calibration_bk_data";
const char kBootingFile[] = "calibration_booting_data";
const char kBaseCsv[] = "base_RawData.csv";
const char kBackupCsv[] = "baseBK_RawData.csv";
// Register read for the chip id that is stored in each calibration file.
constexpr uint16_t kRegChipId = 0x0142;
// Values of pz_state.current_mode as this file uses them: 2 is checked to decide whether to wake
// the sensor, and 0x56 is set for reading a base frame.
constexpr int32_t kModeSleep = 2;
constexpr int32_t kModeDebug = 0x56;
// read_base returns this when the sensor reports a touch before or after the frame is read.
constexpr int32_t kNoFinger = 0x86;
// updateCalibrationB returns this when a boot update has no stored base and preprocessor_init
// fails; it also resets baseUpdateCount to 0 first.
constexpr int32_t kBootRetry = 0x82;
// loadBaseFromFile returns this when the file was read but the library refused its contents. It is
// kept apart from -1 (unreadable file).
constexpr int32_t kLoadRefused = 0x85;

// The stored base (decoded from the library's b array) and the new one.
uint16_t g_old_frame[PZ_BASE_PIXELS];
// The new frame lives here for the whole update: verifyBaseValidity zeroes it and points the
// record at it. Only one update can use it at a time.
uint16_t g_new_frame[PZ_BASE_PIXELS];
// Scratch buffer for every calibration file read or write and for the library's serialised
// calibration. Each call that reads a file overwrites it, so a value taken from it must be used
// before the next file call.
uint8_t g_file[PZ_CALI_FILE_LEN];

// Trailer fields of a calibration file, at the PZ_CALI_* offsets. All are zero when the file
// cannot be read.
struct Trailer {
    int32_t mean;
    uint16_t temperature;
    uint16_t consistency;
    uint16_t valid;
    uint16_t adjusted_slowly;
};

// The trailer of a calibration file; false (and zeros) when it cannot be read.
bool ReadTrailer(const char* file, Trailer* t) {
    *t = Trailer{};
    // The whole file must be read; any nonzero result leaves the zeroed trailer and returns false.
    if (read_from_file(file, g_file, static_cast<int32_t>(PZ_CALI_FILE_LEN)) != 0) {
        TA_INFO("getBaseMultiFromFile", "[%-20s]can't read file: %s", file);
        return false;
    }
    // The mean is stored as 32 little-endian bits and read back as signed.
    t->mean = static_cast<int32_t>(le::Get32(g_file + PZ_CALI_MEAN));
    t->temperature = le::Get16(g_file + PZ_CALI_TEMPERATURE);
    t->consistency = le::Get16(g_file + PZ_CALI_CONSISTENCY);
    t->valid = le::Get16(g_file + PZ_CALI_VALID);
    // Only one byte of the adjusted-slowly field is read. saveBaseToFile writes it as 0 or 1 and
    // zeroes the byte after it.
    t->adjusted_slowly = g_file[PZ_CALI_ADJUSTED_SLOWLY];
    return true;
}

using le::Put16;

// Mode 2 (sleep) must be left before the sensor is used.
void Wake(int32_t to) {
    // The target mode is set only after two passes through mode 6, each followed by a delay.
    // Callers pass 1 (DacRange) or the debug mode (Enter).
    pq_set_mode(6);
    ta_delay(5);
    pq_set_mode(6);
    ta_delay(5);
    pq_set_mode(to);
}

// Returns 1 when `mean` lies in [lo, hi] inclusive. Otherwise it returns 0 after starting a slow
// DAC adjustment toward `mean`. For example, mean 2950 against 2000..2900 gives 0 and an
// adjustment.
int32_t DacRange(int32_t mean, int32_t lo, int32_t hi, const char* in_text, const char* out_text) {
    const char* name = "isBaseInRangeOfDac";
    if (mean >= lo && mean <= hi) {
        TA_INFO(name, in_text, mean);
        return 1;
    }
    TA_INFO(name, out_text, mean);
    // The sleep state is captured before waking, so only a sensor that was asleep is put back to
    // sleep after the adjustment.
    const bool sleeping = pz_state.current_mode == kModeSleep;
    if (sleeping) Wake(1);
    auto_dac_ajust_slow(pq_secdev, mean);
    if (sleeping) pq_set_mode(kModeSleep);
    return 0;
}

// The stored base as the library holds it: its b array, already in offset form.
int32_t TakeStoredFrame(BaseFrameRecord* old) {
    // `length` is the buffer size in and the written size out. The library must already hold the
    // stored base, which is why updateCalibrationB calls this only after loadBaseFromFile
    // succeeded.
    uint32_t length = PZ_CALI_FILE_LEN;
    if (getCurrentCalibdata(g_file, &length) != 0) return -1;
    // Each pixel of the b array is two little-endian bytes at FP_CALIDATA_B, decoded into the
    // static old frame that the record then points at.
    for (int32_t i = 0; i < PZ_BASE_PIXELS; ++i) g_old_frame[i] = le::Get16(g_file + FP_CALIDATA_B + 2 * i);
    old->puwData = g_old_frame;
    old->height = PZ_BASE_ROWS;
    old->width = PZ_BASE_COLS;
    return 0;
}

// Fills the old record's temperature and flags, plus the update record's old* values, from the
// current file's trailer; zeros when the file cannot be read. puwData is left as the caller set
// it, so with no stored frame it stays null and verifyBaseValidity takes its first-base path.
void ReadOld(BaseFrameRecord* old) {
    pz_base_update_record& r = pz_calib.record;
    Trailer t{};
    ReadTrailer(kCurrentFile, &t);
    old->uwTemperature = t.temperature;
    old->uwIsPassBaseValid = t.valid;
    old->uwIsAdjustedSlowly = t.adjusted_slowly;
    r.oldMean = t.mean;
    r.oldTemperature = t.temperature;
    r.oldConsistency = t.consistency;
    r.oldValid = t.valid;
    r.oldAdjustedSlowly = t.adjusted_slowly;
    const char* name = "updateCalibrationB";
    TA_INFO(name, "[%-20s]====>  Old base Temperature = %d", t.temperature);
    TA_INFO(name, "[%-20s]====>  Old base Mean        = %d", t.mean);
    TA_INFO(name, "[%-20s]====>  Old base Consistency = %d", t.consistency);
    TA_INFO(name, "[%-20s]====>  Old base IsValid     = %d", t.valid);
    TA_INFO(name, "[%-20s]====>  Old base IsAjustSlow = %d", t.adjusted_slowly);
}

// Step 9 of both updates: the new base's statistics, the DAC range check,
// the last-base copy and the CSV dump. `fingerup` selects the finger-up forms.
void TakeNewStatistics(const BaseFrameRecord* nb, int32_t* status, bool fingerup) {
    // The log names and the condition for the DAC check depend on `fingerup`. In both forms the
    // check runs only for a base still judged valid.
    const char* name = fingerup ? "updateCalibrationBFingerUP" : "updateCalibrationB";
    pz_calibration_state& st = pz_calib;
    pz_base_update_record& r = st.record;
    TA_INFO(name, "[%-20s]+++ getRawDataMean: %d", getRawDataMean(nb->puwData));
    r.newTemperature = nb->uwTemperature;
    uint16_t mean = 0;
    uint16_t consistency = 0;
    getRawDataMeanAndConsistency(nb, &mean, &consistency);
    r.newMean = mean;
    r.newConsistency = consistency;
    // A full update checks the DAC only while dacCheckPending is armed (the finger-up trigger and
    // temperature updates arm it), and disarms it once checked. The finger-up form checks whenever
    // no slow adjustment is marked yet.
    const bool check = fingerup ? (*status == BASE_IS_VALID && r.newAdjustedSlowly == 0)
                                : (*status == BASE_IS_VALID && st.dacCheckPending != 0);
    if (check) {
        if (!fingerup) st.dacCheckPending = 0;
        // An out-of-range mean downgrades a valid base to not valid, so it is saved as the backup
        // rather than the current base. The 1 in newAdjustedSlowly reaches the file's
        // adjusted-slowly byte, and DacRange has already started the slow adjustment.
        if (isBaseInRangeOfDac(pq_secdev, r.newMean) == 0) {
            r.newAdjustedSlowly = 1;
            *status = BASE_NOT_VALID;
            st.gbMicroAdjustDac = 1;
            TA_INFO(name, "[%-20s][Note]: %s = %s", fingerup ? "baseStatusFingerUp" : "baseStatus",
                    pz_base_status_name(*status));
            pz_calibration_info(fingerup ? "-- Fingerup: DAC Adjust Slowly --" : "-- DAC Adjust Slowly --",
                                " gbMicroAdjustDac = true, BASE_NOT_VALID");
        }
    }
    // Taken after the possible downgrade. It picks the log labels, whether the last base is kept
    // and which CSV name the frame is dumped under.
    const bool valid = *status == BASE_IS_VALID;
    TA_INFO(name, valid ? "[%-20s]====>  New base Temperature = %d" : "[%-20s]====>  New baseBK Temperature = %d",
            r.newTemperature);
    TA_INFO(name, valid ? "[%-20s]====>  New base Mean = %d" : "[%-20s]====>  New baseBK Mean = %d", r.newMean);
    TA_INFO(name, valid ? "[%-20s]====>  New base Consistency = %d" : "[%-20s]====>  New baseBK Consistency = %d",
            r.newConsistency);
    if (valid) {
        // Without its buffer (start-up could not allocate it) the last base is not kept.
        if (pz_state.last_base_frame != nullptr) {
            // The last base is kept as two little-endian bytes per pixel.
            for (int32_t i = 0; i < PZ_BASE_PIXELS; ++i) {
                Put16(pz_state.last_base_frame + 2 * i, nb->puwData[i]);
            }
        }
    }
    char path[PZ_PATH_MAX];
    // The CSV name matches the calibration file the frame goes to: base_RawData.csv for a valid
    // base, baseBK_RawData.csv for a backup. Nothing is dumped when the root path cannot be built.
    if (pz_root_path(path, valid ? kBaseCsv : kBackupCsv) == 0) {
        pz_write_csv(path, nb->puwData, PZ_BASE_ROWS, PZ_BASE_COLS);
    }
}

// The chip id and the UID of the sensor into the update record; false when
// the OTP could not be read with a good CRC (UID zeros then).
bool ReadIdentity() {
    // identityRead records whether the UID came from a read that passed, so saveBaseToFile retries
    // only when no good read happened.
    pz_base_update_record& r = pz_calib.record;
    uint16_t chip = 0;
    pq_read_reg(kRegChipId, &chip);
    r.chipID = chip;
    const bool known = otp_read_uid(pq_secdev, r.Uid) == 0;
    // The 16 UID bytes are zeroed rather than left stale.
    if (!known) ta_memset(r.Uid, 0, 16);
    pz_calib.identityRead = known ? 1 : 0;
    return known;
}

// The opening of both updates: the sensor awake, the count, the log.
void Enter(const char* name, int32_t* count, const char* entry_format, const char* updating_format, int32_t reason) {
    // The sensor is woken into the debug mode only when it is asleep.
    if (pz_state.current_mode == kModeSleep) Wake(kModeDebug);
    // Each update counts itself before anything can fail, so even a failed update advances the
    // count the later steps compare against 1 and 2.
    ++*count;
    // Cleared at every entry so a slow-adjust mark from an earlier update is not written into this
    // update's file.
    pz_calib.record.newAdjustedSlowly = 0;
    TA_INFO(name, entry_format, name, *count);
    TA_INFO(name, updating_format, PZ_BUILD_TIME, PZ_BUILD_DATE);
    TA_INFO(name, "[%-20s]reason => %s", pz_base_reason_name(reason));
}

// Puts the library back on the stored current base after preprocessor_init loaded the new one, for
// example after that new base went only to the backup file.
void ReloadCurrent() {
    if (loadBaseFromFile(kCurrentFile) != 0) TA_INFO("updateCalibrationB", "[%-20s]loadBaseFromFile failed");
}

// The using values and the closing info line of both updates.
void Close(const char* tag, const char* status_text, const char* reason_text, const char* exit_format,
           const char* fn) {
    // The "using" values are read from the current file after the update, so they show whichever
    // base the update left in place.
    pz_base_update_record& r = pz_calib.record;
    Trailer t{};
    ReadTrailer(kCurrentFile, &t);
    r.meanBaseUsing = t.mean;
    r.usingTemperature = t.temperature;
    r.usingConsistency = t.consistency;
    TA_INFO(fn, "[%-20s]>>>>>>>  Using base mean = %d", r.meanBaseUsing);
    char head[48];
    // The head reads "status(reason)", or just the status for finger-up updates. Anything past 47
    // characters is cut.
    if (reason_text != nullptr) {
        std::snprintf(head, sizeof head, "%s(%s)", status_text, reason_text);
    } else {
        std::snprintf(head, sizeof head, "%s", status_text);
    }
    char text[PZ_INFO_LINE_BYTES];
    // The info line lists mean(temperature,consistency) for the old, new and using bases. For
    // example: "BASE_IS_VALID(BOOTING) [2400(30,12), 2410(31,11), 2410(31,11)]".
    std::snprintf(text, sizeof text, "%s [%d(%d,%d), %d(%d,%d), %d(%d,%d)]", head, r.oldMean, r.oldTemperature,
                  r.oldConsistency, r.newMean, r.newTemperature, r.newConsistency, r.meanBaseUsing,
                  r.usingTemperature, r.usingConsistency);
    pz_calibration_info(tag, text);
    TA_INFO(fn, exit_format, fn);
    // Compares the two files only when the full update's baseStatus is BASE_NOT_VALID. The
    // finger-up status does not decide this.
    pz_util_CompareBase_ByMeanConsistency();
}

// 1 keeps the current base and only records the choice. Any other value makes the backup current
// by loading it into the library and copying it over the current file and CSV.
int32_t chooseBaseByCondition(int32_t which) {
    const char* name = "chooseBaseByCondition";
    TA_INFO(name, "[%-20s]%s", name);
    pz_calibration_state& st = pz_calib;
    if (which == 1) {
        st.record.betterBase = "Current base is better";
        st.baseStatus = BASE_USE_CURRENT;
        return 0;
    }
    st.record.betterBase = "Backup base is better";
    st.baseStatus = BASE_USE_BACKUP;
    // The status is already BASE_USE_BACKUP when a read or write fails and -1 is returned.
    if (read_from_file(kBackupFile, g_file, static_cast<int32_t>(PZ_CALI_FILE_LEN)) != 0) return -1;
    preprocess_load_calidata(g_file, PZ_CALI_FILE_LEN);
    if (write_to_file(kCurrentFile, g_file, static_cast<int32_t>(PZ_CALI_FILE_LEN)) != 0) return -1;
    // The CSV copy is logged only when it succeeds.
    if (copy_file(kBackupCsv, kBaseCsv) == 0) TA_INFO(name, "[%-20s]Copy %s to  %s", kBackupCsv, kBaseCsv);
    return 0;
}

// The choice comes from ChooseValidBase's result in whichIsValid. SEL_RAWDATA (the new frame,
// saved as the backup) takes the backup, SEL_BASE keeps the current file, and any other value
// changes nothing.
void compareBaseMeanConsistency() {
    const char* name = "compareBaseMeanConsistency";
    pz_calibration_state& st = pz_calib;
    pz_base_update_record& r = st.record;
    TA_INFO(name, "[%-20s]Base is comparing, %s, %s", PZ_BUILD_TIME, PZ_BUILD_DATE);
    Trailer cur{}, bk{};
    // An unreadable file contributes zeros to the record and to the compare line.
    ReadTrailer(kCurrentFile, &cur);
    ReadTrailer(kBackupFile, &bk);
    r.currentFileMean = cur.mean;
    r.currentFileTemperature = cur.temperature;
    r.currentFileConsistency = cur.consistency;
    r.backupFileMean = bk.mean;
    r.backupFileTemperature = bk.temperature;
    r.backupFileConsistency = bk.consistency;
    if (st.whichIsValid == SEL_RAWDATA) {
        TA_INFO(name, "[%-20s]----- Backup Base is better ------");
        chooseBaseByCondition(0);
    } else if (st.whichIsValid == SEL_BASE) {
        TA_INFO(name, "[%-20s]----- Current Base is better ------");
        chooseBaseByCondition(1);
    }
    // The current file is read again because choosing the backup has just overwritten it.
    Trailer now{};
    ReadTrailer(kCurrentFile, &now);
    r.meanBaseUsing = now.mean;
    r.usingTemperature = now.temperature;
    r.usingConsistency = now.consistency;
    char text[PZ_INFO_LINE_BYTES];
    std::snprintf(text, sizeof text, "%d(%d,%d), %d(%d,%d), %d(%d,%d)", cur.mean, cur.temperature, cur.consistency,
                  bk.mean, bk.temperature, bk.consistency, now.mean, now.temperature, now.consistency);
    pz_calibration_info("compare", text);
    // After any comparison a finger-up update is scheduled. updateCalibrationBIfNeeded runs it
    // when no full update is pending.
    st.fingerUpUpdateNeeded = 1;
    TA_INFO(name, "[%-20s]>>>>>>>  Using base mean = %d", r.meanBaseUsing);
}

// The UID is always 16 bytes, logged in order.
void LogUid(const char* name, const uint8_t* u) {
    TA_INFO(name,
            "[%-20s]Uid = 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, "
            "0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x",
            u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
}

}  // namespace

extern "C" {

// All calibration state shared by these functions and by callers: flags that schedule updates,
// statuses, counters and the info lines.
pz_calibration_state pz_calib;

// Value-initialises every field, clearing statuses, flags, counters and info lines.
void pz_calibration_reset(void) { pz_calib = pz_calibration_state{}; }

// Lines are numbered by infoCount. Lines past PZ_INFO_LINES are not stored but still counted, and
// the count stops at INT32_MAX.
void pz_calibration_info(const char* tag, const char* text) {
    pz_calibration_state& st = pz_calib;
    const int32_t i = st.record.infoCount;
    if (i >= 0 && i < PZ_INFO_LINES) {
        // A line longer than its 128 bytes is cut there.
        const int n = std::snprintf(st.info[i], PZ_INFO_LINE_BYTES, "[%02d]:%s, %s", i, tag, text);
        // An encoding error leaves an empty line rather than stale text.
        if (n < 0) st.info[i][0] = '\0';
    }
    if (i < 0x7FFFFFFF) st.record.infoCount = i + 1;
}

// The names are indexed by status value 0 to 9, in this order. Any other value gets the fixed
// unknown text.
const char* pz_base_status_name(int32_t status) {
    static const char* const kNames[] = {"BASE_IS_VALID",    "BASE_READ_ERROR",  "BASE_NOT_VALID", "BASE_INIT",
                                         "BASE_COMPARED",    "BASE_FINGER_DOWN", "BASE_USE_CURRENT",
                                         "BASE_USE_BACKUP",  "BASE_EXCEPTION",   "BASE_AlGO_ERROR"};
    return status >= 0 && status <= 9 ? kNames[status] : "UNKOWN";
}

// Reason values 0 to 3 in this order; any other value gets the fixed unknown text.
const char* pz_base_reason_name(int32_t reason) {
    static const char* const kNames[] = {"BOOTING", "FINGERUP", "TEMPERATURE", "SYSCALL"};
    return reason >= 0 && reason <= 3 ? kNames[reason] : "UNKOWN";
}

void printEveryInfo(void) {
    // Only stored lines are printed, even when more were counted.
    const int32_t n = pz_calib.record.infoCount < PZ_INFO_LINES ? pz_calib.record.infoCount : PZ_INFO_LINES;
    for (int32_t i = 0; i < n; ++i) TA_INFO("printEveryInfo", "[%-20s]%s", pz_calib.info[i]);
}

// Prints the full update record, then every stored info line, between two rule lines.
void printBaseUpdateLog(void) {
    const char* name = "printBaseUpdateLog";
    const pz_calibration_state& st = pz_calib;
    const pz_base_update_record& r = st.record;
    TA_INFO(name, "[%-20s]***********************************************");
    TA_INFO(name, "[%-20s]meanBaseUsing = %d , %s = %s", r.meanBaseUsing, "baseStatus",
            pz_base_status_name(st.baseStatus));
    TA_INFO(name, "[%-20s]chipID = 0x%0x, flagModuleChange = %d, gbMicroAdjustDac = %d", r.chipID, r.flagModuleChange,
            st.gbMicroAdjustDac);
    LogUid(name, r.Uid);
    TA_INFO(name, "[%-20s]baseUpdateCount = %d,baseUpdateCountFingerUp = %d", r.baseUpdateCount,
            r.baseUpdateCountFingerUp);
    TA_INFO(name, "[%-20s]isPassBaseValidUsing = %d", r.isPassBaseValidUsing);
    printEveryInfo();
    TA_INFO(name, "[%-20s]***********************************************");
}

// Returns -1 for a missing record or buffer, kNoFinger for a touch, otherwise the frame read's
// result. A touch seen after a good read still returns kNoFinger, although the frame has been
// decoded.
int32_t read_base(BaseFrameRecord* newBase) {
    const char* name = "read_base";
    if (newBase == nullptr || newBase->puwData == nullptr) {
        TA_INFO(name, "[%-20s]newBase->puwData == NULL");
        return -1;
    }
    uint8_t status[10] = {0};
    pq_get_status(status);
    // Bit 0 of status byte 5 marks a touch. It is checked before the read and again after it.
    if ((status[5] & 1u) != 0) {
        TA_INFO(name, "[%-20s]1. Sensor is touched, return");
        return kNoFinger;
    }
    SensorImage image{};
    // The sensor writes raw bytes into the record's own pixel buffer. The later in-place decoding
    // is sound because element i occupies exactly bytes 2i and 2i+1, which are read before it is
    // written.
    image.buffer = reinterpret_cast<uint8_t*>(newBase->puwData);
    image.width = PZ_BASE_COLS;
    image.height = PZ_BASE_ROWS;
    image.bits_per_pixels = 16;
    image.channels = 1;
    // Capacity is in bytes: two per 16-bit pixel.
    image.capacity = PZ_BASE_PIXELS * 2u;
    image.frame_count = 1;
    // The debug mode is held only for the frame read. The earlier mode, the delay and restarted
    // sampling follow whatever the read returned.
    pq_set_mode(kModeDebug);
    const int32_t rc = pq_read_imageofBase(&image);
    pq_set_mode(pz_state.current_mode);
    ta_delay(5);
    pq_start_sampling();
    if (rc == 0) {
        // The frame's bytes are little-endian pixels; the record's view is of 16-bit values.
        for (int32_t i = 0; i < PZ_BASE_PIXELS; ++i) newBase->puwData[i] = le::Get16(image.buffer + 2 * i);
        newBase->height = PZ_BASE_ROWS;
        newBase->width = PZ_BASE_COLS;
        // Temperature is status byte 6 from the first status read, taken before the frame.
        newBase->uwTemperature = status[6];
        TA_INFO(name, "[%-20s]CHECK : newBase->uwTemperature = %d", newBase->uwTemperature);
    }
    pq_get_status(status);
    if ((status[5] & 1u) != 0) {
        TA_INFO(name, "[%-20s]2. Sensor is touched, return");
        return kNoFinger;
    }
    return rc;
}

// Returns -1 only for null arguments, otherwise 0; the verdict goes to *status. The new record
// always ends up pointing at the zeroed static frame.
int32_t verifyBaseValidity(BaseFrameRecord* oldBase, BaseFrameRecord* newBase, int32_t* status) {
    const char* name = "verifyBaseValidity";
    TA_INFO(name, "[%-20s]%s , Entry", name);
    if (oldBase == nullptr || newBase == nullptr || status == nullptr) {
        TA_INFO(name, "[%-20s]verifyBaseValidity input error");
        return -1;
    }
    pz_calibration_state& st = pz_calib;
    ta_memset(g_new_frame, 0, static_cast<int32_t>(sizeof g_new_frame));
    newBase->puwData = g_new_frame;
    const int64_t start = ta_get_uptime();
    const int32_t rc = read_base(newBase);
    TA_INFO(name, "[%-20s]read_base time = %d ms", static_cast<int32_t>(ta_get_uptime() - start));
    // A null old frame means no stored base. The new frame is then taken as valid without
    // comparison, but marked newValid 0.
    if (oldBase->puwData == nullptr) {
        if (rc == kNoFinger) {
            TA_INFO(name, "[%-20s]FIRST : Check fingerdown ,retry = %d", 1);
            *status = BASE_FINGER_DOWN;
        } else if (rc == 0) {
            TA_INFO(name, "[%-20s]FIRST : get the first base success, return BASE_IS_VALID");
            *status = BASE_IS_VALID;
            st.record.newValid = 0;
        } else {
            TA_INFO(name, "[%-20s]FIRST : get the first base failure, retry = %d", 1);
            *status = BASE_READ_ERROR;
        }
    } else if (rc == 0) {
        TA_INFO(name, "[%-20s]base_old->uwIsPassBaseValid = %d", oldBase->uwIsPassBaseValid);
        // IsBaseValid 1 means valid (newValid 1). 0 means not valid, with ChooseValidBase's pick
        // kept for compareBaseMeanConsistency. Any other result leaves *status as the caller held
        // it.
        const int32_t valid = IsBaseValid(oldBase, newBase);
        if (valid == 1) {
            TA_INFO(name, "[%-20s]BASE_IS_VALID,retry = %d", 0);
            *status = BASE_IS_VALID;
            st.record.newValid = 1;
        } else if (valid == 0) {
            st.whichIsValid = ChooseValidBase(oldBase, newBase);
            TA_INFO(name, "[%-20s]==== whichIsValid = %d,SEL_BASE(1),SEL_RAWDATA(2),BASE_ERR(0)", st.whichIsValid);
            TA_INFO(name, "[%-20s]BASE_NOT_VALID, retry=%d", 0);
            *status = BASE_NOT_VALID;
            st.record.newValid = 0;
        }
    } else if (rc == kNoFinger) {
        TA_INFO(name, "[%-20s]Check fingerdown ,retry = %d", 0);
        *status = BASE_FINGER_DOWN;
    } else {
        TA_INFO(name, "[%-20s]Read new base failure,retry = %d", 0);
        *status = BASE_READ_ERROR;
    }
    TA_INFO(name, "[%-20s]%s , Exit", name);
    return 0;
}

// Returns -1 when the file or the UID cannot be read (files kept), 0 when the stored UID matches,
// and 1 after trying to remove the current and backup files.
int32_t isModuleChanged(const char* name_of_file) {
    const char* name = "isModuleChanged";
    pz_calibration_state& st = pz_calib;
    // The UID comes from a fresh OTP read: without one that passed its CRC the
    // module cannot be told apart, and the calibration must not be wiped.
    const bool uid_known = ReadIdentity();
    const uint16_t chip = st.record.chipID;
    TA_INFO(name, "[%-20s]chipId = 0x%0x", chip);
    LogUid(name, st.record.Uid);
    if (read_from_file(name_of_file, g_file, static_cast<int32_t>(PZ_CALI_FILE_LEN)) != 0) {
        TA_INFO(name, "[%-20s]can't read file: %s", name_of_file);
        return -1;
    }
    // The slow-adjust flag is taken from the file before the UID check, so it is loaded even when
    // -1 follows.
    st.gbMicroAdjustDac = g_file[PZ_CALI_ADJUSTED_SLOWLY];
    TA_INFO(name, "[%-20s]===> gbMicroAdjustDac = %d", st.gbMicroAdjustDac);
    TA_INFO(name, "[%-20s]current chipId = 0x%0x ,caliData.chipId = 0x%0x", chip,
            le::Get16(g_file + PZ_CALI_CHIP_ID));
    if (!uid_known) {
        TA_ERROR(name, "[%-20s]sensor UID unreadable, calibration kept");
        return -1;
    }
    // Byte-for-byte match of the 16 stored UID bytes with the fresh read.
    if (ta_memcmp(g_file + PZ_CALI_UID, st.record.Uid, 16) == 0) return 0;
    char path[PZ_PATH_MAX];
    for (const char* file : {kCurrentFile, kBackupFile}) {
        // A removal is logged only when it succeeds and the root path can be built; 1 is returned
        // either way.
        if (remove_file(file) == 0 && pz_root_path(path, file) == 0) {
            TA_INFO(name, "[%-20s]remove %s successfully!!", path);
        }
    }
    return 1;
}

// Normal range for a new base mean: 2000 to 2900 inclusive. The first argument is not used.
int32_t isBaseInRangeOfDac(void*, int32_t mean) {
    return DacRange(mean, 2000, 2900, "[%-20s]=====  DAC Adjust , mean is in Range, mean = %d",
                    "[%-20s]=====  DAC Adjust , mean is out of Range, mean = %d");
}

// The wider range, 1000 to 3300, used after preprocessor_init fails.
int32_t isBaseInRangeOfDac_When_ProcessInitFailed(void*, int32_t mean) {
    return DacRange(mean, 1000, 3300, "[%-20s]=====  DAC Adjust PreProcess_Init Failed , mean is in Range, mean = %d",
                    "[%-20s]=====  DAC Adjust PreProcess_Init Failed, mean is out of Range, mean = %d");
}

// The file's body is the library's serialised calibration (after preprocessor_init took the new
// base), not the record's pixels; `base` is only checked for null. Trailer fields come from the
// update record. Returns 0x80 for bad arguments and -1 for a failed serialise or write.
int32_t saveBaseToFile(const BaseFrameRecord* base, const char* file) {
    const char* name = "saveBaseToFile";
    if (base == nullptr || base->puwData == nullptr || file == nullptr) {
        TA_INFO(name, "[%-20s]base->puwData = %p, %s", base != nullptr ? static_cast<const void*>(base->puwData) : nullptr,
                file != nullptr ? file : "(null)");
        return 0x80;
    }
    // Bytes the library does not fill are written as zeros.
    ta_memset(g_file, 0, static_cast<int32_t>(PZ_CALI_FILE_LEN));
    uint32_t length = PZ_CALI_FILE_LEN;
    const int32_t rc = preprocess_save_calidata(g_file, &length);
    if (rc != 0) {
        TA_INFO(name, "[%-20s]PZ_TA: save calidata to buffer failed, ret_cali = 0x%x", rc);
        return -1;
    }
    // A file without this sensor's UID would be taken for another module's at
    // the next boot and removed: the identity is read if no boot update did.
    if (pz_calib.identityRead == 0) ReadIdentity();
    const pz_base_update_record& r = pz_calib.record;
    le::Put32(g_file + PZ_CALI_MEAN, static_cast<uint32_t>(r.newMean));
    Put16(g_file + PZ_CALI_TEMPERATURE, r.newTemperature);
    Put16(g_file + PZ_CALI_CHIP_ID, r.chipID);
    ta_memcpy(g_file + PZ_CALI_UID, r.Uid, 16);
    // Normalised to 0 or 1, with the following byte zeroed; ReadTrailer reads only the first.
    g_file[PZ_CALI_ADJUSTED_SLOWLY] = r.newAdjustedSlowly != 0 ? 1 : 0;
    g_file[PZ_CALI_ADJUSTED_SLOWLY + 1] = 0;
    Put16(g_file + PZ_CALI_CONSISTENCY, r.newConsistency);
    Put16(g_file + PZ_CALI_VALID, r.newValid);
    if (write_to_file(file, g_file, static_cast<int32_t>(PZ_CALI_FILE_LEN)) != 0) {
        TA_INFO(name, "[%-20s]PZ_TA:write calidata to file failed");
        return -1;
    }
    return 0;
}

// Returns -1 when unreadable, kLoadRefused when the library refuses the contents, and 0 when the
// library now holds this file's calibration.
int32_t loadBaseFromFile(const char* file) {
    if (read_from_file(file, g_file, static_cast<int32_t>(PZ_CALI_FILE_LEN)) != 0) {
        TA_INFO("loadBaseFromFile", "[%-20s]can't read file: %s", file);
        return -1;
    }
    if (preprocess_load_calidata(g_file, PZ_CALI_FILE_LEN) != 0) {
        TA_INFO("loadBaseFromFile", "[%-20s]>>>>>>>  preprocess_load_calidata , error");
        return kLoadRefused;
    }
    return 0;
}

// Both load failures become -1.
int32_t calidataTocalibParam(const char* file) {
    TA_INFO("calidataTocalibParam", "[%-20s]%s", file != nullptr ? file : "(null)");
    return loadBaseFromFile(file) == 0 ? 0 : -1;
}

int32_t getCurrentCalibdata(uint8_t* buffer, uint32_t* length) {
    const char* name = "getCurrentCalibdata";
    // Null arguments take the error path with code 129 and return -1, like a failed serialise.
    const int32_t rc = buffer != nullptr && length != nullptr ? preprocess_save_calidata(buffer, length) : 129;
    if (rc != 0) {
        TA_INFO(name, "[%-20s]>>>>>>>  preprocess_save_calidata , Error");
        TA_INFO(name,
                "[%-20s]ret_cali = 0x%x, sizeof(long) = %d,sizeof(short)= %d, preprocess_get_calidata_len = %d, "
                "CaliDataKB = %d",
                rc, 4, 2, static_cast<int32_t>(preprocess_get_calidata_len()), static_cast<int32_t>(PZ_CALI_FILE_LEN));
        return -1;
    }
    return 0;
}

void getBaseMultiFromFile(const char* file, int32_t* mean, uint16_t* temperature, uint16_t* consistency) {
    getBaseMultiFromFile2(file, mean, temperature, consistency, nullptr, nullptr);
}

// Each output may be null. An unreadable file yields zeros.
void getBaseMultiFromFile2(const char* file, int32_t* mean, uint16_t* temperature, uint16_t* consistency,
                           uint16_t* valid, uint16_t* adjustedSlowly) {
    Trailer t{};
    ReadTrailer(file, &t);
    if (mean != nullptr) *mean = t.mean;
    if (temperature != nullptr) *temperature = t.temperature;
    if (consistency != nullptr) *consistency = t.consistency;
    if (valid != nullptr) *valid = t.valid;
    if (adjustedSlowly != nullptr) *adjustedSlowly = t.adjusted_slowly;
}

// 0 when the file cannot be read.
uint16_t getBaseValidFlagFromFile(const char* file) {
    Trailer t{};
    ReadTrailer(file, &t);
    return t.valid;
}

// compared and compareCount let the finger-up update restart the cycle after a comparison, up to
// 100 comparisons.
int32_t pz_util_CompareBase_ByMeanConsistency(void) {
    pz_calibration_state& st = pz_calib;
    if (st.baseStatus == BASE_NOT_VALID) {
        compareBaseMeanConsistency();
        st.compared = 1;
        ++st.record.compareCount;
    }
    TA_INFO("pz_util_CompareBase_ByMeanConsistency", "[%-20s] Result: %s = %s", "baseStatus",
            pz_base_status_name(st.baseStatus));
    // The valid flag of whichever base is current after the possible comparison.
    st.record.isPassBaseValidUsing = getBaseValidFlagFromFile(kCurrentFile);
    printBaseUpdateLog();
    return 0;
}

// Returns 0 only when a valid new base was saved as current. It returns kBootRetry for a failed
// first boot, and -1 otherwise; a not-valid base saved as the backup also returns -1.
int32_t updateCalibrationB(int32_t reason) {
    const char* name = "updateCalibrationB";
    pz_calibration_state& st = pz_calib;
    pz_base_update_record& r = st.record;
    // At boot a changed module removes both files, so the load below fails and a first base is
    // created.
    if (reason == BASE_REASON_BOOTING) {
        if (isModuleChanged(kCurrentFile) >= 1) {
            TA_INFO(name, "[%-20s]change new Corvel module, chipId = 0x%0x", r.chipID);
            r.flagModuleChange = 1;
        } else {
            r.flagModuleChange = 0;
        }
    }
    Enter(name, &r.baseUpdateCount, "[%-20s]===  %s , Entry, baseUpdateCount = %d ===",
          "[%-20s]Base is updating, %s, %s", reason);
    if (reason == BASE_REASON_FINGERUP) {
        // The second update, if driven by finger-up and the first such, arms the DAC check once
        // per state lifetime.
        if (r.baseUpdateCount == 2 && st.fingerUpCheckedOnce == 0) {
            st.fingerUpCheckedOnce = 1;
            st.dacCheckPending = 1;
        }
    } else if (reason == BASE_REASON_TEMPERATURE) {
        TA_INFO(name, "[%-20s]=====  DAC Adjust, Start, BASE_REASON_TEMPERATURE");
        auto_dac_ajust(pq_secdev);
        st.dacCheckPending = 1;
        r.compareCount = 0;
        // A temperature update on the second count drops back to 1, so another full update is
        // scheduled below as for a first one.
        if (r.baseUpdateCount == 2) {
            r.baseUpdateCount = 1;
            TA_INFO(name, "[%-20s]you haven't touched fingerprint Module, so reset baseUpdateCount to 1");
        }
    }
    BaseFrameRecord old{};
    const int32_t loaded = loadBaseFromFile(kCurrentFile);
    // With no usable base the old record stays empty (null frame), verifyBaseValidity takes the
    // first-base path, and another full update is scheduled.
    if (loaded == -1) {
        st.baseLoaded = 0;
        st.updateBNeeded = 1;
        TA_INFO(name, "[%-20s]base doesn't exist, %s will be created ", kCurrentFile);
    } else if (loaded == kLoadRefused) {
        // A stored base whose checksums fail (a write torn by a power cut
        // leaves new bytes before old ones) would refuse every later boot:
        // a new base replaces it, as when none exists.
        TA_INFO(name, "[%-20s]can't load base,maybe algorithm error, pls check");
        st.baseLoaded = 0;
        st.updateBNeeded = 1;
        TA_INFO(name, "[%-20s]base doesn't exist, %s will be created ", kCurrentFile);
    } else {
        if (TakeStoredFrame(&old) != 0) {
            TA_INFO(name, "[%-20s]can't load base from %s, pls check", kCurrentFile);
            return -1;
        }
        st.baseLoaded = 1;
        // The first update of a cycle always schedules a second, e.g. the count going 0 to 1 at
        // boot.
        if (r.baseUpdateCount == 1) st.updateBNeeded = 1;
        // Boot and temperature updates copy the current file to the booting file, which the
        // finger-up update loads.
        if ((reason == BASE_REASON_BOOTING || reason == BASE_REASON_TEMPERATURE) &&
            copy_file(kCurrentFile, kBootingFile) == 0) {
            TA_INFO(name, "[%-20s]Copy %s   to  %s", kCurrentFile, kBootingFile);
        }
    }
    ReadOld(&old);
    BaseFrameRecord nb{};
    verifyBaseValidity(&old, &nb, &st.baseStatus);
    // Clears the flag isModuleChanged loaded from the file, before the DAC check can set it again.
    if (reason == BASE_REASON_BOOTING) st.gbMicroAdjustDac = 0;
    TA_INFO(name, "[%-20s]%s = %s", "baseStatus", pz_base_status_name(st.baseStatus));
    // No base is saved and Close is skipped. A loaded first update restores the library from the
    // current file; otherwise another full update is scheduled.
    if (st.baseStatus == BASE_FINGER_DOWN || st.baseStatus == BASE_READ_ERROR) {
        pz_calibration_info("UpdateB", pz_base_status_name(st.baseStatus));
        if (st.baseLoaded != 0 && r.baseUpdateCount == 1) {
            calidataTocalibParam(kCurrentFile);
        } else {
            st.updateBNeeded = 1;
        }
        return -1;
    }
    // Any other status skips the statistics, so the new* values stay from earlier.
    if (st.baseStatus == BASE_IS_VALID || st.baseStatus == BASE_NOT_VALID) {
        TakeNewStatistics(&nb, &st.baseStatus, false);
    }
    int32_t result = -1;
    nb.height = PZ_BASE_ROWS;
    nb.width = PZ_BASE_COLS;
    // preprocessor_init loads the new frame into the library. A not-valid base goes to the backup
    // and the library returns to the current file, with a finger-up update scheduled.
    if (preprocessor_init(&nb) == 0) {
        if (st.baseStatus == BASE_NOT_VALID) {
            st.fingerUpUpdateNeeded = 1;
            saveBaseToFile(&nb, kBackupFile);
            ReloadCurrent();
            TA_INFO(name, "[%-20s]>>>>>> NEW BASE IS NOT VALID, BACK it UP <<<<<< ");
        } else if (st.baseStatus == BASE_IS_VALID) {
            st.fingerUpUpdateNeeded = 0;
            if (saveBaseToFile(&nb, kCurrentFile) == 0) result = 0;
            TA_INFO(name, "[%-20s]>>>>>> NEW BASE IS VALID <<<<<< ");
        }
    } else {
        TA_INFO(name, "[%-20s]PZ_TA:preprocessor_init failed");
        ReloadCurrent();
        if (isBaseInRangeOfDac_When_ProcessInitFailed(pq_secdev, r.newMean) == 0) {
            st.gbMicroAdjustDac = 1;
            pz_calibration_info("-- DAC Adjust Slowly --", "-- preprocessor_init failed  --");
        }
        st.baseStatus = BASE_AlGO_ERROR;
        st.updateBNeeded = 1;
        // A failed boot with no stored base resets the count so the retry is again a first update.
        if (reason == BASE_REASON_BOOTING && st.baseLoaded == 0) {
            r.baseUpdateCount = 0;
            result = kBootRetry;
        }
    }
    Close("UpdateB", pz_base_status_name(st.baseStatus), pz_base_reason_name(reason), "[%-20s]===  %s , Exit === ",
          name);
    return result;
}

// Counts separately from full updates. It returns 0 when a base was saved as current, and also
// when preprocessor_init took a not-valid base (even if the backup save fails). Otherwise it
// returns -1.
int32_t updateCalibrationBFingerUP(int32_t reason) {
    const char* name = "updateCalibrationBFingerUP";
    pz_calibration_state& st = pz_calib;
    pz_base_update_record& r = st.record;
    Enter(name, &r.baseUpdateCountFingerUp, "[%-20s]=== %s , Entry, baseUpdateCountFingerUp = %d ===",
          "[%-20s]Base is updating when finger up, %s, %s", reason);
    BaseFrameRecord old{};
    const int32_t loaded = loadBaseFromFile(kCurrentFile);
    // Unlike the full update, a refused stored base ends the finger-up update. An unreadable file
    // continues with an empty old record.
    if (loaded == kLoadRefused) {
        TA_INFO(name, "[%-20s]can't load base,maybe algorithm error, pls check");
        return -1;
    }
    if (loaded == 0 && TakeStoredFrame(&old) != 0) {
        TA_INFO(name, "[%-20s]can't load base from %s, pls check", kCurrentFile);
        return -1;
    }
    ReadOld(&old);
    BaseFrameRecord nb{};
    verifyBaseValidity(&old, &nb, &st.baseStatusFingerUp);
    TA_INFO(name, "[%-20s]%s = %s", "baseStatusFingerUp", pz_base_status_name(st.baseStatusFingerUp));
    int32_t& status = st.baseStatusFingerUp;
    if (status == BASE_IS_VALID || status == BASE_NOT_VALID) TakeNewStatistics(&nb, &status, true);
    nb.height = PZ_BASE_ROWS;
    nb.width = PZ_BASE_COLS;
    int32_t result = -1;
    switch (status) {
        case BASE_IS_VALID:
            TA_INFO(name, "[%-20s]>>>>>>> NEW BASE IS VALID (Finger Up) <<<<<<<<");
            // The library starts from the booting copy before preprocessor_init takes the new
            // frame; a failed load is only logged.
            if (loadBaseFromFile(kBootingFile) == 0) {
                TA_INFO(name, "[%-20s]---- loadBaseFromFile success! ----");
            } else {
                TA_INFO(name, "[%-20s]---- pls check loadBaseFromFile! ----");
            }
            if (preprocessor_init(&nb) == 0) {
                if (saveBaseToFile(&nb, kCurrentFile) == 0) result = 0;
                // A successful preprocessor_init after a comparison clears the comparison mark and
                // the slow-adjust flag, even when the save fails.
                if (st.compared != 0) {
                    st.compared = 0;
                    st.gbMicroAdjustDac = 0;
                }
            } else {
                status = BASE_AlGO_ERROR;
            }
            break;
        case BASE_READ_ERROR:
        case BASE_FINGER_DOWN:
            TA_INFO(name, status == BASE_READ_ERROR ? "[%-20s]>>>>>>> Read new base Failed (Finger Up) <<<<<<<<"
                                                    : "[%-20s]>>>>>>> Sensor Is Touched (Finger Up) <<<<<<<<");
            // Retried by the next updateCalibrationBIfNeeded; Close is skipped.
            st.fingerUpUpdateNeeded = 1;
            pz_calibration_info("FingerUP", pz_base_status_name(status));
            return -1;
        case BASE_NOT_VALID:
            TA_INFO(name, "[%-20s]>>>>>>> NEW BASE IS NOT VALID (Finger Up) <<<<<<<<");
            if (preprocessor_init(&nb) == 0) {
                saveBaseToFile(&nb, kBackupFile);
                ReloadCurrent();
                result = 0;
            } else {
                status = BASE_AlGO_ERROR;
            }
            break;
        // Covers a status outside these cases, such as one left unchanged by verifyBaseValidity.
        // The result stays -1.
        default:
            TA_INFO(name, "[%-20s]Ignore base status");
            break;
    }
    // After a comparison, while at most 100 comparisons have been made, the cycle restarts:
    // baseUpdateCount 0 makes the next full update count as a first one. At compareCount 101
    // restarts stop until a temperature update resets the count.
    if (st.compared != 0 && r.compareCount <= 100 && (status == BASE_IS_VALID || status == BASE_NOT_VALID ||
                                                       status == BASE_AlGO_ERROR)) {
        st.compared = 0;
        ++r.restartCount;
        TA_INFO(name, "[%-20s]************************************");
        TA_INFO(name, "[%-20s]A new cycle restarts, retry = %d ", r.restartCount);
        TA_INFO(name, "[%-20s]************************************");
        pz_calibration_info("-- restart --", "-- flow --");
        r.baseUpdateCount = 0;
        st.updateBNeeded = 1;
    }
    // Covers an algorithm error set here or left in the status. The library returns to the current
    // file, the wider DAC range is checked and the finger-up update is scheduled again.
    if (status == BASE_AlGO_ERROR) {
        ReloadCurrent();
        if (isBaseInRangeOfDac_When_ProcessInitFailed(pq_secdev, r.newMean) == 0) {
            st.gbMicroAdjustDac = 1;
            pz_calibration_info("-- DAC Adjust Slowly --", "-- preprocessor_init failed(Finger Up)  --");
        }
        st.fingerUpUpdateNeeded = 1;
    }
    Close("FingerUP", pz_base_status_name(status), nullptr, "[%-20s]=== %s , Exit ===", name);
    return result;
}

// A full update takes priority; a finger-up update runs only when none is pending. Each flag is
// cleared before its call so the update can set it again. Returns 0 when nothing is pending.
int32_t updateCalibrationBIfNeeded(int32_t reason) {
    pz_calibration_state& st = pz_calib;
    if (st.updateBNeeded != 0) {
        st.updateBNeeded = 0;
        return updateCalibrationB(reason);
    }
    if (st.fingerUpUpdateNeeded != 0) {
        st.fingerUpUpdateNeeded = 0;
        return updateCalibrationBFingerUP(reason);
    }
    return 0;
}

// 1 when either update is scheduled.
int32_t isCalibrationBUpdateNeeded(void) {
    return pz_calib.updateBNeeded != 0 || pz_calib.fingerUpUpdateNeeded != 0 ? 1 : 0;
}

}  // extern "C"

// The base frame record on the 32-bit target.
static_assert(sizeof(void*) != 4 || sizeof(BaseFrameRecord) == 16, "BaseFrameRecord is 16 bytes");
