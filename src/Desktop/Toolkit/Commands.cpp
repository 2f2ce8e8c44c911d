#include "Desktop/Toolkit/Commands.hpp"

namespace Nirk::ZStdTool::Toolkit {

void StartDetached(QCoro::Task<> task) {
    // The task is an argument, not a capture: it lives in the coroutine's frame.
    [](QCoro::Task<> inner) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
        }
    }(std::move(task));
}

} // namespace Nirk::ZStdTool::Toolkit
