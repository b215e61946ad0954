// The log printers through the Android log capture, and the property readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "android_test.h"
#include "zt_log.h"
#include "zt_prop.h"

namespace {

// Pairs a property key with the exported print pointer that the key controls.
struct Category {
    const char* key;
    ZtLogPrintFunc* pointer;
};

// Printing() reports the keys in this order, so the expected vectors follow it.
const Category kCategories[] = {
    {"camera.zt.log.call", &ais_log_call_print}, {"camera.zt.log.awb", &ais_log_awb_print},
    {"camera.zt.log.ais", &ais_log_ais_print},   {"camera.zt.log.ae", &ais_log_ae_print},
    {"camera.zt.log.led", &ais_log_led_print},   {"camera.zt.log.algo", &ztawb_alog_log_print},
};

class ZtLog : public testing::Test {
protected:
    void SetUp() override {
        AndroidClearProperties();
        AndroidLogClear();
    }
    void TearDown() override {
        // With properties cleared the master switch is unset, and the preparation that follows
        // sets every pointer to the printer that prints nothing.
        AndroidClearProperties();
        ztLogPreparePrinter(0);  // every pointer back to the printer that prints nothing
        AndroidLogClear();
    }

    // One line through each category's pointer; the keys of those that printed.
    static std::vector<std::string> Printing() {
        AndroidLogClear();
        // Each pointer prints its own key as text, so the captured texts show which pointers are
        // live.
        for (const Category& c : kCategories) ZtLogPrinter(c.pointer)(3, "t", "%s", c.key);
        std::vector<std::string> printed;
        for (const AndroidLogLine& line : AndroidLogLines()) printed.push_back(line.text);
        AndroidLogClear();
        return printed;
    }
};

// Before any preparation each pointer is non-null and equals ztLogNoPrint.
TEST_F(ZtLog, PrintPointersStartAtThePrinterThatPrintsNothing) {
    for (const Category& c : kCategories) {
        ASSERT_NE(ZtLogPrinter(c.pointer), nullptr);
        EXPECT_EQ(ZtLogPrinter(c.pointer), ztLogNoPrint) << c.key;
    }
    EXPECT_TRUE(Printing().empty());
}

// The master key camera.zt.log.en and each category key turn on only when they read as the byte 1:
// "2" and "3" stay off, while "257" reads as 257 mod 256 = 1.
TEST_F(ZtLog, PropertiesChooseThePrinters) {
    // Master switch unset: nothing prints whatever the categories say.
    for (const Category& c : kCategories) AndroidSetProperty(c.key, "1");
    ztLogPreparePrinter(0);
    EXPECT_TRUE(Printing().empty());
    AndroidSetProperty("camera.zt.log.en", "2");
    ztLogPreparePrinter(0);
    EXPECT_TRUE(Printing().empty());

    // Master on: "call", "awb" and "algo" print by default, the others not.
    AndroidClearProperties();
    AndroidSetProperty("camera.zt.log.en", "1");
    ztLogPreparePrinter(0);
    // With the master switch on and no category set, only call, awb and algo print.
    EXPECT_EQ(Printing(), (std::vector<std::string>{"camera.zt.log.call", "camera.zt.log.awb", "camera.zt.log.algo"}));

    // "ae" on and "ais" off; "257" reads as 1, an empty value as the default.
    AndroidSetProperty("camera.zt.log.en", "257");
    AndroidSetProperty("camera.zt.log.ae", "1");
    AndroidSetProperty("camera.zt.log.ais", "0");
    AndroidSetProperty("camera.zt.log.call", "0");
    // An empty value falls back to the default, so awb still prints; algo's "3" is not 1, so algo
    // stops.
    AndroidSetProperty("camera.zt.log.awb", "");
    AndroidSetProperty("camera.zt.log.algo", "3");
    ztLogPreparePrinter(0);
    EXPECT_EQ(Printing(), (std::vector<std::string>{"camera.zt.log.awb", "camera.zt.log.ae"}));
}

TEST_F(ZtLog, TagCarriesThePrinterIdAndTextsAreCut) {
    AndroidSetProperty("camera.zt.log.en", "1");
    const std::string long_text(600, 'x');
    const std::string long_tag(80, 't');
    // The tag gets the printer id appended: "0" for id 0 and "1" for any other id tried here (3
    // and -1).
    for (const int32_t id : {3, 0, -1}) {
        ztLogPreparePrinter(id);
        ZtLogPrinter(&ztawb_alog_log_print)(6, "ztawb_algo", "[%s] Enter %d", "ztawb_algo_init_rear", id);
        ZtLogPrinter(&ztawb_alog_log_print)(3, long_tag.c_str(), "%s", long_text.c_str());
        const std::vector<AndroidLogLine> lines = AndroidLogLines();
        AndroidLogClear();
        ASSERT_EQ(lines.size(), 2u);
        const std::string printer_id = id == 0 ? "0" : "1";
        EXPECT_EQ(lines[0].priority, 6);
        EXPECT_EQ(lines[0].tag, "ztawb_algo" + printer_id);
        EXPECT_EQ(lines[0].text, "[ztawb_algo_init_rear] Enter " + std::to_string(id));
        // 500- and 52-byte buffers: the text keeps 499 characters, the tag 51.
        EXPECT_EQ(lines[1].text, long_text.substr(0, 499));
        // The 51 kept bytes all come from the tag, so the appended id is cut off along with the
        // rest.
        EXPECT_EQ(lines[1].tag, long_tag.substr(0, 51));
    }
    // The printer id also stands alone.
    set_Printer_id(7);
    zt_android_log_print(3, "awb_zt_cmd", "x");
    set_Printer_id(0);
    zt_android_log_print(3, "awb_zt_cmd", "y");
    const std::vector<AndroidLogLine> lines = AndroidLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].tag, "awb_zt_cmd1");
    EXPECT_EQ(lines[1].tag, "awb_zt_cmd0");
}

