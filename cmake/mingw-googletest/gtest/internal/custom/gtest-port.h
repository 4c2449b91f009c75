// GoogleTest's customisation header, in place of its own (empty) one for mingw builds.
//
// mingw's default (win32) thread model has no std::mutex or std::condition_variable.
// GoogleTest 1.12 needs them on Windows for one helper only, Notification, which serves
// its own thread tests and none of ours; this gives it one that needs neither.
#ifndef KESTOVA_MINGW_GTEST_CUSTOM_PORT_H
#define KESTOVA_MINGW_GTEST_CUSTOM_PORT_H

#include <atomic>

// As <windows.h> declares it; including that here would give every test its macros.
extern "C" __declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
  public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { notified_.store(true); }
    void WaitForNotification() {
        while (!notified_.load()) {
            Sleep(0);
        }
    }

  private:
    std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing

#endif
