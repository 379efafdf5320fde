// The real kmsgkeeper as a child process, in a private mount namespace whose /proc
// holds the case's own last_kmsg (see kmsg_ns_run); the saved logs live in a
// temporary directory, whose whole tree is compared after each run.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// kmsg_ns_run with `args`; both its streams are drained as it writes, so neither can
// fill up a pipe nobody reads.
testsupport::ProcessResult runHelper(const std::vector<std::string> &args) {
    std::vector<std::string> argv{KMSG_NS_RUN};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProcess(argv);
}

// Why the cases cannot run here; empty when they can.
const std::string &skipReason() {
    static const std::string reason = [] {
        if (geteuid() != 0) return std::string("needs root to mount a tmpfs over /proc in a private namespace");
        testsupport::ProcessResult probe;
        try {
            probe = runHelper({"--probe"});
        } catch (const std::exception &e) {
            probe.err = e.what();
        }
        if (probe.status != 0) return "no private mount namespace here: " + probe.err;
        return std::string();
    }();
    return reason;
}

// Bytes and NULs, several megabytes, with NUL runs that cross the copy's blocks.
const std::string &binaryLog() {
    static const std::string bytes = [] {
        std::mt19937 random(417);
        std::string data(5 * 1024 * 1024 + 4321, '\0');
        for (char &byte : data) byte = static_cast<char>(random() & 0xff);
        for (size_t at = 1000; at < data.size(); at += 700001)
            std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(at), std::min<size_t>(90000, data.size() - at), '\0');
        return data;
    }();
    return bytes;
}

const std::string kTextLog = "<6>[    0.000000] Booting Linux on physical CPU 0x0\n<3>[   42.000000] last line\n";

// Without the content: a mismatch of megabytes would bury the report.
testing::AssertionResult sameBytes(const std::string &actual, const std::string &expected) {
    if (actual == expected) return testing::AssertionSuccess();
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", first difference at byte " << (diff.first - actual.begin());
}

enum class Source { Text, Binary, Missing, Directory };

