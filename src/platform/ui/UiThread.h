// The blocking hand-off from any thread to the UI thread, the equivalent of sending a window message: the work
// runs on the UI thread and the caller waits until it has finished. Called on the UI thread it simply runs the
// work. A worker must not call it while the UI thread is waiting for that worker (that would never return).
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

void SendToUiThread(const std::function<void()>& work);

// The same, handing back the work's result.
template <typename Work>
requires(!std::is_void_v<std::invoke_result_t<Work&>>) std::invoke_result_t<Work&> SendToUiThread(Work&& work) {
    std::optional<std::invoke_result_t<Work&>> result;
    SendToUiThread(std::function<void()>([&] { result.emplace(work()); }));
    return std::move(*result);
}

// True on the thread that runs the application's event loop (or when there is no application object).
bool OnUiThread();
