// The write flow that W and SW share: an attempt erases by the plan, opens
// every file in turn and programs each of its windows block by block with
// the progress line and the sums, goes on from bank to bank of a multi-bank
// file, programs the kept bytes back and reads everything back. What the two
// operations do differently comes in as their WRITE_STEPS.
#pragma once

#include <cstdint>

#include "ops/write_plan.h"

// Results of the flow's steps besides an error code.
constexpr int16_t kStepDone = -1;       // the step is done: go on
constexpr int16_t kStepStartOver = -2;  // the chip record changed: the attempt starts over

// The steps in which the two writes differ.
struct WRITE_STEPS {
  // Programs the block at dwAddr from the window cursor, reading it back
  // where the operation does: kStepDone, or the error of what failed.
  int16_t (*fnProgramBlock)(uint32_t dwAddr);
  // Called after the progress and the sums of the block at dwBlockAddr:
  // true when the attempt starts over.
  bool (*fnStartOver)(uint32_t dwBlockAddr);
  // True when the chip's own erase has already cleared a bank continuation.
  bool (*fnNextBankErased)();
  // Erases a bank continuation; 0 when the erase failed.
  uint8_t (*fnEraseNextBank)();
  // The first erase of an attempt, by the plan's form; 0 when it failed.
  uint8_t (*fnErasePlanned)(const WRITE_PLAN& plan);
};

// One attempt of the whole write from dwFirstStart, erase and final check
// included: kStepDone, kStepStartOver, or the error of the step that failed.
int16_t WriteAttempt(const WRITE_PLAN& plan, const WRITE_STEPS& steps, uint32_t dwFirstStart);
