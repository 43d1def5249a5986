#include "utils/thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/system_info.h"
#include "platform/utf8.h"
#include "utils/log.h"

namespace Utils {

struct Thread::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;    // the thread published its id
    bool resumed = false;    // Resume() was called
    bool cancelled = false;  // released without ever being resumed
    std::atomic<int32_t> id{-1};
    std::thread thread;
};

void Thread::CallBack(const Function& function, void* argument) {
    UTILS_LOG("THREAD BEGIN\r\n");
    if (function) function(argument);
    UTILS_LOG("THREAD END\r\n");
}

Thread::Thread(void* argument, std::wstring name, Function function)
    : name_(std::move(name)), state_(new State) {
    State* state = state_;
    const std::string narrowName = platform::WideToUtf8(name_);
    state->thread = std::thread([state, argument, narrowName, function = std::move(function)] {
        const auto tid = static_cast<int32_t>(platform::CurrentThreadId());
        platform::SetCurrentThreadName(narrowName.empty() ? "t" + std::to_string(tid) : narrowName);
        std::unique_lock<std::mutex> lock(state->mutex);
        state->id = tid;
        state->started = true;
        state->changed.notify_all();
        state->changed.wait(lock, [state] { return state->resumed || state->cancelled; });
        if (state->cancelled) return;
        lock.unlock();
        CallBack(function, argument);
    });
    // The id is known once the constructor returns, as with a thread created suspended.
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait(lock, [state] { return state->started; });
}

Thread::~Thread() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->resumed) state_->cancelled = true;
        state_->changed.notify_all();
    }
    if (state_->thread.joinable()) {
        if (state_->thread.get_id() == std::this_thread::get_id()) {
            state_->thread.detach();  // destroyed by its own function: it ends by itself
        } else {
            state_->thread.join();
        }
    }
    delete state_;
}

void Thread::Resume() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->resumed = true;
    state_->changed.notify_all();
}

void Thread::Join() {
    if (!state_->thread.joinable() || IsCurrent()) return;
    {
        // A thread that was never resumed would wait for ever: let it go without running.
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->resumed) state_->cancelled = true;
        state_->changed.notify_all();
    }
    state_->thread.join();
    state_->id = -1;
}

int32_t Thread::Id() const {
    return state_->id;
}

bool Thread::IsCurrent() const {
    return state_->thread.get_id() == std::this_thread::get_id();
}

}  // namespace Utils