TEST_F(ZtLog, PrintersAndDumpsOfTheAwbCategory) {
    AndroidSetProperty("camera.zt.log.en", "1");
    // Id 1 gives every line below the tag ztPrinter1; all of them come out at priority 3.
    ztLogPreparePrinter(1);
    _ZtPrinter("[LineAdj]%d,%d,%d", 1, -2, 3);
    _ZtPrinter4("[LED]%08x %d %d %d", 0x1234, 5, 6, 7);
    const uint16_t v16[17] = {0, 1, 2, 3, 4, 5, 6, 0xABCD, 8, 9, 10, 11, 12, 13, 14, 0xFFFF, 16};
    const uint32_t v32[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0xDEADBEEF, 9, 10, 11, 12, 13, 14, 0x80000000};
    // Dump16 prints eight values per line in hex without padding, and Dump32 pads each value to
    // eight digits; a negative count or a null pointer prints nothing.
    ztAwbIf_Dump16(v16, 7);   // fewer than 8: nothing
    ztAwbIf_Dump16(v16, 17);  // two lines; the 17th value is not printed
    ztAwbIf_Dump32(v32, 16);
    ztAwbIf_Dump32(v32, -8);
    ztAwbIf_Dump16(nullptr, 16);
    const std::vector<AndroidLogLine> lines = AndroidLogLines();
    const std::vector<std::string> expected = {
        "[LineAdj]1,-2,3",
        "[LED]00001234 5 6 7",
        "LED_DBGx:0 1 2 3 4 5 6 abcd",
        "LED_DBGx:8 9 a b c d e ffff",
        "LED_DBGx:00000000 00000001 00000002 00000003 00000004 00000005 00000006 00000007",
        "LED_DBGx:deadbeef 00000009 0000000a 0000000b 0000000c 0000000d 0000000e 80000000",
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i]);
        EXPECT_EQ(lines[i].tag, "ztPrinter1");
        EXPECT_EQ(lines[i].priority, 3);
    }

    // The "awb" category off: the same calls print nothing.
    AndroidSetProperty("camera.zt.log.awb", "0");
    ztLogPreparePrinter(1);
    AndroidLogClear();
    _ZtPrinter("%d%d%d", 1, 2, 3);
    ztAwbIf_Dump32(v32, 16);
    EXPECT_TRUE(AndroidLogLines().empty());
}

// Byte reads parse like atoi and keep the low byte: "-1" gives 255, "257" gives 1, " 12x" gives 12
// and "abc" gives 0. An unset or empty value takes the default, and with no default the result is
// 0.
TEST_F(ZtLog, PropertyReaders) {
    const struct {
        const char* value;  // null: not set
        const char* default_value;
        uint8_t expected;
    } bytes[] = {
        {nullptr, "1", 1}, {"", "7", 7}, {"257", "0", 1}, {"-1", "0", 255}, {"abc", "1", 0},
        {" 12x", "0", 12}, {"99999999999", "0", 255},  // beyond 32 bits saturates, as the target's atoi does
        {nullptr, nullptr, 0},
    };
    for (const auto& c : bytes) {
        AndroidSetProperty("persist.camera.zt.file.xy", c.value);
        EXPECT_EQ(ZtPropGetUI08("persist.camera.zt.file.xy", c.default_value), c.expected)
            << (c.value != nullptr ? c.value : "(unset)");
    }
    // Float reads return 16.16 truncated toward zero: "1.5" gives 0x18000, out-of-range values
    // saturate, and "nan" or junk give 0.
    const struct {
        const char* value;
        const char* default_value;
        int32_t expected;
    } fixes[] = {
        {"1.5", "0", 0x18000}, {"-0.25", "0", -0x4000}, {nullptr, "2", 0x20000}, {"", "0.5", 0x8000},
        {"0.1", "0", 6553},  // 0.1 in single precision, times 65536, truncated
        {"-0.1", "0", -6553}, {"1e20", "0", INT32_MAX}, {"-1e300", "0", INT32_MIN}, {"nan", "0", 0},
        {"junk", "0", 0},
    };
    for (const auto& c : fixes) {
        AndroidSetProperty("camera.zt.test.float", c.value);
        EXPECT_EQ(ZtPropGetFloat("camera.zt.test.float", c.default_value), c.expected)
            << (c.value != nullptr ? c.value : "(unset)");
    }

    AndroidClearProperties();
    AndroidSetProperty("persist.camera.zt.file.en", "1");
    AndroidSetProperty("persist.camera.zt.file.led", "513");
    uint8_t switches[3] = {9, 9, 9};
    // ZtPropInit reads the persist.camera.zt.file keys into the three switches; "513" reads as 1
    // like "257", and the unset key leaves its switch at 0, overwriting the 9.
    ZtPropInit(switches);
    EXPECT_EQ(switches[0], 1);
    EXPECT_EQ(switches[1], 0);
    EXPECT_EQ(switches[2], 1);
}

}  // namespace