// Tree entries, relative to the case's root, as the listing writes them:
// "logs/name" a file (created holding "old " + the entry), "logs/name/" a
// directory, "logs/name@target" a symbolic link, "logs/name|" a FIFO.
// In texts, {dir} stands for the saved-log directory with its "/", {bare} for the
// same without it, {root} for the root with its "/".
struct Case {
    Case(const char *name, std::vector<std::string> args, std::vector<std::string> before,
         std::vector<std::string> out, std::vector<std::string> after, std::string saved, int status = 0,
         std::vector<std::string> err = {}, Source source = Source::Text, bool tmpIsLogs = false,
         bool smallDevice = false)
        : name(name), args(std::move(args)), before(std::move(before)), out(std::move(out)),
          after(std::move(after)), saved(std::move(saved)), status(status), err(std::move(err)),
          source(source), tmpIsLogs(tmpIsLogs), smallDevice(smallDevice) {}

    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> before;
    std::vector<std::string> out;    // standard output lines
    std::vector<std::string> after;  // the whole tree ("logs/" always there)
    std::string saved;               // the entry holding the saved log, if any
    int status;
    std::vector<std::string> err;    // parts of standard error; none: it stays empty
    Source source;
    bool tmpIsLogs;                  // /tmp shows the saved-log directory
    bool smallDevice;                // the saved-log directory is a 64 KiB file system
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::string L(const char *number) { return std::string("logs/lastkmsg.") + number; }
std::string cat(const char *number) { return std::string("cat /proc/last_kmsg > {dir}lastkmsg.") + number; }
std::string rm(const char *number) { return std::string("rm {dir}lastkmsg.") + number; }

const std::string kNothingRotated = "kmsgkeeper: the new log was not saved whole; no old log was deleted";
// A directory name long enough that "lastkmsg.NNNN" appended to it passes NAME_MAX.
const std::string kLongName(250, 'd');

const std::vector<std::string> kUsage = {
    "usage: kmsgkeeper <cmd1> [parameter1] <cmd2> [parameter2] ",
    "  save num logs to /userdata/    exp:kmsgkeeper -t num",
    "  save num logs to /savepath/    exp:kmsgkeeper -t num -p /savepath/",
};

Case usage(const char *name, std::vector<std::string> args) {
    return {name, std::move(args), {L("0000")}, kUsage, {L("0000")}, ""};
}

const std::vector<Case> &cases() {
    static const std::vector<Case> table = {
        {"EmptyDirectory", {"-t", "3", "-p", "{dir}"}, {}, {cat("0000")}, {L("0000")}, L("0000")},
        {"ThreeLogsCountThree", {"-p", "{dir}", "-t", "3"}, {L("0000"), L("0001"), L("0002")},
         {cat("0003"), rm("0000")}, {L("0001"), L("0002"), L("0003")}, L("0003")},
        {"FiveLogsCountOne", {"-t", "1", "-p", "{dir}"}, {L("0000"), L("0001"), L("0002"), L("0003"), L("0004")},
         {cat("0005"), rm("0000"), rm("0001"), rm("0002"), rm("0003"), rm("0004")}, {L("0005")}, L("0005")},
        {"CountThatIsNoNumberKeepsOnlyTheNew", {"-t", "many", "-p", "{dir}"}, {L("0000"), L("0001")},
         {cat("0002"), rm("0000"), rm("0001")}, {L("0002")}, L("0002")},
        {"NegativeCountDeletesNothing", {"-t", "-2", "-p", "{dir}"}, {L("0000"), L("0001"), L("0002")},
         {cat("0003")}, {L("0000"), L("0001"), L("0002"), L("0003")}, L("0003")},
        {"CountReadLikeAtoi", {"-t", " +2x", "-p", "{dir}"}, {L("0000"), L("0001"), L("0002")},
         {cat("0003"), rm("0000"), rm("0001")}, {L("0002"), L("0003")}, L("0003")},

        {"From00ff", {"-t", "5", "-p", "{dir}"}, {L("00fe"), L("00ff")},
         {cat("0100")}, {L("00fe"), L("00ff"), L("0100")}, L("0100")},
        {"From0fff", {"-t", "5", "-p", "{dir}"}, {L("0ffe"), L("0fff")},
         {cat("1000")}, {L("0ffe"), L("0fff"), L("1000")}, L("1000")},
        {"FromFfff", {"-t", "3", "-p", "{dir}"}, {L("fffe"), L("ffff")},
         {cat("10000")}, {L("fffe"), L("ffff"), L("10000")}, L("10000")},
        // lastkmsg.ffff stays the greatest name, so 10000 comes again: taken, so
        // the log goes under the next free number and 10000 keeps its bytes until
        // the rotation takes it as the first in byte order.
        {"AfterFfffTheTakenNameIsSkipped", {"-t", "2", "-p", "{dir}"}, {L("fffe"), L("ffff"), L("10000")},
         {cat("10001"), rm("10000"), rm("fffe")}, {L("ffff"), L("10001")}, L("10001")},
        {"NonHexGreatestNameDoesNotOverwrite", {"-t", "5", "-p", "{dir}"}, {L("0001"), L("zzzz")},
         {cat("0002")}, {L("0001"), L("0002"), L("zzzz")}, L("0002")},
        {"ShortNumberAndUpperCaseName", {"-t", "2", "-p", "{dir}"}, {"logs/LASTKMSG.0009", L("abc")},
         {cat("0abd"), "rm {dir}LASTKMSG.0009"}, {L("0abd"), L("abc")}, L("0abd")},
        {"OnlyFourDigitsAreRead", {"-t", "5", "-p", "{dir}"}, {L("12345")},
         {cat("1235")}, {L("1235"), L("12345")}, L("1235")},
        {"NoDigitsReadAsZero", {"-t", "5", "-p", "{dir}"}, {L("x")}, {cat("0001")}, {L("0001"), L("x")}, L("0001")},

        {"OnlyFilesAndLinksNamedLikeLogsCount", {"-t", "1", "-p", "{dir}"},
         {L("0000"), L("0001"), L("0005/"), L("0005/keep"), L("0007|"), "logs/lastkmsg0009", "logs/notes.lastkmsg.0009"},
         {cat("0002"), rm("0000"), rm("0001")},
         {L("0002"), L("0005/"), L("0005/keep"), L("0007|"), "logs/lastkmsg0009", "logs/notes.lastkmsg.0009"}, L("0002")},
        {"LinksCountAndOnlyTheLinkGoes", {"-t", "1", "-p", "{dir}"}, {"victim", L("0000@../victim"), L("0001")},
         {cat("0002"), rm("0000"), rm("0001")}, {"victim", L("0002")}, L("0002")},
        {"LinkUnderTheNextNameIsNotFollowed", {"-t", "3", "-p", "{dir}"}, {"victim", L("ffff"), L("10000@../victim")},
         {cat("10001")}, {"victim", L("ffff"), L("10000@../victim"), L("10001")}, L("10001")},
        {"FifoUnderTheNextNameIsNotOpened", {"-t", "5", "-p", "{dir}"}, {L("0000"), L("0001|")},
         {cat("0002")}, {L("0000"), L("0001|"), L("0002")}, L("0002")},
        {"FolderUnderTheNextNameIsSkipped", {"-t", "2", "-p", "{dir}"},
         {L("0000"), L("0001"), L("0002"), L("0003/")}, {cat("0004"), rm("0000"), rm("0001")},
         {L("0002"), L("0003/"), L("0004")}, L("0004")},
        // The directory text is a plain prefix: a long last component makes every
        // target name too long to create.
        {"TargetCannotBeCreatedNothingRotated", {"-p", "{root}" + kLongName, "-t", "0"},
         {kLongName + "/", kLongName + "/lastkmsg.0000"}, {"cat /proc/last_kmsg > {root}" + kLongName + "lastkmsg.0001"},
         {kLongName + "/", kLongName + "/lastkmsg.0000"}, "", 0,
         {"lastkmsg.0001: File name too long", kNothingRotated}},
        {"ControlBytesInNamesAreEscaped", {"-t", "1", "-p", "{dir}"}, {"logs/lastkmsg.\x1b[2J\n"},
         {cat("0001"), "rm {dir}lastkmsg.\\x1b[2J\\x0a"}, {L("0001")}, L("0001")},

        {"DirectoryWithoutSlashIsAPlainPrefix", {"-p", "{bare}", "-t", "3"}, {},
         {"cat /proc/last_kmsg > {bare}lastkmsg.0000"}, {"logslastkmsg.0000"}, "logslastkmsg.0000"},
        // Without the "/" the names listed in logs/ are removed beside it, where
        // one of them is a FIFO: it stays, and the other removal still happens.
        {"FailedRemovalDoesNotStopTheOthers", {"-p", "{bare}", "-t", "0"},
         {L("0000"), L("0001"), "logslastkmsg.0000|", "logslastkmsg.0001"},
         {"cat /proc/last_kmsg > {bare}lastkmsg.0002", "rm {bare}lastkmsg.0000", "rm {bare}lastkmsg.0001"},
         {L("0000"), L("0001"), "logslastkmsg.0000|", "logslastkmsg.0002"}, "logslastkmsg.0002", 0,
         {"{bare}lastkmsg.0000: not a regular file or symbolic link"}},
        {"ThirdWordNotExamined", {"-t", "3", "-x", "{dir}"}, {L("0000")},
         {cat("0001")}, {L("0000"), L("0001")}, L("0001")},
        {"FirstFormSavesIntoTmp", {"-t", "2"}, {L("0000"), L("0001"), L("0002")},
         {"cat /proc/last_kmsg > /tmp/lastkmsg.0003", "rm /tmp/lastkmsg.0000", "rm /tmp/lastkmsg.0001"},
         {L("0002"), L("0003")}, L("0003"), 0, {}, Source::Text, true},

        usage("UsageForNoWords", {}),
        usage("UsageForOneWord", {"-t"}),
        usage("UsageForThreeWords", {"-t", "3", "-p"}),
        usage("UsageForFiveWords", {"-t", "3", "-p", "{dir}", "x"}),
        usage("UsageWithoutT", {"-x", "3"}),
        usage("UsageWithoutTInSecondForm", {"-x", "3", "-p", "{dir}"}),
        usage("UsageWithoutTInThirdForm", {"-p", "{dir}", "-x", "3"}),

        {"MissingDirectory", {"-t", "3", "-p", "{root}absent/"}, {}, {}, {}, "", 1,
         {"Open dir error...: No such file or directory"}},
        // Nothing saved: no empty file is left, and no old log goes.
        {"MissingSourceRotatesNothing", {"-t", "1", "-p", "{dir}"}, {L("0000")}, {cat("0001")},
         {L("0000")}, "", 0, {"/proc/last_kmsg: No such file or directory", kNothingRotated}, Source::Missing},
        {"UnreadableSourceRotatesNothing", {"-t", "0", "-p", "{dir}"}, {L("0000")}, {cat("0001")},
         {L("0000")}, "", 0, {"/proc/last_kmsg: Is a directory", kNothingRotated}, Source::Directory},
        {"BinarySourceCopiedExactly", {"-t", "3", "-p", "{dir}"}, {}, {cat("0000")},
         {L("0000")}, L("0000"), 0, {}, Source::Binary},
        // The device fills up during the copy: what was written stays, no old log goes.
        {"FullDeviceKeepsThePartialLogAndRotatesNothing", {"-t", "1", "-p", "{dir}"}, {L("0000"), L("0001")},
         {cat("0002")}, {L("0000"), L("0001"), L("0002")}, "", 0,
         {"{dir}lastkmsg.0002: No space left on device", kNothingRotated}, Source::Binary, false, true},
    };
    return table;
}

// One case's files: base/ holds the source, base/root/ the tree under comparison,
// base/root/logs/ the saved-log directory.
class KmsgkeeperRun : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!skipReason().empty()) GTEST_SKIP() << skipReason();
        base_.emplace();
        root_ = fs::path(base_->path()) / "root";
        logs_ = root_ / "logs";
        fs::create_directories(logs_);
    }
    void TearDown() override {
        if (mounted_) umount2(logs_.c_str(), MNT_DETACH);
    }

    // A file system too small for a log of megabytes, mounted over the saved-log
    // directory (kmsg_ns_run's namespace starts as a copy of this one).
    void mountSmallDevice() {
        if (mount("kmsgkeeper_test", logs_.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a small file system: " << std::strerror(errno);
        mounted_ = true;
    }

    std::string expand(std::string text) const {
        const std::pair<std::string, std::string> marks[] = {
            {"{dir}", logs_.string() + "/"}, {"{bare}", logs_.string()}, {"{root}", root_.string() + "/"}};
        for (const auto &[mark, value] : marks)
            for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
        return text;
    }

    void create(const std::string &entry) const {
        const fs::path path = root_ / entry.substr(0, entry.find_first_of("@|"));
        if (entry.back() == '/') {
            fs::create_directories(path);
        } else if (entry.find('@') != std::string::npos) {
            fs::create_symlink(entry.substr(entry.find('@') + 1), path);
        } else if (entry.back() == '|') {
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
        } else {
            writeFile(path, "old " + entry);
        }
    }

    std::set<std::string> listing() const {
        std::set<std::string> entries;
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root_)) {
            std::string name = entry.path().lexically_relative(root_).string();
            const fs::file_status status = entry.symlink_status();
            if (fs::is_directory(status)) name += "/";
            if (fs::is_symlink(status)) name += "@" + fs::read_symlink(entry.path()).string();
            if (fs::is_fifo(status)) name += "|";
            entries.insert(name);
        }
        return entries;
    }

    std::optional<testsupport::TempDir> base_;
    fs::path root_, logs_;
    bool mounted_ = false;
};

