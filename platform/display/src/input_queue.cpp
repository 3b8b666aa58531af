// The system input queue.
#include "display/input.h"

#include <utility>

namespace display {

void InputQueue::push(const InputEvent& e) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        ++pushed_;
        if (!wake_) return;
        wake = wake_;
        // Counted under the same lock as the copy, so set_wakeup cannot see zero between the copy
        // and the call.
        ++waking_;
    }
    // Called with the mutex released, so the function may itself use pop() or empty().
    wake();
    std::lock_guard lock(mutex_);
    if (--waking_ == 0) wake_done_.notify_all();
}

std::optional<InputEvent> InputQueue::pop() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    InputEvent e = events_.front();
    events_.pop_front();
    ++popped_;
    return e;
}

bool InputQueue::empty() const {
    std::lock_guard lock(mutex_);
    return events_.empty();
}

uint64_t InputQueue::pushed() const {
    std::lock_guard lock(mutex_);
    return pushed_;
}

// Reads both under one lock: a true result means every event up to *pushed has been popped.
bool InputQueue::drained(uint64_t* pushed) const {
    std::lock_guard lock(mutex_);
    *pushed = pushed_;
    return events_.empty();
}

void InputQueue::counts(uint64_t* pushed, uint64_t* popped) const {
    std::lock_guard lock(mutex_);
    *pushed = pushed_;
    *popped = popped_;
}

// Once this returns, the old function is no longer running, so what it captured may go. Calling
// this from inside the wake function would wait forever on its own count.
void InputQueue::set_wakeup(std::function<void()> wake) {
    std::unique_lock lock(mutex_);
    wake_ = std::move(wake);
    // Pushes already past the copy may still be calling the old function.
    wake_done_.wait(lock, [this] { return waking_ == 0; });
}

} // namespace display
