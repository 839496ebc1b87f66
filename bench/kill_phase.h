#pragma once

#include <QString>

namespace tunnelyard::bench {

// Which step of the start-up a SIGKILL interrupted, told from the temporary files it left in the
// program folder and the executable folder, else from the last milestone of its activity log.
QString kill_phase(const QString& log, const QString& program_folder, const QString& executable_folder);

}  // namespace tunnelyard::bench
