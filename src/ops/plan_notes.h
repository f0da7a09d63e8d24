// The plan of a write said on standard error before the first erase: the
// banks each file fills and the bytes it gave, the banks that keep their
// content, the OPC area kept, and how much changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ops/write_plan.h"

// Before the first erase, on standard error: the banks each file fills and
// the bytes it gave, the banks that keep their content, the OPC area kept,
// and how much changes (or that nothing is written).
void ShowWritePlan(const WRITE_PLAN& plan);

// The room of a size's text in the plan's notes.
constexpr size_t kPlanTextLen = 160;
// "12 KB", or "1000 bytes" for a size that is no whole number of KB.
void SizeText(uint32_t dwBytes, char (&szOut)[kPlanTextLen]);

// The room of a run of banks' text.
constexpr size_t kBankTextLen = 32;
// "bank 3" or "banks 0-3": dwCount banks from bank dwFirst.
void BankRangeText(uint32_t dwFirst, uint32_t dwCount, char (&szOut)[kBankTextLen]);
