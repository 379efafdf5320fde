#include "kmsgkeeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kmsgkeeper {
namespace {

const char kSource[] = "/proc/last_kmsg";
const char kPrefix[] = "lastkmsg.";
const size_t kPrefixLength = sizeof kPrefix - 1;
const size_t kNumberDigits = 4;

// Names come from the directory listing and the command line: a control byte in
// one must not reach a terminal or split a line of the log, so every byte outside
// printable ASCII (and the backslash that introduces the escape) is written as \xNN.
std::string printable(const std::string &text) {
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || byte == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

void printLine(const std::string &command, const std::string &path) {
    std::fputs((command + printable(path)).c_str(), stdout);
    std::fputc('\n', stdout);
    // Start-up scripts often merge both streams into one log; flushing each line
    // keeps a diagnostic right after the line it belongs to.
    std::fflush(stdout);
}

void reportFailure(const char *what, const std::string &path, const char *reason) {
    std::fprintf(stderr, "kmsgkeeper: %s %s: %s\n", what, printable(path).c_str(), reason);
}

void reportFailure(const char *what, const std::string &path, int error) {
    reportFailure(what, path, std::strerror(error));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// /proc files report no size, so the copy runs until end of file, a block at a
// time: the log may be large and is never held in memory as a whole. True when
// everything was copied.
bool copyUntilEnd(int from, int to, const std::string &target) {
    std::vector<char> block(64 * 1024);
    for (;;) {
        const ssize_t got = read(from, block.data(), block.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            reportFailure("cannot read", kSource, errno);
            return false;
        }
        if (!writeAll(to, block.data(), static_cast<size_t>(got))) {
            reportFailure("cannot write", target, errno);
            return false;
        }
    }
}

// O_EXCL: an existing name, whatever it is (an earlier log, a link planted in the
// world-writable default directory, a FIFO, a folder), is never opened, so no
// saved log is truncated and no link is followed. The next number is tried
// instead; each refusal is an entry of the directory, so the search ends.
int createTarget(const std::string &dir, unsigned long long number, std::string &name, int &error) {
    for (;; ++number) {
        name = kPrefix + numberText(number);
        const int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        if (fd >= 0 || error != EEXIST || number == ULLONG_MAX) return fd;
    }
}

}  // namespace

bool parseCommandLine(int argc, char *const argv[], Options &options) {
    if (argc == 3) {
        if (std::strcmp(argv[1], "-t") != 0) return false;
        options.dir = "/tmp/";
        options.count = parseCount(argv[2]);
        return true;
    }
    if (argc == 5) {
        if (std::strcmp(argv[1], "-p") == 0) {
            if (std::strcmp(argv[3], "-t") != 0) return false;
            options.dir = argv[2];
            options.count = parseCount(argv[4]);
            return true;
        }
        // The third word is accepted whatever it says.
        if (std::strcmp(argv[1], "-t") != 0) return false;
        options.dir = argv[4];
        options.count = parseCount(argv[2]);
        return true;
    }
    return false;
}

void printUsage() {
    std::puts("usage: kmsgkeeper <cmd1> [parameter1] <cmd2> [parameter2] ");
    std::puts("  save num logs to /userdata/    exp:kmsgkeeper -t num");
    std::puts("  save num logs to /savepath/    exp:kmsgkeeper -t num -p /savepath/");
}

int parseCount(const char *text) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool readFileList(const std::string &dir, std::vector<std::string> &filenames) {
    filenames.clear();
    DIR *stream = opendir(dir.c_str());
    if (stream == nullptr) {
        std::perror("Open dir error...");
        return false;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(stream);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        // Entries whose type the listing leaves unknown are skipped as well; "."
        // and ".." are directories and fall out here too.
        if (entry->d_type != DT_REG && entry->d_type != DT_LNK) continue;
        if (strncasecmp(entry->d_name, kPrefix, kPrefixLength) != 0) continue;
        filenames.emplace_back(entry->d_name);
    }
    closedir(stream);
    if (error != 0) {
        // With part of the list missing the next number could be one in use, and
        // the rotation would pick the wrong files: better to save nothing.
        reportFailure("cannot list", dir, error);
        return false;
    }
    // std::string compares bytes as unsigned char: plain byte order.
    std::sort(filenames.begin(), filenames.end());
    return true;
}

unsigned long long nextLogNumber(const std::vector<std::string> &filenames) {
    if (filenames.empty()) return 0;
    const std::string &greatest = filenames.back();
    const size_t end = std::min(greatest.size(), kPrefixLength + kNumberDigits);
    unsigned long long value = 0;
    for (size_t i = kPrefixLength; i < end && hexValue(greatest[i]) >= 0; ++i)
        value = value * 16 + static_cast<unsigned>(hexValue(greatest[i]));
    return value + 1;
}

std::string numberText(unsigned long long number) {
    char text[24];
    std::snprintf(text, sizeof text, "%.4llx", number);
    return text;
}

bool save_old(const std::string &dir, unsigned long long number, std::string &savedName) {
    int error = 0;
    const int to = createTarget(dir, number, savedName, error);
    const std::string target = dir + savedName;
    printLine(std::string("cat ") + kSource + " > ", target);
    if (to < 0) {
        reportFailure("cannot create", target, error);
        return false;
    }
    bool whole = false;
    const int from = open(kSource, O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        reportFailure("cannot read", kSource, errno);
    } else {
        whole = copyUntilEnd(from, to, target);
        close(from);
    }
    // An empty file holds nothing worth a number, and boots that keep failing must
    // not pile them up. A partial log is kept: its beginning may be all there is.
    struct stat status;
    const bool empty = fstat(to, &status) == 0 && status.st_size == 0;
    if (close(to) != 0) {
        reportFailure("cannot write", target, errno);
        whole = false;
    }
    if (!whole && empty && unlink(target.c_str()) != 0) reportFailure("cannot remove", target, errno);
    return whole;
}

void rotate(const std::string &dir, const std::vector<std::string> &filenames, int count) {
    // The new log is in no list: it was created under a name that was free.
    const size_t n = filenames.size();
    if (count < 0 || n < static_cast<size_t>(count)) return;
    // Keeping count - 1 old logs beside the new one; a count of 0 keeps none.
    const size_t doomed = count == 0 ? n : n - static_cast<size_t>(count) + 1;
    for (size_t i = 0; i < doomed; ++i) {
        const std::string path = dir + filenames[i];
        printLine("rm ", path);
        // The listing vouched for the entry in `dir`, but with a directory text
        // that lacks its "/" the path names another file: check it again.
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) {
            reportFailure("cannot remove", path, errno);
        } else if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
            reportFailure("cannot remove", path, "not a regular file or symbolic link");
        } else if (unlink(path.c_str()) != 0) {
            reportFailure("cannot remove", path, errno);
        }
    }
}

}  // namespace kmsgkeeper
