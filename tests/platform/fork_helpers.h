#pragma once
// Runs a function in a forked child and returns its exit status (the child's result).
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace forktest {

inline pid_t Spawn(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

// The child's exit code, or -1 when it did not exit normally.
inline int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int RunInChild(const std::function<int()>& body) {
    return Wait(Spawn(body));
}

}  // namespace forktest
