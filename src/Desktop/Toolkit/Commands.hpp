#pragma once

#include <QCoro/QCoroTask>

namespace Nirk::ZStdTool::Toolkit {

// Starts a command that nobody awaits, as a button does: it runs on, and
// whatever it lets escape ends it here instead of the program.
void StartDetached(QCoro::Task<> task);

} // namespace Nirk::ZStdTool::Toolkit
