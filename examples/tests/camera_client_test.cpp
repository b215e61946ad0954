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
};

// Images the library cannot take end the run with a message and 1, never with
// an abort: images under 2 x 2 are refused by the client itself, a pair under
// the library's smallest size by the library.
TEST_F(CameraClient, ImagesTooSmallEndTheRunWithAMessage) {
    struct Case {
        int32_t width, height;
        const char* message;
    };
    for (const Case& c : {Case{1, 1, "too small"}, Case{1, 480, "too small"}, Case{480, 1, "too small"},
                          Case{8, 8, "disparity map: 2"}}) {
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
