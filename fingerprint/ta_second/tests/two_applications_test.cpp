// Both trusted applications loaded into one runner process, each with the
// matching library's version it links: the two builds of one source must not
// see each other's names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qsee/qsee_test.h"
#include "qsee/ta_runner.h"
#include "sensor_sim/pq77_sensor.h"
#include "sensor_sim/pqw7_sensor.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qsee_test::TaRequest;

constexpr size_t kResponse = 2049;

std::string Text(const Bytes& r, size_t at) { return std::string(reinterpret_cast<const char*>(r.data() + at)); }

// pellorapp's command 42: its version, the firmware's name and version, the
// algorithm version, each in a 64-byte field of 192 cleared bytes.
TEST(Pellorapp42, VersionFields) {
    auto sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
    sensor->SetVersion("PQw71T", 2, 0x34, 0x56);
    qsee_test::AttachSpiDevice(2, sensor);
    qsee_test::TaRunner app{PELLORAPP_OBJECT, "fingerprint"};
    ASSERT_TRUE(app.Boot());
    const Bytes r = app.Send(TaRequest(42), kResponse);
    EXPECT_EQ(Text(r, 0), "1.0.9 May 13 2017 17:17:12");
    EXPECT_EQ(Text(r, 64), "PQw71T2.34.56");
    EXPECT_EQ(Text(r, 128), "Corvel_v_2.01.26");
    for (size_t i : {size_t{26}, size_t{63}, size_t{79}, size_t{127}, size_t{191}}) EXPECT_EQ(r[i], 0) << i;
    EXPECT_EQ(Bytes(r.begin() + 192, r.end()), Bytes(kResponse - 192, 0));
    app.Shutdown();
    EXPECT_EQ(app.blocks_left_at_unload(), 0);
}

TEST(TwoApplications, EachAnswersItsOwnAlgorithmVersion) {
    auto first = std::make_shared<sensor_sim::Pq77Sensor>();
    auto second = std::make_shared<sensor_sim::Pqw7Sensor>();
    qsee_test::TaRunner pellorfp{PELLORFP_OBJECT, "vi7730"};
    qsee_test::TaRunner pellorapp{PELLORAPP_OBJECT, "fingerprint"};
    // Each application talks to its own sensor on the one bus.
    qsee_test::AttachSpiDevice(2, first);
    ASSERT_TRUE(pellorfp.Boot());
    qsee_test::AttachSpiDevice(2, second);
    ASSERT_TRUE(pellorapp.Boot());
    for (int round = 0; round < 2; ++round) {
        qsee_test::AttachSpiDevice(2, first);
        EXPECT_EQ(Text(pellorfp.Send(TaRequest(42), kResponse), 128), "Corvel_v_2.02.06") << round;
        qsee_test::AttachSpiDevice(2, second);
        EXPECT_EQ(Text(pellorapp.Send(TaRequest(42), kResponse), 128), "Corvel_v_2.01.26") << round;
    }
    pellorapp.Shutdown();
    qsee_test::AttachSpiDevice(2, first);
    pellorfp.Shutdown();
    EXPECT_EQ(pellorfp.blocks_left_at_unload(), 0);
    EXPECT_EQ(pellorapp.blocks_left_at_unload(), 0);
}

}  // namespace
