// Writes the README's pictures from the main job's outputs:
//   docs_pictures MAIN_JOB_OUT_DIR DOCS_DIR
// scripts/docs_pictures.sh runs the main job first, then this.
#include <cstdio>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "docs_picture.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MAIN_JOB_OUT_DIR DOCS_DIR\n", argv[0]);
        return 2;
    }
    const std::string outDir = argv[1];
    const std::string docsDir = argv[2];
    for (const osp_docs::MainJobPicture& p : osp_docs::kMainJobPictures) {
        const cv::Mat output = cv::imread(outDir + "/" + p.output, cv::IMREAD_UNCHANGED);
        if (output.empty()) {
            std::fprintf(stderr, "cannot read %s/%s\n", outDir.c_str(), p.output);
            return 1;
        }
        const std::string path = docsDir + "/" + p.picture;
        if (!cv::imwrite(path, osp_docs::DocsPicture(output), {cv::IMWRITE_PNG_COMPRESSION, 9})) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
