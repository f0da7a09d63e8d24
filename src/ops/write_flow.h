// The write flow that W and SW share: an attempt erases the changed units,
// programs them block by block from the new content with the progress line,
// and reads the whole chip back. What the two operations do differently
// comes in as their WRITE_STEPS.
#pragma once

#include <cstdint>

#include "ops/write_plan.h"

// Results of the flow's steps besides an error code.
constexpr int16_t kStepDone = -1;       // the step is done: go on
constexpr int16_t kStepStartOver = -2;  // the chip record changed: the attempt starts over

// The steps in which the two writes differ.
struct WRITE_STEPS {
  // Programs the block at dwAddr with its bytes in the new content, reading
  // it back where the operation does: kStepDone, or the error of what failed.
  int16_t (*fnProgramBlock)(uint32_t dwAddr, const CHIP_CONTENT& content);
  // Called after each unit programmed: true when the attempt starts over.
  bool (*fnStartOver)(WRITE_PLAN& plan, uint32_t dwUnit);
  // The erase of spans of the part's blocks, and of the whole chip; each
  // with its progress line, 0 when the erase failed.
  uint8_t (*fnEraseSpans)(const FLASH_SPAN* pSpans, uint32_t dwSpans);
  uint8_t (*fnEraseWhole)();
  // A page that the final check found wrong written again and read back (1),
  // or nullptr: the units that differ are written again by a restart.
  PageRewrite fnRewritePage;
};

// One attempt of the whole write, erase and final check included:
// kStepDone, kStepStartOver, or the error of the step that failed. Leaves
// wTotalSum at the plan's sum.
int16_t WriteAttempt(WRITE_PLAN& plan, const WRITE_STEPS& steps);
