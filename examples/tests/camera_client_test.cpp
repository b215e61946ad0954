// Runs the camera client on image files written to a temporary folder, as a
// user would, and checks how it ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "docs_picture.h"
#include "program_run.h"

namespace fs = std::filesystem;

namespace {

using examples_test::Outcome;

class CameraClient : public examples_test::ScratchFolder {
protected:
    CameraClient() : ScratchFolder("camera_client") {}

    // A textured colour image of the given size, written as PNG.
    std::string Image(const std::string& name, int32_t width, int32_t height, int32_t shift = 0) {
        cv::Mat scene(height, width + 8, CV_8UC3);
        cv::RNG rng(7);
        rng.fill(scene, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(scene, scene, cv::Size(5, 5), 1.5);
        const std::string path = (root_ / name).string();
        EXPECT_TRUE(cv::imwrite(path, scene(cv::Rect(shift, 0, width, height))));
        return path;
    }

    Outcome Start(std::vector<std::string> args) {
        args.insert(args.begin(), {CAMERA_CLIENT_PATH, "--out", root_.string()});
        return Run(args);
    }

    // A fresh, empty output folder of its own for a case.
    std::string Folder(const std::string& name) {
        const fs::path folder = root_ / name;
        fs::create_directory(folder);
        return folder.string();
    }
};

const char* const kOutputs[] = {"disparity_map.blob", "disparity_map.png", "refocused.png"};

bool Says(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Images the library cannot take end the run with a message and 1, never with
// an abort: images under 2 x 2 are refused by the client itself, a pair under
// the library's smallest size by the library.
TEST_F(CameraClient, ImagesTooSmallEndTheRunWithAMessage) {
    struct Case {
        int32_t width, height;
        const char* message;
    };
    for (const Case& c : {Case{1, 1, "too small"}, Case{1, 480, "too small"}, Case{480, 1, "too small"},
                          Case{8, 8, "OSPDCR_CalcDisparityMap failed: 2 (invalid argument)"}}) {
        const std::string left = Image("left.png", c.width, c.height);
        const std::string right = Image("right.png", c.width, c.height);
        const Outcome run = Start({left, right});
        EXPECT_EQ(run.exitCode, 1) << c.width << " x " << c.height << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_FALSE(fs::exists(root_ / "disparity_map.png"));
    }
    // Refocusing from a saved map.
    std::ofstream(root_ / "map.blob", std::ios::binary) << std::string(16, '\0');
    for (const Case& c : {Case{1, 1, "too small"}, Case{1, 480, "too small"}, Case{480, 1, "too small"}}) {
        const Outcome run = Start({"--blob", (root_ / "map.blob").string(), Image("image.png", c.width, c.height)});
        EXPECT_EQ(run.exitCode, 1) << c.width << " x " << c.height << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_FALSE(fs::exists(root_ / "refocused.png"));
    }
}

// The smallest pair the library takes runs through: map, blob and refocused
// image are written.
TEST_F(CameraClient, SmallestPairIsComputedAndRefocused) {
    const Outcome run = Start({Image("left.png", 16, 16, 4), Image("right.png", 16, 16, 0)});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(cv::imread((root_ / "disparity_map.png").string(), cv::IMREAD_UNCHANGED).size(), cv::Size(16, 16));
    EXPECT_EQ(fs::file_size(root_ / "disparity_map.blob"), 16u + 16u * 16u);
    EXPECT_EQ(cv::imread((root_ / "refocused.png").string()).size(), cv::Size(16, 16));
}

// Runs that end early: numbers that are not whole numbers of the option's
// range, a missing value, a focus point outside the image as rendered (cut to
// even size, here 16 x 16) and a blob that is not a map. Each ends with its
// status and says why, writes nothing, and the bounds themselves are taken.
TEST_F(CameraClient, RunsEndWithTheirStatusAndSayWhy) {
    const std::string left = Image("left.png", 17, 17, 4), right = Image("right.png", 17, 17, 0);
    const std::string notMap = (root_ / "not_a_map.blob").string();
    std::ofstream(notMap, std::ios::binary) << "not a map";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;  // in stdout for a run that succeeds, else in stderr
        bool usage;        // the usage text follows
    };
    const Case cases[] = {
        {{"--focus", "99999999999", "0", left, right}, 2, "not \"99999999999\" \"0\"", true},
        {{"--focus", "-7", "-7", left, right}, 2, "not \"-7\" \"-7\"", true},
        {{"--focus", "-1", "0", left, right}, 2, "not \"-1\" \"0\"", true},
        {{"--focus", "3", "4y", left, right}, 2, "not \"3\" \"4y\"", true},
        {{"--level", "200", left, right}, 2, "from 0 to 100, not \"200\"", true},
        {{"--level", "101", left, right}, 2, "from 0 to 100, not \"101\"", true},
        {{"--level", "-1", left, right}, 2, "from 0 to 100, not \"-1\"", true},
        {{"--level", "x", left, right}, 2, "from 0 to 100, not \"x\"", true},
        {{"--level", "5x", left, right}, 2, "from 0 to 100, not \"5x\"", true},
        {{"--level", "", left, right}, 2, "from 0 to 100, not \"\"", true},
        {{left, right, "--level"}, 2, "--level needs a value", true},
        {{left, right, "--focus", "5"}, 2, "--focus needs two values", true},
        {{"--focus", "16", "0", left, right}, 2, "focus (16, 0) is outside", false},
        {{"--focus", "0", "16", "--blob", notMap, left}, 2, "focus (0, 16) is outside", false},
        {{"--blob", notMap, left}, 1, "OSPDCR_DoRefocus failed: 5 (wrong state or size mismatch)", false},
        {{"--focus", "15", "15", "--level", "100", left, right}, 0, "refocused at (15, 15), level 100", false},
        {{"--focus", "0", "0", "--level", "0", left, right}, 0, "refocused at (0, 0), level 0", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        const std::string out = Folder("case" + std::to_string(index++));
        args.insert(args.begin(), {"--out", out});
        const Outcome run = Start(args);
        std::string shown;
        for (const std::string& a : c.args) shown += "'" + a + "' ";
        EXPECT_EQ(run.exitCode, c.exitCode) << shown << run.errors;
        EXPECT_TRUE(Says(c.exitCode == 0 ? run.out : run.errors, c.says)) << shown << run.out << run.errors;
        EXPECT_EQ(Says(run.errors, "usage:"), c.usage) << shown << run.errors;
        for (const char* name : kOutputs) {
            // Only computing runs succeed here: they write all three.
            EXPECT_EQ(fs::exists(out + "/" + name), c.exitCode == 0) << shown << name;
        }
    }
}

// A file that cannot be written (a folder in its place, a full disk) ends the
// run with its path, the reason and 1; the files this run created are
// removed and nothing is reported as written. What stood in the way stays.
TEST_F(CameraClient, FailedWriteLeavesNoOutputBehind) {
    const std::string left = Image("left.png", 16, 16, 4), right = Image("right.png", 16, 16, 0);
    const std::string good = Folder("good");
    ASSERT_EQ(Start({"--out", good, left, right}).exitCode, 0);
    const std::string blob = good + "/disparity_map.blob";
    struct Case {
        const char* blocked;
        bool fullDisk;  // the name is a link to /dev/full, else a folder
        bool fromBlob;
        const char* reason;
    };
    const Case cases[] = {
        {"disparity_map.blob", false, false, "Is a directory"},
        {"disparity_map.blob", true, false, "No space left on device"},
        {"disparity_map.png", false, false, "Is a directory"},
        {"refocused.png", false, false, "Is a directory"},
        {"refocused.png", false, true, "Is a directory"},
        {"refocused.png", true, true, "No space left on device"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string out = Folder("case" + std::to_string(index++));
        const fs::path blocked = fs::path(out) / c.blocked;
        if (c.fullDisk) {
            if (!fs::exists("/dev/full")) continue;
            fs::create_symlink("/dev/full", blocked);
        } else {
            fs::create_directory(blocked);
        }
        const Outcome run =
            c.fromBlob ? Start({"--out", out, "--blob", blob, left}) : Start({"--out", out, left, right});
        const std::string shown = std::string(c.blocked) + (c.fullDisk ? " on a full disk" : " a folder") +
                                  (c.fromBlob ? ", from the blob: " : ": ");
        EXPECT_EQ(run.exitCode, 1) << shown << run.errors;
        EXPECT_TRUE(Says(run.errors, "cannot write " + blocked.string() + ": " + c.reason)) << shown << run.errors;
        EXPECT_FALSE(Says(run.out, "written to") || Says(run.out, "refocused at")) << shown << run.out;
        for (const char* name : kOutputs) {
            const fs::path path = fs::path(out) / name;
            if (path != blocked) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << shown << name;
            } else if (c.fullDisk) {
                EXPECT_TRUE(fs::is_symlink(path) && fs::read_symlink(path) == "/dev/full") << shown;
            } else {
                EXPECT_TRUE(fs::is_directory(path)) << shown;
            }
        }
    }
}

// The README shows the main job's outputs made small (scripts/docs_pictures.sh):
// run as the main job runs (scripts/run_main.sh), the client must still give
// exactly those pictures, so that they cannot go stale.
TEST_F(CameraClient, ReadmePicturesAreTheMainJobsOutputs) {
    const std::string data = OSP_SAMPLE_DATA_DIR;
    const std::string out = root_.string();
    fs::create_directory(root_ / "from_blob");
    Outcome run = Start({"--focus", "1030", "847", "--level", "50", data + "/aloeL.jpg", data + "/aloeR.jpg"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // The second run writes into from_blob/: Start() names root_ first, a later --out wins.
    run = Start({"--out", out + "/from_blob", "--focus", "300", "300", "--level", "80", "--blob",
                 out + "/disparity_map.blob", data + "/aloeL.jpg"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;

    for (const osp_docs::MainJobPicture& p : osp_docs::kMainJobPictures) {
        const cv::Mat output = cv::imread(out + "/" + p.output, cv::IMREAD_UNCHANGED);
        const cv::Mat picture = cv::imread(std::string(OSP_DOCS_DIR) + "/" + p.picture, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(output.empty()) << p.output;
        ASSERT_FALSE(picture.empty()) << p.picture << ": run scripts/docs_pictures.sh";
        const cv::Mat expected = osp_docs::DocsPicture(output);
        ASSERT_EQ(picture.size(), expected.size()) << p.picture;
        ASSERT_EQ(picture.type(), expected.type()) << p.picture;
        EXPECT_EQ(cv::norm(picture, expected, cv::NORM_INF), 0.0)
            << p.picture << " is not the current output " << p.output << ": run scripts/docs_pictures.sh";
    }
}

}  // namespace
