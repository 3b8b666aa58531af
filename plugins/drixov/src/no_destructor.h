// Storage for the library's process-wide objects: built on first use and
// never destroyed, so a thread still inside the library while the process
// exits never meets a destroyed object.
#pragma once

#include <new>
#include <utility>

namespace drixov {

template <class T> class NoDestructor {
  public:
    template <class... A> explicit NoDestructor(A&&... args) {
        new (storage_) T(std::forward<A>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() { return &get(); }
    T& operator*() { return get(); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace drixov
