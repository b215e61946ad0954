// The README's evaluation pictures are written by docs_pictures from the
// libraries' own results: run again, it must give exactly the committed ones,
// so that they cannot go stale.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "docs_picture.h"
#include "program_run.h"

namespace {

class DocsPictures : public examples_test::ScratchFolder {
protected:
    DocsPictures() : ScratchFolder("docs_pictures") {}
};

TEST_F(DocsPictures, EvaluationPicturesAreTheProgramsCurrentOutput) {
    const examples_test::Outcome run = Run({DOCS_PICTURES_PATH, "--evaluations", root_.string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    for (const char* name : osp_docs::kEvaluationPictures) {
        const cv::Mat written = cv::imread((root_ / name).string(), cv::IMREAD_UNCHANGED);
        const cv::Mat committed = cv::imread(std::string(OSP_DOCS_DIR) + "/" + name, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(written.empty()) << name;
        ASSERT_FALSE(committed.empty()) << name << ": run scripts/docs_pictures.sh";
        ASSERT_EQ(committed.size(), written.size()) << name;
        ASSERT_EQ(committed.type(), written.type()) << name;
        EXPECT_EQ(cv::norm(committed, written, cv::NORM_INF), 0.0)
            << name << " is not what the program writes today: run scripts/docs_pictures.sh";
    }
}

}  // namespace
