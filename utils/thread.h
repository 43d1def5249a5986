#pragma once
// A worker thread: created suspended, named for debuggers, joined without time limit.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace Utils {

class Thread {
public:
    using Function = std::function<void(void*)>;

    // Creates the thread suspended: the function does not run until Resume().
    // The thread logs "THREAD BEGIN", calls function(argument), logs "THREAD END".
    Thread(void* argument, std::wstring name, Function function);
    // Joins (a thread never resumed is released without running the function).
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Resume();
    // Waits without time limit; afterwards Id() is -1. Safe to call more than once. Must not be
    // called from the thread itself.
    void Join();
    // The system thread id, -1 when there is no thread.
    int32_t Id() const;
    // True when called on this thread.
    bool IsCurrent() const;
    const std::wstring& Name() const { return name_; }

private:
    // The body of every thread: logs "THREAD BEGIN", runs the function, logs "THREAD END".
    static void CallBack(const Function& function, void* argument);

    struct State;
    std::wstring name_;
    State* state_;
};

}  // namespace Utils
