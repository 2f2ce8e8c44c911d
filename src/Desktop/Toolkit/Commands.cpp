#include "Desktop/Toolkit/Commands.hpp"

#include "Helpers/Error/Error.hpp"

#include <QDebug>

namespace Nirk::ZStdTool::Toolkit {

void StartDetached(QCoro::Task<> task) {
    // The task is an argument, not a capture: it lives in the coroutine's frame.
    [](QCoro::Task<> inner) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            // Nobody awaits the command: its failure ends here, but not unseen.
            qWarning().noquote() << "A command failed:"
                                 << QString::fromStdString(ErrorMessageChain(std::current_exception()));
        }
    }(std::move(task));
}

} // namespace Nirk::ZStdTool::Toolkit
