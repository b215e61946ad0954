// Heart-beat detection on synthetic pulses sampled at 50 per second.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "heart_beat.h"
#include "library_state.h"

namespace {

using namespace fpm;

// A pulse wave: a quick rise over 30 % of the beat, a slow fall, on a level,
// `bpm` of them a minute (the rate may change over time).
class Pulse {
public:
    Pulse(double bpm, double amplitude = 2000, double level = 30000) : bpm_(bpm), amplitude_(amplitude), level_(level) {}
    void SetRate(double bpm) { bpm_ = bpm; }
    int32_t Next() {
        const double phase = phase_;
        phase_ += bpm_ / 60.0 / kHbdSampleRate;
        phase_ -= std::floor(phase_);
        const double shape = phase < 0.3 ? 0.5 - 0.5 * std::cos(M_PI * phase / 0.3)
                                         : 0.5 + 0.5 * std::cos(M_PI * (phase - 0.3) / 0.7);
        return static_cast<int32_t>(std::lround(level_ + amplitude_ * shape));
    }

private:
    double bpm_;
    double amplitude_;
    double level_;
    double phase_ = 0.5;
};

class HeartBeat : public testing::Test {
protected:
    void SetUp() override {
        ResetLibraryState();
        InitialHBAlgorithmBuffer();
    }
    HbdResult Call(Pulse& pulse) {
        int32_t batch[5];
        for (int32_t& v : batch) v = pulse.Next();
        HbdResult r{};
        HeartBeatAlgorithm(batch, &r);
        return r;
    }
};

TEST_F(HeartBeat, ResultIs28BytesWithItsFieldsInPlace) {
    EXPECT_EQ(sizeof(HbdResult), 28u);
    EXPECT_EQ(offsetof(HbdResult, confidence), 1u);
    EXPECT_EQ(offsetof(HbdResult, samples), 4u);
    EXPECT_EQ(offsetof(HbdResult, beat), 24u);
}

// 0 until locked, then within 2 bpm of the pulse within 10 s.
TEST_F(HeartBeat, LocksOntoEachRateWithin10Seconds) {
    for (double bpm : {50.0, 72.0, 120.0, 150.0}) {
        SCOPED_TRACE(testing::Message() << bpm << " bpm");
        ResetLibraryState();
        InitialHBAlgorithmBuffer();
        Pulse pulse(bpm);
        int32_t lockedAt = -1;
        for (int32_t call = 1; call <= 200; ++call) {
            const HbdResult r = Call(pulse);
            if (lockedAt < 0 && r.rate != 0) lockedAt = call;
            if (lockedAt > 0) {
                ASSERT_NEAR(r.rate, bpm, 2.0) << "call " << call;
            }
        }
        EXPECT_GT(lockedAt, 0);
        EXPECT_LE(lockedAt, 100);
    }
}

// A change from 72 to 90 bpm is followed within 10 s.
TEST_F(HeartBeat, FollowsAChangeOfRate) {
    Pulse pulse(72);
    for (int32_t call = 0; call < 150; ++call) Call(pulse);
    ASSERT_NEAR(Call(pulse).rate, 72, 2);
    pulse.SetRate(90);
    int32_t followedAt = -1;
    for (int32_t call = 1; call <= 200; ++call) {
        const HbdResult r = Call(pulse);
        if (followedAt < 0 && std::abs(r.rate - 90) <= 2) followedAt = call;
        if (followedAt > 0) {
            ASSERT_NEAR(r.rate, 90, 2) << "call " << call;
        }
    }
    EXPECT_GT(followedAt, 0);
    EXPECT_LE(followedAt, 100);
}

// Calls 1 to 12 give zero samples; from call 13 the filtered values.
TEST_F(HeartBeat, WarmUpGivesZeroSamples) {
    Pulse pulse(72);
    for (int32_t call = 1; call <= 20; ++call) {
        const HbdResult r = Call(pulse);
        bool allZero = true;
        for (int32_t v : r.samples) allZero = allZero && v == 0;
        EXPECT_EQ(allZero, call <= 12) << "call " << call;
        if (call > 12) {
            for (int32_t b = 0; b < 5; ++b) EXPECT_EQ(r.samples[b], State().heartBeat.filtered[kHbdHistory - 5 + b]);
        }
    }
    // A reset starts the warm-up again.
    InitialHBAlgorithmBuffer();
    EXPECT_EQ(Call(pulse).samples[4], 0);
}

TEST_F(HeartBeat, ConstantInputNeverFlagsABeat) {
    for (int32_t level : {0, 1000, 65535}) {
        InitialHBAlgorithmBuffer();
        Pulse flat(60, 0, level);
        for (int32_t call = 0; call < 300; ++call) {
            const HbdResult r = Call(flat);
            ASSERT_EQ(r.beat, 0) << level << " call " << call;
            ASSERT_EQ(r.rate, 0);
        }
    }
}

// One flag per beat: over 20 s the flags count the beats, give or take one.
TEST_F(HeartBeat, OneFlagPerBeat) {
    for (double bpm : {50.0, 72.0, 90.0, 120.0}) {
        InitialHBAlgorithmBuffer();
        Pulse pulse(bpm);
        for (int32_t call = 0; call < 50; ++call) Call(pulse);  // 5 s to settle
        int32_t flags = 0;
        for (int32_t call = 0; call < 200; ++call) flags += Call(pulse).beat;
        EXPECT_NEAR(flags, bpm / 3.0, 1.0) << bpm << " bpm";
    }
}

// The low-pass filter's gain from its taps (closed form of a symmetric FIR),
// and the filtered samples of sinusoids against it.
TEST_F(HeartBeat, FilterGain) {
    auto gain = [](double hz) {
        double re = 0;
        double im = 0;
        for (int32_t k = 0; k < kHbdTaps; ++k) {
            re += kHbdTapValues[k] * std::cos(2 * M_PI * hz * k / kHbdSampleRate);
            im -= kHbdTapValues[k] * std::sin(2 * M_PI * hz * k / kHbdSampleRate);
        }
        return std::hypot(re, im);
    };
    EXPECT_NEAR(gain(1.0), 0.999, 0.0015);
    EXPECT_LT(gain(20.0), 0.01);
    for (double hz : {1.0, 20.0}) {
        InitialHBAlgorithmBuffer();
        int32_t n = 0;
        double lo = 1e9;
        double hi = -1e9;
        for (int32_t call = 0; call < 100; ++call) {
            int32_t batch[5];
            for (int32_t& v : batch) v = static_cast<int32_t>(std::lround(30000 + 10000 * std::sin(2 * M_PI * hz * n++ / kHbdSampleRate)));
            HbdResult r{};
            HeartBeatAlgorithm(batch, &r);
            if (call >= 50) {
                for (int32_t v : r.samples) {
                    lo = std::min(lo, static_cast<double>(v));
                    hi = std::max(hi, static_cast<double>(v));
                }
            }
        }
        EXPECT_NEAR((hi - lo) / 2, 10000 * gain(hz), 10000 * 0.002 + 1) << hz << " Hz";
    }
}

// Readings are the low 16 bits of each word; no input makes a float reach an
// integer conversion out of range.
TEST_F(HeartBeat, ReadingsAreTheLow16Bits) {
    auto run = [](uint32_t highBits) {
        InitialHBAlgorithmBuffer();
        Pulse pulse(72);
        std::vector<uint8_t> bytes;
        for (int32_t call = 0; call < 120; ++call) {
            int32_t batch[5];
            for (int32_t& v : batch) v = static_cast<int32_t>(static_cast<uint32_t>(pulse.Next()) | highBits);
            HbdResult r{};
            HeartBeatAlgorithm(batch, &r);
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
            bytes.insert(bytes.end(), p, p + sizeof r);
        }
        return bytes;
    };
    EXPECT_EQ(run(0), run(0xABCD0000u));
    // Alternating extremes swing the filter far; everything stays defined.
    InitialHBAlgorithmBuffer();
    for (int32_t call = 0; call < 300; ++call) {
        const int32_t batch[5] = {0, 0xFFFF, 0, 0xFFFF, static_cast<int32_t>(0x8000FFFFu)};
        HbdResult r{};
        HeartBeatAlgorithm(batch, &r);
        ASSERT_LE(r.confidence, 100);
    }
    HeartBeatAlgorithm(nullptr, nullptr);  // ignored
}

// The same results on every target: a digest of 60 s of results (a pulse
// that changes rate and carries a little deterministic wobble).
TEST_F(HeartBeat, DigestOfAMinute) {
    Pulse pulse(66);
    uint64_t digest = 1469598103934665603ull;
    uint32_t wobble = 1;
    for (int32_t call = 0; call < 600; ++call) {
        if (call == 300) pulse.SetRate(84);
        int32_t batch[5];
        for (int32_t& v : batch) {
            wobble = wobble * 1103515245u + 12345u;
            v = pulse.Next() + static_cast<int32_t>((wobble >> 16) % 41) - 20;
        }
        HbdResult r{};
        HeartBeatAlgorithm(batch, &r);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
        for (size_t i = 0; i < sizeof r; ++i) digest = (digest ^ p[i]) * 1099511628211ull;
    }
    EXPECT_EQ(digest, 0xc9e241bcfc224dbeull);
}

}  // namespace
