#pragma once

#include <QCoro/QCoroTask>

namespace Nirk::ZStdTool::Toolkit {

// Starts a command that nobody awaits, as a button does: it runs on, and
// whatever it lets escape ends it here, in a warning of the log, instead of
// ending the program.
void StartDetached(QCoro::Task<> task);

} // namespace Nirk::ZStdTool::Toolkit
