// bench-proc: runs one command as a child process and measures it from outside.
//
//   bench-proc [--stamps FILE] [--kill-at DIR BYTES] -- COMMAND [ARGS...]
//
// Prints one line when the command has ended:
//   rc=N wall=SECONDS cpu=SECONDS maxrss_kb=KB hwm_kb=KB killed_at=BYTES
// maxrss_kb is the kernel's peak for the command and every child it waited for (wait4);
// hwm_kb is the command's own VmHWM, as last sampled while it ran (every 10 ms, every 1 ms
// with --kill-at); killed_at is -1 unless --kill-at fired.
//
// --stamps FILE  the command's standard output goes through a pipe; each line is written to
//                FILE as "<seconds since the start> <VmHWM kB at that moment> <line>".
// --kill-at      SIGKILL the command as soon as the regular files in DIR and below it hold
//                BYTES or more (each file counted by the bytes written, not its holes).
// The command's environment carries BENCH_T0_NS, CLOCK_MONOTONIC just before the start, so a
// probe inside it can measure from the same moment.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// VmHWM of a running process in kB; -1 once it is gone.
long HighWaterKb(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "VmHWM:", 6) == 0) {
            kb = strtol(line + 6, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return kb;
}

// Bytes the regular files in `dir` and below it hold: a file's size, or its allocated blocks
// when fewer (a file made to its full length ahead of its data counts by what was written).
// Links are not followed.
long long FolderBytes(int dirFd) {
    DIR* d = fdopendir(dirFd);
    if (!d) {
        close(dirFd);
        return 0;
    }
    long long total = 0;
    while (dirent* entry = readdir(d)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        struct stat st;
        if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            total += std::min<long long>(st.st_size, static_cast<long long>(st.st_blocks) * 512);
        } else if (S_ISDIR(st.st_mode)) {
            const int sub = openat(dirfd(d), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) total += FolderBytes(sub);
        }
    }
    closedir(d);
    return total;
}

long long FolderBytes(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : FolderBytes(fd);
}

[[noreturn]] void Usage() {
    fprintf(stderr, "usage: bench-proc [--stamps FILE] [--kill-at DIR BYTES] -- COMMAND [ARGS...]\n");
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string stampsPath, killDir;
    long long killBytes = -1;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--stamps" && i + 1 < argc) {
            stampsPath = argv[++i];
        } else if (arg == "--kill-at" && i + 2 < argc) {
            killDir = argv[++i];
            char* end = nullptr;
            killBytes = strtoll(argv[++i], &end, 10);
            if (*end != '\0' || killBytes <= 0) Usage();
        } else {
            Usage();
        }
    }
    if (i >= argc) Usage();

    FILE* stamps = nullptr;
    int out[2] = {-1, -1};
    if (!stampsPath.empty()) {
        stamps = fopen(stampsPath.c_str(), "w");
        if (!stamps || pipe2(out, O_CLOEXEC) != 0) {
            perror("bench-proc");
            return 2;
        }
    }
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const std::string t0Text = std::to_string(static_cast<long long>(t0.tv_sec) * 1000000000LL + t0.tv_nsec);
    setenv("BENCH_T0_NS", t0Text.c_str(), 1);
    const double start = Now();
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        if (out[1] >= 0) dup2(out[1], STDOUT_FILENO);
        execvp(argv[i], argv + i);
        _exit(127);
    }
    if (out[1] >= 0) close(out[1]);

    long hwm = -1;
    long long killedAt = -1;
    std::string pending;
    auto takeOutput = [&](bool blocking, int timeoutMs) {
        if (out[0] < 0) {
            if (timeoutMs > 0) usleep(timeoutMs * 1000);
            return;
        }
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, blocking ? timeoutMs : 0) <= 0) return;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            close(out[0]);
            out[0] = -1;
            return;
        }
        const double t = Now() - start;
        const long now = HighWaterKb(child);
        if (now > hwm) hwm = now;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            fprintf(stamps, "%.4f %ld %s\n", t, hwm, pending.substr(0, nl).c_str());
        fflush(stamps);
    };

    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return 2;
        const long now = HighWaterKb(child);
        if (now > hwm) hwm = now;
        if (killBytes > 0 && killedAt < 0) {
            const long long bytes = FolderBytes(killDir);
            if (bytes >= killBytes) {
                kill(child, SIGKILL);
                killedAt = bytes;
            }
        }
        takeOutput(true, killBytes > 0 ? 1 : 10);
    }
    const double wall = Now() - start;
    // What the command wrote before it ended (a child it left running may hold the pipe open).
    while (out[0] >= 0) {
        const int before = out[0];
        takeOutput(true, 50);
        if (out[0] == before) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
        }
    }
    if (stamps) {
        if (!pending.empty()) fprintf(stamps, "%.4f %ld %s\n", wall, hwm, pending.c_str());
        fclose(stamps);
    }
    const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    printf("rc=%d wall=%.4f cpu=%.4f maxrss_kb=%ld hwm_kb=%ld killed_at=%lld\n", rc, wall, cpu,
           usage.ru_maxrss, hwm, killedAt);
    return 0;
}
