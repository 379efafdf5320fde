// Debug capture: the drawing, the picture writer with its names and directories, and
// the one-line result writer. The picture index is process-wide, so these tests read
// it from what was written instead of assuming where it stands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detect_package_impl.h"
#include "engine_probe.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testsupport::box;
using testsupport::EngineProbe;
using testsupport::LogCapture;
using testsupport::pictureStem;
using testsupport::TempDir;

namespace {

std::vector<std::string> filesIn(const std::string &dir) {
    std::vector<std::string> names;
    // A missing directory counts as empty, because directory_iterator would throw on it. The order
    // of the names is unspecified.
    if (!fs::is_directory(dir)) return names;
    for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

// Points capture at a temporary root for the life of the object.
class CaptureRoot {
public:
    // The setter returns the paths it replaces, and the destructor puts those back, so later tests
    // see the earlier state.
    explicit CaptureRoot(const std::string &root)
        : m_previous(EngineProbe::__setSavePaths(m_dir.file("flag"), root)) {}
    ~CaptureRoot() { EngineProbe::__setSavePaths(m_previous.first, m_previous.second); }

private:
    // Must stay declared before m_previous: members are built in this order, and m_previous's
    // initialiser already asks m_dir for a path.
    TempDir m_dir;
    std::pair<std::string, std::string> m_previous;
};

// The index of a picture named "<index>_<text>_<time>.png", or -1 when the name has
// another shape or text.
int indexOf(const std::string &name, const std::string &text) {
    // For the text "1_0_2" a stem of "12_1_0_2" is cut at position 2: the rest matches and the
    // result is 12. The text must already have underscores for its commas.
    const std::string stem = pictureStem(name);
    const size_t cut = stem.find('_');
    if (cut == std::string::npos || cut == 0 || stem.substr(cut + 1) != text) return -1;
    // Checks the digits first, since std::stoi would throw on a prefix without any and would
    // accept one like "1x".
    for (size_t i = 0; i < cut; ++i)
        if (!isdigit(static_cast<unsigned char>(stem[i]))) return -1;
    return std::stoi(stem.substr(0, cut));
}

// Random pixels make swapped channels show up in a comparison, which a grey picture would hide.
// Note that cv::Mat takes the height first.
cv::Mat colourful(int width, int height) {
    cv::Mat img(height, width, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
    return img;
}

}  // namespace

TEST(DebugCapture, TheDevicePathsAreTheDefaults) {
    // The defaults can only be seen as the return value of a replacement, so dummy paths go in and
    // the defaults go straight back. This holds only while every other test restores what it sets.
    const auto defaults = EngineProbe::__setSavePaths("x", "y");
    EXPECT_EQ(defaults.first, "/tmp/save_package_flag");
    EXPECT_EQ(defaults.second, "/userdata/save_package/");
    EngineProbe::__setSavePaths(defaults.first, defaults.second);
}

TEST(DebugCapture, ShowBoxesOutlinesRoundedBoxesOnACopy) {
    const cv::Mat image(60, 80, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Scalar colour(0, 255, 0);
    // x 10.5 rounds to 10 (ties to even), y 20.4 to 20; width 30, height 20.
    const cv::Mat drawn = showBoxes(image, {box(10.5f, 20.4f, 30, 20)}, colour);
    EXPECT_EQ(image.at<cv::Vec3b>(20, 10), cv::Vec3b(10, 20, 30));  // the original is untouched
    const cv::Vec3b green(0, 255, 0);
    EXPECT_EQ(drawn.at<cv::Vec3b>(20, 10), green);  // top-left corner
    // The box covers columns 10 to 39 and rows 20 to 39, as 10 + 30 - 1 = 39 and 20 + 20 - 1 = 39.
    // at() takes the row first.
    EXPECT_EQ(drawn.at<cv::Vec3b>(39, 39), green);  // bottom-right corner
    EXPECT_EQ(drawn.at<cv::Vec3b>(21, 11), green);  // two pixels wide
    EXPECT_EQ(drawn.at<cv::Vec3b>(30, 25), cv::Vec3b(10, 20, 30));  // inside stays
    // Column 8 lies two pixels left of the box, so the outline must not spread that far outwards.
    EXPECT_EQ(drawn.at<cv::Vec3b>(30, 8), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(cv::norm(showBoxes(image, {}, colour), image, cv::NORM_INF), 0);
}

TEST(DebugCapture, FileNames) {
    // The time is in whole milliseconds, seconds * 1000 + nanoseconds / 1000000, cut and not
    // rounded: 7999999 ns adds 7. An empty text still keeps both its underscores, and 9 s with
    // 100000000 ns gives 9100.
    const struct {
        int index;
        const char *text;
        long seconds, nanoseconds;
        const char *name;
    } cases[] = {
        {12, "1,0,0", 1700000000, 42000000, "12_1_0_0_1700000000042.png"},
        {0, "0,0,0", 1700000000, 7999999, "0_0_0_0_1700000000007.png"},
        {3, "2,10,1", 1700000001, 0, "3_2_10_1_1700000001000.png"},
        {4, "0,0,0", 1700000001, 999999999, "4_0_0_0_1700000001999.png"},
        {5, "", 9, 100000000, "5__9100.png"},
    };
    for (const auto &c : cases) {
        timespec now{};
        now.tv_sec = c.seconds;
        now.tv_nsec = c.nanoseconds;
        EXPECT_EQ(EngineProbe::__saveFileName(c.index, c.text, now), c.name);
    }
}

TEST(DebugCapture, SavesIntoSuccOrFailByTheDetectorsCountAndCreatesTheDirectories) {
    TempDir parent;
    // The folder does not exist yet, so the first save has to make it as well as the one inside
    // it. The closing slash matters because the folder names are appended directly.
    const std::string root = parent.file("save_package") + "/";
    CaptureRoot capture(root);
    LogCapture log;
    EngineProbe engine;
    const cv::Mat image = colourful(120, 50);

    // The text stays the same for all four counts, so only the count can choose the folder: above
    // zero goes to succ, zero and below to fail.
    struct Case {
        int count;
        const char *dir;
    } cases[] = {{1, "succ"}, {0, "fail"}, {-1, "fail"}, {7, "succ"}};
    int firstIndex = -1;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].count);
        char text[] = "1,0,2";
        log.clear();
        engine.__saveAll(image, cases[i].count, text);

        // Asserted before the message is indexed, as an empty list would make the next line read
        // out of bounds.
        ASSERT_EQ(log.messages(ZVLOG_DEBUG).size(), 1u);
        const std::string saved = log.messages(ZVLOG_DEBUG)[0];
        const std::string prefix = "#AI# save image to ... " + root + "/" + cases[i].dir + "/";
        ASSERT_EQ(saved.compare(0, prefix.size(), prefix), 0) << saved;
        const std::string name = saved.substr(prefix.size());
        const int index = indexOf(name, "1_0_2");
        ASSERT_GE(index, 0) << name;
        // The first index found becomes the base, since earlier tests may have advanced the
        // counter; from there it must grow by one a save, whichever folder is used.
        if (firstIndex < 0) firstIndex = index;
        EXPECT_EQ(index, firstIndex + static_cast<int>(i));
        EXPECT_EQ(log.messages(ZVLOG_WARN),
                  std::vector<std::string>{"#AI# save_count = " + std::to_string(index + 1)});
        EXPECT_TRUE(fs::exists(root + cases[i].dir + "/" + name));
    }
    EXPECT_EQ(filesIn(root + "succ").size(), 2u);
    EXPECT_EQ(filesIn(root + "fail").size(), 2u);
    // Just succ and fail: no picture lands in the root itself.
    EXPECT_EQ(filesIn(root).size(), 2u);
    struct stat st {};
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(DebugCapture, PictureIsChannelSwappedWithTheTextAndItsCommas) {
    TempDir parent;
    const std::string root = parent.path() + "/";
    CaptureRoot capture(root);
    EngineProbe engine;
    const cv::Mat image = colourful(200, 60);
    char text[] = "1,0,2";
    engine.__saveAll(image, 1, text);

    const auto names = filesIn(root + "succ");
    ASSERT_EQ(names.size(), 1u);
    const cv::Mat saved = cv::imread(root + "succ/" + names[0], cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.type(), CV_8UC3);

    // Rebuilds the expected picture from the source: channels swapped first, then the text drawn,
    // so the green is not swapped along. PNG is lossless, which allows an exact comparison.
    auto expectedWith = [&](const char *drawn) {
        cv::Mat expected;
        cv::cvtColor(image, expected, cv::COLOR_BGR2RGB);
        cv::putText(expected, drawn, cv::Point(10, 30), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                    cv::Scalar(0, 255, 0), 2, cv::LINE_8, false);
        return expected;
    };
    EXPECT_EQ(cv::norm(saved, expectedWith("1,0,2"), cv::NORM_INF), 0);
    // The drawn text keeps its commas although the file name has underscores. This also shows that
    // the comparison can tell the two apart.
    EXPECT_GT(cv::norm(saved, expectedWith("1_0_2"), cv::NORM_INF), 0);
}

TEST(DebugCapture, AFailedWriteCostsOnlyThePicture) {
    TempDir parent;
    // The root's parent does not exist: directories are made one level at a time only.
    const std::string root = parent.file("missing") + "/save_package/";
    CaptureRoot capture(root);
    LogCapture log;
    EngineProbe engine;
    char text[] = "0,0,0";
    const cv::Mat image = colourful(40, 40);
    // The second attempt shows that one failure does not change how the next save behaves.
    for (int attempt = 0; attempt < 2; ++attempt) {
        log.clear();
        engine.__saveAll(image, 0, text);
        const auto debug = log.messages(ZVLOG_DEBUG);
        ASSERT_EQ(debug.size(), 1u);
        const std::string failed = "#AI# Failed to save image: ";
        ASSERT_EQ(debug[0].compare(0, failed.size(), failed), 0) << debug[0];
        const int index = indexOf(debug[0].substr(failed.size()), "0_0_0");
        ASSERT_GE(index, 0) << debug[0];
        // The index advances all the same.
        EXPECT_EQ(log.messages(ZVLOG_WARN),
                  std::vector<std::string>{"#AI# save_count = " + std::to_string(index + 1)});
    }
    EXPECT_FALSE(fs::exists(parent.file("missing")));
}

TEST(ResultsFile, AppendsOneLineACall) {
    TempDir dir;
    const std::string path = dir.file("results.txt");
    writeResultsToFile(path, {1.5f, 2.0f, -3.25f, 0.1f});
    writeResultsToFile(path, {});
    writeResultsToFile(path, {1e-7f, 123456789.0f});
    // A space follows each value, the last one too, and an empty list still gives its own blank
    // line. Numbers have six significant digits, so 123456789 comes out as 1.23457e+08.
    EXPECT_EQ(testsupport::readFile(path), "1.5 2 -3.25 0.1 \n\n1e-07 1.23457e+08 \n");
}

TEST(ResultsFile, UnopenablePathIsReportedOnStandardError) {
    TempDir dir;
    // Capturing has to start before the call, or the message would go to the real standard error.
    testing::internal::CaptureStderr();
    writeResultsToFile(dir.file("no/such/dir.txt"), {1.0f});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Could not open the file for writing.\n");
    // The writer does not create missing folders on the way to its file.
    EXPECT_FALSE(fs::exists(dir.file("no")));
}
