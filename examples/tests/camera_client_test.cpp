// Runs the camera client on image files written to a temporary folder, as a
// user would, and checks how it ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "docs_picture.h"
#include "program_run.h"

namespace fs = std::filesystem;

namespace {

using examples_test::Outcome;
using examples_test::RunOptions;

class CameraClient : public examples_test::ScratchFolder {
protected:
    CameraClient() : ScratchFolder("camera_client") {}

    // A textured colour scene, `shift` columns into it.
    static cv::Mat Scene(int32_t width, int32_t height, int32_t shift) {
        cv::Mat scene(height, width + 8, CV_8UC3);
        cv::RNG rng(7);
        rng.fill(scene, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(scene, scene, cv::Size(5, 5), 1.5);
        return scene(cv::Rect(shift, 0, width, height)).clone();
    }

    // A scene with depth, as the left or the right camera sees it: a nearer
    // textured square before a textured background, 8 pixels of disparity
    // apart (the background has 2). At least 48 x 48 pixels.
    static cv::Mat DepthScene(int32_t width, int32_t height, bool leftView) {
        cv::Mat back = Scene(width + 2, height, 0), front = Scene(width, height, 0);
        cv::flip(front, front, -1);
        cv::Mat view = back(cv::Rect(leftView ? 2 : 0, 0, width, height)).clone();
        const int32_t side = std::min(width, height) / 3;
        const cv::Rect square(width / 2 - side / 2 + (leftView ? 8 : 0), height / 2 - side / 2, side, side);
        front(cv::Rect(0, 0, side, side)).copyTo(view(square));
        return view;
    }

    std::string Write(const std::string& name, const cv::Mat& image) {
        const std::string path = (root_ / name).string();
        EXPECT_TRUE(cv::imwrite(path, image));
        return path;
    }

    // The scene of the given size, written as PNG.
    std::string Image(const std::string& name, int32_t width, int32_t height, int32_t shift = 0) {
        return Write(name, Scene(width, height, shift));
    }

    std::string File(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (root_ / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    Outcome Start(std::vector<std::string> args, const RunOptions& options = {}) {
        args.insert(args.begin(), {CAMERA_CLIENT_PATH, "--out", root_.string()});
        return Run(args, options);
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

std::vector<uint8_t> Jpeg(const cv::Mat& image, std::vector<int> params = {}) {
    std::vector<uint8_t> bytes;
    params.insert(params.end(), {cv::IMWRITE_JPEG_QUALITY, 95});
    EXPECT_TRUE(cv::imencode(".jpg", image, bytes, params));
    return bytes;
}

std::vector<uint8_t> Cut(const std::vector<uint8_t>& bytes, size_t keep) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
}

// The JPEG with a thumbnail, itself a whole JPEG, in an APP1 segment after
// its start marker: the thumbnail's end marker lies inside the segment.
std::vector<uint8_t> WithThumbnail(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& thumbnail) {
    const char exif[] = "Exif\0\0";
    const size_t length = 2 + 6 + thumbnail.size();
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    out.insert(out.end(), exif, exif + 6);
    out.insert(out.end(), thumbnail.begin(), thumbnail.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Every entry under a folder: a file's bytes (a digest of longer ones), a
// link's target, a folder, a FIFO.
std::map<std::string, std::string> Entries(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
        std::string& what = entries[fs::relative(e.path(), folder).string()];
        if (e.is_symlink()) {
            what = "link to " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            what = "folder";
        } else if (e.is_fifo()) {
            what = "fifo";
        } else {
            std::stringstream bytes;
            bytes << std::ifstream(e.path(), std::ios::binary).rdbuf();
            const std::string content = bytes.str();
            what = "file of " + std::to_string(content.size()) + " bytes: " +
                   (content.size() <= 40 ? content : std::to_string(std::hash<std::string>()(content)));
        }
    }
    return entries;
}

// What an earlier run left at each output name: bytes of its own.
void EarlierOutputs(const fs::path& folder) {
    for (const char* name : kOutputs) {
        if (!fs::exists(fs::symlink_status(folder / name))) std::ofstream(folder / name) << "earlier " << name;
    }
}

// Images the library cannot take end the run with a message naming the
// image and 1, never with an abort: a computing run needs a pair of at least
// 16 x 16 pixels once cut to even size (the library's smallest), a render
// from a saved map 2 x 2.
TEST_F(CameraClient, ImagesTooSmallEndTheRunWithAMessage) {
    struct Case {
        int32_t leftWidth, leftHeight, rightWidth, rightHeight;
        const char* says;
    };
    for (const Case& c : {Case{1, 1, 1, 1, "left.png is 1 x 1"}, Case{1, 480, 1, 480, "left.png is 1 x 480"},
                          Case{480, 1, 480, 1, "left.png is 480 x 1"}, Case{8, 8, 8, 8, "left.png is 8 x 8"},
                          Case{15, 16, 16, 16, "left.png is 15 x 16"}, Case{16, 15, 16, 16, "left.png is 16 x 15"},
                          Case{16, 16, 15, 17, "right.png is 15 x 17"}, Case{17, 17, 17, 15, "right.png is 17 x 15"}}) {
        const std::string left = Image("left.png", c.leftWidth, c.leftHeight);
        const std::string right = Image("right.png", c.rightWidth, c.rightHeight);
        const Outcome run = Start({left, right});
        EXPECT_EQ(run.exitCode, 1) << c.says << ": " << run.errors;
        EXPECT_TRUE(Says(run.errors, std::string(c.says) + " pixels: too small (at least 16 x 16 pixels)"))
            << run.errors;
        EXPECT_FALSE(fs::exists(root_ / "disparity_map.png"));
    }
    // Refocusing from a saved map.
    std::ofstream(root_ / "map.blob", std::ios::binary) << std::string(16, '\0');
    for (const Case& c : {Case{1, 1, 0, 0, "image.png is 1 x 1"}, Case{1, 480, 0, 0, "image.png is 1 x 480"},
                          Case{480, 1, 0, 0, "image.png is 480 x 1"}}) {
        const Outcome run =
            Start({"--blob", (root_ / "map.blob").string(), Image("image.png", c.leftWidth, c.leftHeight)});
        EXPECT_EQ(run.exitCode, 1) << c.says << ": " << run.errors;
        EXPECT_TRUE(Says(run.errors, std::string(c.says) + " pixels: too small (at least 2 x 2 pixels)"))
            << run.errors;
        EXPECT_FALSE(fs::exists(root_ / "refocused.png"));
    }
    // The smallest image a render takes.
    const Outcome run = Start({"--blob", (root_ / "map.blob").string(), Image("image.png", 2, 2)});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(cv::imread((root_ / "refocused.png").string()).size(), cv::Size(2, 2));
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

// Runs that end early or say more than a render: the command line (numbers
// that are not whole numbers of the option's range, a missing or empty
// value, --help), the output folder (checked before any image is read), the
// inputs (a blob that is no regular file, longer than any map or not a map,
// an image that is missing or a JPEG cut short, named), a focus point outside
// the image as rendered (cut to even size, here 16 x 16), and a flat map (the
// render is the image unchanged). Each ends with its status and says why; a
// run that fails writes nothing and leaves no temporary file.
TEST_F(CameraClient, RunsEndWithTheirStatusAndSayWhy) {
    // A pair with depth, rendered at 96 x 96 (cut to even size).
    const std::string left = Write("left.png", DepthScene(97, 97, true));
    const std::string right = Write("right.png", DepthScene(97, 97, false));
    const std::string notMap = (root_ / "not_a_map.blob").string();
    std::ofstream(notMap, std::ios::binary) << "not a map";
    const std::string longBlob = (root_ / "long.blob").string();
    std::ofstream(longBlob, std::ios::binary).close();
    fs::resize_file(longBlob, static_cast<uintmax_t>(INT32_MAX) + 1);  // sparse: no disk taken
    const std::string empty = (root_ / "empty").string();
    std::ofstream(empty).close();
    const std::string fifo = (root_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string flatBlob(16, '\0');
    flatBlob[0] = flatBlob[4] = flatBlob[8] = 16;  // a 16 x 16 map, all 128
    flatBlob += std::string(256, '\x80');
    std::ofstream(root_ / "flat.blob", std::ios::binary) << flatBlob;
    const std::string missing = (root_ / "missing").string();

    // JPEG pairs of 96 x 96: whole, cut at half, or whole in other forms the
    // decoder reads whole (progressive, with restart markers, with a thumbnail
    // and bytes after the end marker).
    const cv::Mat leftScene = DepthScene(96, 96, true), rightScene = DepthScene(96, 96, false);
    const std::vector<uint8_t> leftJpeg = Jpeg(leftScene), rightJpeg = Jpeg(rightScene);
    const std::vector<uint8_t> progressive = Jpeg(leftScene, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const std::vector<uint8_t> restarts = Jpeg(leftScene, {cv::IMWRITE_JPEG_RST_INTERVAL, 2});
    const std::vector<uint8_t> thumbnailed = WithThumbnail(leftJpeg, Jpeg(Scene(16, 16, 0)));
    std::vector<uint8_t> trailing = thumbnailed;
    trailing.insert(trailing.end(), {0x00, 0xFF, 0xD8, 0x12});
    const size_t thumbnailEnd = thumbnailed.size() - leftJpeg.size() + 2;
    const std::string leftJ = File("left.jpg", leftJpeg), rightJ = File("right.jpg", rightJpeg);
    const std::string leftHalf = File("left_half.jpg", Cut(leftJpeg, leftJpeg.size() / 2));
    const std::string rightHalf = File("right_half.jpg", Cut(rightJpeg, rightJpeg.size() / 2));
    const std::string progressiveHalf = File("progressive_half.jpg", Cut(progressive, progressive.size() / 2));
    const std::string noEnd = File("no_end.jpg", Cut(leftJpeg, leftJpeg.size() - 2));
    const std::string thumbnailedHalf =
        File("thumbnailed_half.jpg", Cut(thumbnailed, thumbnailEnd + (thumbnailed.size() - thumbnailEnd) / 2));
    const std::string cutShort = ": the JPEG data is cut short (no end-of-image marker)";

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;    // in stdout for a run that succeeds or --help, else in stderr
        bool usage = false;  // the usage text follows (on stdout for --help)
        bool flat = false;   // the run says the render is the image unchanged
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
        {{"--out", "", left, right}, 2, "--out needs a path, not an empty value", true},
        {{"--blob", "", left}, 2, "--blob needs a path, not an empty value", true},
        {{"--help"}, 0, "usage:", true},
        {{"--level", "200", "-h", left}, 0, "usage:", true},
        // The folder is refused before the images, which do not exist, are read.
        {{"--out", missing, missing + "/l.png", missing + "/r.png"}, 1,
         "cannot write to " + missing + ": No such file or directory"},
        {{"--out", left, left, right}, 1, "cannot write to " + left + ": Not a directory"},
        {{left, missing}, 1, "cannot read " + missing + ": No such file or directory"},
        {{"--blob", root_.string(), left}, 1, "cannot read " + root_.string() + ": Is a directory"},
        {{"--blob", "/dev/zero", left}, 1, "cannot read /dev/zero: not a regular file"},
        {{"--blob", fifo, left}, 1, "cannot read " + fifo + ": not a regular file"},
        {{"--blob", longBlob, left}, 1,
         "cannot read " + longBlob + ": 2147483648 bytes, longer than any map the library takes (2147483647 bytes)"},
        {{"--blob", empty, left}, 1, "cannot read " + empty + ": the file is empty"},
        {{left, empty}, 1, "cannot read " + empty + ": not an image OpenCV can decode"},
        {{"--focus", "96", "0", left, right}, 2, "focus (96, 0) is outside", false},
        {{"--focus", "0", "96", "--blob", notMap, left}, 2, "focus (0, 96) is outside", false},
        {{"--blob", notMap, left}, 1, "OSPDCR_DoRefocus failed: 5 (wrong state or size mismatch)", false},
        {{leftHalf, rightJ}, 1, "cannot read " + leftHalf + cutShort},
        {{leftJ, rightHalf}, 1, "cannot read " + rightHalf + cutShort},
        {{"--blob", notMap, leftHalf}, 1, "cannot read " + leftHalf + cutShort},
        {{progressiveHalf, rightJ}, 1, "cannot read " + progressiveHalf + cutShort},
        {{noEnd, rightJ}, 1, "cannot read " + noEnd + cutShort},
        {{thumbnailedHalf, rightJ}, 1, "cannot read " + thumbnailedHalf + cutShort},
        {{leftJ, rightJ}, 0, "refocused at (48, 48), level 50"},
        {{File("progressive.jpg", progressive), rightJ}, 0, "refocused at (48, 48), level 50"},
        {{File("restarts.jpg", restarts), rightJ}, 0, "refocused at (48, 48), level 50"},
        {{File("trailing.jpg", trailing), rightJ}, 0, "refocused at (48, 48), level 50"},
        {{"--focus", "95", "95", "--level", "100", left, right}, 0, "refocused at (95, 95), level 100"},
        {{"--focus", "0", "0", "--level", "0", left, right}, 0, "refocused at (0, 0), level 0"},
        {{left, left}, 0, "refocused at (48, 48), level 50", false, true},
        {{"--blob", (root_ / "flat.blob").string(), left}, 0, "refocused at (48, 48), level 50", false, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        const std::string out = Folder("case" + std::to_string(index++));
        args.insert(args.begin(), {"--out", out});
        RunOptions options;
        options.seconds = 60;  // a FIFO opened for reading would wait for a writer
        const Outcome run = Start(args, options);
        std::string shown;
        for (const std::string& a : c.args) shown += "'" + a + "' ";
        const bool help = c.exitCode == 0 && c.usage;
        EXPECT_EQ(run.exitCode, c.exitCode) << shown << run.errors;
        EXPECT_TRUE(Says(c.exitCode == 0 ? run.out : run.errors, c.says)) << shown << run.out << run.errors;
        EXPECT_EQ(Says(help ? run.out : run.errors, "usage:"), c.usage) << shown << run.errors;
        EXPECT_EQ(Says(run.out, "the image unchanged (the map is flat)"), c.flat) << shown << run.out;
        // A run that succeeds writes its outputs (computing runs three, others
        // one), and nothing else is left in the folder.
        std::set<std::string> written;
        if (c.exitCode == 0 && !help) {
            const bool fromBlob = std::find(c.args.begin(), c.args.end(), "--blob") != c.args.end();
            written = fromBlob ? std::set<std::string>{"refocused.png"}
                               : std::set<std::string>(std::begin(kOutputs), std::end(kOutputs));
        }
        std::set<std::string> left_behind;
        for (const auto& entry : Entries(out)) left_behind.insert(entry.first);
        EXPECT_EQ(left_behind, written) << shown;
    }
}

// A blob of the longest size a map can have is read whole and handed to the
// library, which finds no map in it (a sparse file of 2 GiB: it takes a
// while, and that much memory).
TEST_F(CameraClient, BlobOfTheLongestSizeIsRead) {
    const std::string longest = (root_ / "longest.blob").string();
    std::ofstream(longest, std::ios::binary).close();
    fs::resize_file(longest, static_cast<uintmax_t>(INT32_MAX));
    const Outcome run = Start({"--blob", longest, Image("image.png", 16, 16)});
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    EXPECT_TRUE(Says(run.errors, "OSPDCR_DoRefocus failed: 5 (wrong state or size mismatch)")) << run.errors;
}

// A run that fails after its outputs could have been written (a folder at an
// output name, a file size limit as on a full disk at the first or the last
// output, a library or read failure) says which output and why, ends with 1
// and leaves every entry of the folder as it was, byte for byte: the outputs
// of an earlier run and what stood in the way, and no temporary file.
TEST_F(CameraClient, FailedRunKeepsWhatTheFolderHeld) {
    const std::string left = Image("left.png", 64, 64, 4), right = Image("right.png", 64, 64, 0);
    const std::string good = Folder("good");
    ASSERT_EQ(Start({"--out", good, left, right}).exitCode, 0);
    const std::string blob = good + "/disparity_map.blob";
    const std::string fromBlob = Folder("from_blob");
    ASSERT_EQ(Start({"--out", fromBlob, "--blob", blob, left}).exitCode, 0);
    // The outputs' sizes: a limit under the render's fails only the render.
    const uintmax_t blobSize = fs::file_size(blob), mapSize = fs::file_size(good + "/disparity_map.png");
    const uintmax_t renderSize = fs::file_size(good + "/refocused.png");
    const uintmax_t renderFromBlobSize = fs::file_size(fromBlob + "/refocused.png");
    ASSERT_LT(std::max(blobSize, mapSize), renderSize);
    ASSERT_LT(1024u, blobSize);  // the limit leaves room for the message
    std::ofstream(root_ / "not_a_map.blob", std::ios::binary) << "not a map";
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", cv::imread(left), jpeg));
    const std::string half = File("half.jpg", Cut(jpeg, jpeg.size() / 2));

    struct Case {
        const char* name;   // the output in the way, or that fails
        const char* kind;   // "folder" in its place, or "limit" on the file size
        bool fromBlob;
        const char* reason;
        rlim_t limit;
        std::vector<std::string> inputs;  // instead of the pair, or the blob and the left image
    };
    const rlim_t none = RLIM_INFINITY;
    const Case cases[] = {
        {"disparity_map.blob", "folder", false, "Is a directory", none, {}},
        {"disparity_map.png", "folder", false, "Is a directory", none, {}},
        {"refocused.png", "folder", false, "Is a directory", none, {}},
        {"refocused.png", "folder", true, "Is a directory", none, {}},
        // Found before the images are read: the left one does not exist.
        {"refocused.png", "folder", false, "Is a directory", none, {(root_ / "missing.png").string(), right}},
        {"disparity_map.blob", "limit", false, "File too large", 1024, {}},
        {"refocused.png", "limit", false, "File too large", renderSize - 1, {}},
        {"refocused.png", "limit", true, "File too large", renderFromBlobSize - 1, {}},
        {"", "", true, "OSPDCR_DoRefocus failed: 5", none, {"--blob", (root_ / "not_a_map.blob").string(), left}},
        {"", "", false, "the JPEG data is cut short", none, {left, half}},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string out = Folder("case" + std::to_string(index++));
        if (std::string(c.kind) == "folder") {
            fs::create_directory(fs::path(out) / c.name);
            std::ofstream(fs::path(out) / c.name / "inside") << "kept";
        }
        EarlierOutputs(out);
        const auto before = Entries(out);
        std::vector<std::string> args = {"--out", out};
        if (!c.inputs.empty()) {
            args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        } else if (c.fromBlob) {
            args.insert(args.end(), {"--blob", blob, left});
        } else {
            args.insert(args.end(), {left, right});
        }
        RunOptions options;
        options.fileSizeLimit = c.limit;
        const Outcome run = Start(args, options);
        const std::string shown = std::string(c.name) + " " + c.kind + (c.fromBlob ? ", from the blob: " : ": ");
        EXPECT_EQ(run.exitCode, 1) << shown << run.errors;
        const std::string says =
            c.name[0] != '\0' ? "cannot write " + out + "/" + c.name + ": " + c.reason : std::string(c.reason);
        EXPECT_TRUE(Says(run.errors, says)) << shown << run.errors;
        EXPECT_FALSE(Says(run.out, "written to") || Says(run.out, "refocused at")) << shown << run.out;
        EXPECT_EQ(Entries(out), before) << shown;
    }
}

// What holds an output name, a link (to a file outside the folder, to a full
// disk, to nothing) or a FIFO, is replaced by the output: never written
// through, nor opened and waited on. Where a link pointed stays as it was.
TEST_F(CameraClient, OutputsReplaceWhatHeldTheirNames) {
    const std::string left = Image("left.png", 16, 16, 4), right = Image("right.png", 16, 16, 0);
    const std::string good = Folder("good");
    ASSERT_EQ(Start({"--out", good, left, right}).exitCode, 0);
    const std::string blob = good + "/disparity_map.blob";
    const fs::path outside = root_ / "outside.txt";
    struct Case {
        const char* name;
        const char* kind;  // "file link", "full disk link", "dangling link" or "fifo"
        bool fromBlob;
    };
    const Case cases[] = {
        {"disparity_map.blob", "file link", false},   {"disparity_map.png", "full disk link", false},
        {"refocused.png", "fifo", false},             {"disparity_map.blob", "dangling link", false},
        {"refocused.png", "file link", true},         {"refocused.png", "fifo", true},
        {"refocused.png", "dangling link", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string out = Folder("case" + std::to_string(index++));
        const fs::path held = fs::path(out) / c.name;
        const std::string kind = c.kind;
        const fs::path dangling = root_ / ("nothing" + std::to_string(index));
        std::ofstream(outside) << "outside";
        if (kind == "file link") fs::create_symlink(outside, held);
        if (kind == "full disk link") fs::create_symlink("/dev/full", held);
        if (kind == "dangling link") fs::create_symlink(dangling, held);
        if (kind == "fifo") {
            ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
        }
        RunOptions options;
        options.seconds = 60;  // a FIFO opened for writing would wait for a reader
        const Outcome run = c.fromBlob ? Start({"--out", out, "--blob", blob, left}, options)
                                       : Start({"--out", out, left, right}, options);
        const std::string shown = std::string(c.name) + " held by a " + c.kind + (c.fromBlob ? ", from the blob" : "");
        EXPECT_EQ(run.exitCode, 0) << shown << run.errors;
        std::stringstream kept;
        kept << std::ifstream(outside).rdbuf();
        EXPECT_EQ(kept.str(), "outside") << shown;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dangling))) << shown;
        std::set<std::string> names;
        for (const auto& entry : Entries(out)) names.insert(entry.first);
        EXPECT_EQ(names.size(), c.fromBlob ? 1u : 3u) << shown;  // no temporary file
        const bool replaced = fs::is_regular_file(fs::symlink_status(held));
        EXPECT_TRUE(replaced) << shown;
        if (!replaced) continue;  // a FIFO still there is not opened here either
        if (std::string(c.name) == "disparity_map.blob") {
            EXPECT_EQ(fs::file_size(held), fs::file_size(blob)) << shown;
        } else {
            EXPECT_FALSE(cv::imread(held.string(), cv::IMREAD_UNCHANGED).empty()) << shown;
        }
    }
}

// Waits until the run `pid`, which writes into `out`, has made its temporary
// files (the folder holds more than `held` entries), or has ended.
void AwaitTemporaryFiles(pid_t pid, const fs::path& out, size_t held) {
    for (int i = 0; i < 10000 && Entries(out).size() <= held; ++i) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
            return;  // it has ended
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A run stopped by SIGINT, SIGTERM or SIGHUP while it computes ends by that
// signal (a shell's 130, 143, 129) and leaves the folder as it was: the
// earlier outputs byte for byte and no temporary file.
TEST_F(CameraClient, StoppedRunKeepsWhatTheFolderHeld) {
    // A pair large enough to take a while to compute.
    const std::string left = Image("left.png", 960, 720, 4), right = Image("right.png", 960, 720, 0);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string out = Folder("case" + std::to_string(signal));
        EarlierOutputs(out);
        const auto before = Entries(out);
        RunOptions options;
        options.seconds = 60;
        options.whileRunning = [&](pid_t pid) {
            AwaitTemporaryFiles(pid, out, before.size());
            kill(pid, signal);
        };
        const Outcome run = Start({"--out", out, left, right}, options);
        EXPECT_EQ(run.signal, signal) << "exit " << run.exitCode << ": " << run.out << run.errors;
        EXPECT_EQ(Entries(out), before) << "signal " << signal;
    }
}

// A folder put at the render's name while the run computes, after its names
// were checked, is found when the outputs take their names: the run ends
// with 1, the outputs already in place are taken back, and the folder holds
// what it held (the earlier map and blob, or nothing) and the new folder.
TEST_F(CameraClient, FolderPutInTheWayWhileItRunsIsNotMoved) {
    const std::string left = Image("left.png", 960, 720, 4), right = Image("right.png", 960, 720, 0);
    for (bool earlier : {true, false}) {
        const std::string out = Folder(earlier ? "earlier" : "empty");
        if (earlier) EarlierOutputs(out);
        const fs::path render = fs::path(out) / "refocused.png";
        const size_t held = Entries(out).size();
        RunOptions options;
        options.seconds = 60;
        options.whileRunning = [&](pid_t pid) {
            AwaitTemporaryFiles(pid, out, held);
            fs::remove(render);
            fs::create_directory(render);
        };
        const Outcome run = Start({"--out", out, left, right}, options);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.errors;
        EXPECT_TRUE(Says(run.errors, "cannot write " + render.string() + ": Is a directory")) << run.errors;
        std::map<std::string, std::string> expected = {{"refocused.png", "folder"}};
        if (earlier) {
            expected["disparity_map.blob"] = "file of 26 bytes: earlier disparity_map.blob";
            expected["disparity_map.png"] = "file of 25 bytes: earlier disparity_map.png";
        }
        EXPECT_EQ(Entries(out), expected) << (earlier ? "with earlier outputs" : "in an empty folder");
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
