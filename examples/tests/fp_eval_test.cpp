// Runs the fingerprint evaluation on a folder of prints that is not set-a, as
// a user would: a copy of four of its fingers, darkened, on larger PNG
// canvases and under other names.
#include <gtest/gtest.h>

#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "finger_windows.h"
#include "print_degradations.h"
#include "program_run.h"

namespace fs = std::filesystem;

namespace {

class FpEval : public examples_test::ScratchFolder {
protected:
    FpEval() : ScratchFolder("fp_eval") {}
    void SetUp() override {
        ScratchFolder::SetUp();
        fs::create_directory(root_ / "prints");
    }

    // Impressions 1 to `count` of set-a's `finger`, gamma 1.4 (darker ridges
    // and valleys), on a white canvas 40 pixels larger, as print-<name>-<n>.png.
    void WriteFinger(int finger, const std::string& name, int count) {
        const fp_examples::Degradation darker{"gamma-1.4", fp_examples::Degradation::Gamma, 1.4};
        for (int i = 1; i <= count; ++i) {
            const cv::Mat image = fptest::LoadImpression(finger, i);
            ASSERT_FALSE(image.empty());
            cv::Mat canvas(image.rows + 40, image.cols + 40, CV_8UC1, cv::Scalar(255));
            fp_examples::Degrade(image, darker, 0).copyTo(canvas(cv::Rect(20, 20, image.cols, image.rows)));
            ASSERT_TRUE(cv::imwrite((root_ / "prints" / ("print-" + name + "-" + std::to_string(i) + ".png")).string(),
                                    canvas));
        }
    }

    examples_test::Outcome Eval(std::vector<std::string> args) {
        args.insert(args.begin(), FP_EVAL_PATH);
        return Run(args);
    }

    std::string Prints() const { return (root_ / "prints").string(); }

};

// Two halves of two fingers: each template meets its four further impressions
// (genuine) and the other finger's eight (impostor), three tries each; the
// peer's threshold of each half is set on the other.
TEST_F(FpEval, RunsOnAnotherFolderOfPrintsWithTheSameTables) {
    const char* names[] = {"p1", "p2", "p3", "p4"};
    for (int k = 0; k < 4; ++k) WriteFinger(101 + 2 * k, names[k], 8);
    const examples_test::Outcome run = Eval({Prints(), "print-{finger}-{impression}.png", "4"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.out.find("4 fingers of " + Prints()), std::string::npos) << run.out;
    for (const char* mode : {"2", "1", "0", "256", "257"}) {
        for (const std::string fold : {"p1-p2 | 8 / 16", "p3-p4 | 8 / 16", "overall | 16 / 32"}) {
            EXPECT_NE(run.out.find("| " + fold + " | " + mode + " |"), std::string::npos) << fold << ", " << mode
                                                                                          << "\n" << run.out;
        }
    }
    // No impostor passes the service's modes on these four fingers.
    for (const char* row : {"| overall | 16 / 32 | 2 |", "| overall | 16 / 32 | 1 |", "| overall | 16 / 32 | 0 |"}) {
        const size_t at = run.out.find(row);
        ASSERT_NE(at, std::string::npos) << run.out;
        const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
        EXPECT_NE(line.find("| 0.00 % | 0.00 % |"), std::string::npos) << line;
    }
    // The peer's rows: each half with the threshold set on the other, then both pooled.
    for (const char* row : {"| p1-p2 | ", "| p3-p4 | ", "| overall | - | - | - | "}) {
        size_t at = run.out.find("| peer threshold");
        ASSERT_NE(at, std::string::npos) << run.out;
        at = run.out.find(row, at);
        ASSERT_NE(at, std::string::npos) << row << "\n" << run.out;
        const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
        EXPECT_EQ(line.find("inliers") == std::string::npos, row[2] == 'o') << line;
    }
}

// What the program cannot evaluate ends the run with a message and 1 before
// anything is computed.
TEST_F(FpEval, FoldersItCannotEvaluateEndTheRunWithAMessage) {
    struct Case {
        std::function<void()> before;
        std::vector<std::string> args;
        const char* message;
    };
    const std::string pattern = "print-{finger}-{impression}.png";
    const Case cases[] = {
        {[&] { for (int k = 0; k < 3; ++k) WriteFinger(101 + k, "f" + std::to_string(k), 8); }, {Prints(), pattern},
         "3 fingers fit the pattern"},
        {[] {}, {Prints(), "print-{finger}-7.png"}, "needs {finger} and {impression}"},
        {[] {}, {(root_ / "none").string(), pattern}, "none"},
        {[&] { WriteFinger(104, "f3", 7); }, {Prints(), pattern}, "finger f3 has 7 impressions; 8 or more"},
        {[&] { WriteFinger(104, "f3", 8); }, {Prints(), pattern, "4", "2000", "60"}, "smaller than the 2000 x 60 window"},
    };
    for (const Case& c : cases) {
        c.before();
        const examples_test::Outcome run = Eval(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.message << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

}  // namespace