TEST_P(KmsgkeeperRun, PrintsSavesAndRotates) {
    const Case &c = GetParam();
    if (c.smallDevice) {
        mountSmallDevice();
        if (IsSkipped()) return;
    }
    for (const std::string &entry : c.before) ASSERT_NO_FATAL_FAILURE(create(entry));

    std::string source;
    std::vector<std::string> args;
    if (c.source == Source::Text || c.source == Source::Binary) {
        source = c.source == Source::Text ? kTextLog : binaryLog();
        ASSERT_NO_FATAL_FAILURE(writeFile(base_->file("last_kmsg"), source));
        args = {"--source", base_->file("last_kmsg")};
    } else if (c.source == Source::Directory) {
        args = {"--source-dir"};
    }
    if (c.tmpIsLogs) args.insert(args.end(), {"--tmp", logs_.string()});
    args.insert(args.end(), {"--", KMSGKEEPER});
    for (const std::string &arg : c.args) args.push_back(expand(arg));

    const testsupport::ProcessResult run = runHelper(args);

    EXPECT_EQ(run.status, c.status) << run.err;
    std::string out;
    for (const std::string &line : c.out) out += expand(line) + "\n";
    EXPECT_EQ(run.out, out);
    if (c.err.empty()) {
        EXPECT_EQ(run.err, "");
    }
    for (const std::string &part : c.err) EXPECT_NE(run.err.find(expand(part)), std::string::npos) << run.err;

    std::set<std::string> after(c.after.begin(), c.after.end());
    after.insert("logs/");
    EXPECT_EQ(listing(), after);
    const std::set<std::string> before(c.before.begin(), c.before.end());
    for (const std::string &entry : after) {
        const fs::path path = root_ / entry;
        if (entry == c.saved) {
            EXPECT_TRUE(sameBytes(readFile(path), source)) << entry;
        } else if (before.count(entry) && fs::is_regular_file(fs::symlink_status(path))) {
            EXPECT_EQ(readFile(path), "old " + entry) << entry;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KmsgkeeperRun, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
