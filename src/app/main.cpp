// KAVORDEX: reads, writes and checks the firmware flash of an ATAPI optical
// drive through the IDE task-file registers.
#include <algorithm>
#include <cstdint>

#include "app/command_line.h"
#include "app/reports.h"
#include "app/run_log.h"
#include "app/usage.h"
#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_state.h"
#include "drive/drive_session.h"
#include "drive/error_exit.h"
#include "drive/platform.h"
#include "ops/ice_write_op.h"
#include "ops/inspect_op.h"
#include "ops/op_common.h"
#include "ops/part_list_op.h"
#include "ops/port_list_op.h"
#include "ops/read_op.h"
#include "ops/verify_op.h"
#include "ops/write_history.h"
#include "ops/write_op.h"

int main(int argc, char** argv) {
  OpenStandardDescriptors();
  PlatformStart(&argc, &argv, ProgramOptionArgs);
  if (!StandardOutputIsTerminal()) PipeConsole(MillisecondCounter);
  bFlashIdx = kUnknownFlashIdx;
  const bool fLogTaken = StartRunLog(argc, argv);
  iArgCount = argc;
  lpArgs = argv;
  ShowTitle();
  if (!fLogTaken) {
    ShowUsageError();
    RunEnds(kExitUsage);
  }
  // The parser counts in 16 bits: a longer vector must not wrap to a valid count.
  const int16_t wArgc = static_cast<int16_t>(std::min<int>(argc, INT16_MAX));
  if (IsHelpRequest(wArgc, argv)) {
    ShowUsage();
    RunEnds(kExitSuccess);
  }
  if (IsVersionRequest(wArgc, argv)) RunEnds(kExitSuccess);
  if (!ParseCommandLine(wArgc, argv) || !KeepRunLogApart()) {
    ShowUsageError();
    RunEnds(kExitUsage);
  }
  // The listing puts no drive into flash mode: nothing to leave, no reboot.
  if (bOperation == kOpListPorts) {
    ListPorts();
    RunEnds(kExitSuccess);
  }
  if (bOperation == kOpListParts) {
    ListParts();
    RunEnds(kExitSuccess);
  }
  if (bOperation == kOpHistory) {
    ShowWriteHistory();
    RunEnds(kExitSuccess);
  }
  InitFileState();
  if (bOperation == kOpInspect) {
    InspectFiles();
    RunEnds(kExitSuccess);
  }
  switch (bOperation) {
    case kOpRead:
      ReadFlashToFiles();
      break;
    case kOpIceWrite:
      WriteIceFlash();
      break;
    case kOpVerify:
      VerifyFilesWithFlash();
      break;
    default:
      WriteFilesToFlash();
      if (fShowTime && !fPlanOnly) ShowTimingReport();
      break;
  }
  // A stop signal held during the write is acted on now that it is finished.
  EndOnStopSignal();
  EndDriveSession();
  ShowRebootNotice();
  if (bOperation == kOpRead) NoteBanksLeftOut();
  RunEnds(kExitSuccess);
}
