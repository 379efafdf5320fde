// Runs a program in a private mount namespace whose /proc is a fresh tmpfs holding
// the caller's last_kmsg, so that the program reads the real path while the host's
// /proc stays untouched. The real /proc stays visible under /proc/.host, with
// links for self, thread-self and the program's own process entry. The only trace
// outside the namespace is an empty directory under /tmp, removed before the
// program starts.
//
//   kmsg_ns_run [--source FILE | --source-dir] [--tmp DIR] -- PROGRAM [ARGS...]
//   kmsg_ns_run --probe
//
// --source FILE   /proc/last_kmsg shows FILE (without it there is no last_kmsg)
// --source-dir    /proc/last_kmsg is a directory: it opens, but cannot be read
// --tmp DIR       /tmp shows DIR
// --probe         only set the namespace up, then exit 0
//
// Exit status 125, with a line on standard error, when the namespace cannot be set
// up; otherwise that of PROGRAM.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const int kSetupFailed = 125;
std::string g_stage;  // where the new /proc is put together; removed on failure

[[noreturn]] void fail(const char *step, const std::string &what) {
    std::fprintf(stderr, "kmsg_ns_run: %s %s: %s\n", step, what.c_str(), std::strerror(errno));
    if (!g_stage.empty()) {
        umount2(g_stage.c_str(), MNT_DETACH);
        rmdir(g_stage.c_str());
    }
    _exit(kSetupFailed);
}

[[noreturn]] void usage() {
    std::fputs("usage: kmsg_ns_run [--source FILE | --source-dir] [--tmp DIR] -- PROGRAM [ARGS...]\n"
               "       kmsg_ns_run --probe\n",
               stderr);
    _exit(2);
}

void bind(const std::string &from, const std::string &to) {
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail(("bind " + from + " on").c_str(), to);
}

}  // namespace

int main(int argc, char *argv[]) {
    std::string source, tmp;
    bool sourceDir = false, probe = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word == "--source" && i + 1 < argc) {
            source = argv[++i];
        } else if (word == "--tmp" && i + 1 < argc) {
            tmp = argv[++i];
        } else if (word == "--source-dir") {
            sourceDir = true;
        } else if (word == "--probe") {
            probe = true;
        } else {
            usage();
        }
    }
    if (!probe && i >= argc) usage();

    // Opened now: once /tmp is replaced the program's path may no longer lead to it.
    int program = -1;
    if (!probe && (program = open(argv[i], O_PATH | O_CLOEXEC)) < 0) fail("open", argv[i]);

    if (unshare(CLONE_NEWNS) != 0) fail("unshare", "the mount namespace");
    // Shared mounts would carry everything below back into the host's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("make private", "/");

    // The new /proc is put together aside and then moved into place, so that the
    // real one stays reachable under /proc/.host: sanitizer runtimes read their
    // own process's entries (maps, task) through the links made here.
    char stage[] = "/tmp/kmsg_ns_run.XXXXXX";
    if (mkdtemp(stage) == nullptr) fail("create", stage);
    g_stage = stage;
    if (mount("kmsg_ns_run", stage, "tmpfs", 0, "mode=0755") != 0) fail("mount a tmpfs on", stage);
    if (mkdir((g_stage + "/.host").c_str(), 0755) != 0) fail("create", g_stage + "/.host");
    bind("/proc", g_stage + "/.host");
    for (const std::string &entry : {std::string("self"), std::string("thread-self"), std::to_string(getpid())})
        if (symlink((".host/" + entry).c_str(), (g_stage + "/" + entry).c_str()) != 0) fail("link", entry);

    const std::string lastKmsg = g_stage + "/last_kmsg";
    if (!source.empty()) {
        const int fd = open(lastKmsg.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0) fail("create", lastKmsg);
        close(fd);
        bind(source, lastKmsg);
    } else if (sourceDir && mkdir(lastKmsg.c_str(), 0755) != 0) {
        fail("create", lastKmsg);
    }
    if (mount(stage, "/proc", nullptr, MS_MOVE, nullptr) != 0) fail("move the new /proc from", stage);
    g_stage.clear();
    rmdir(stage);

    if (!tmp.empty()) bind(tmp, "/tmp");
    if (probe) return 0;

    execveat(program, "", argv + i, environ, AT_EMPTY_PATH);
    // User-mode emulators may lack execveat (qemu before 8), and the kernel refuses
    // a close-on-exec descriptor whose program needs an interpreter (binfmt_misc):
    // the descriptor's link in the real /proc leads to the same file.
    const std::string viaProc = "/proc/self/fd/" + std::to_string(program);
    execv(viaProc.c_str(), argv + i);
    fail("run", argv[i]);
}
