// The expected claim on a channel, compared field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "drive/linux/port_access.h"

// Holds the claim a test expects and checks the one found against it with EXPECT, so a single run
// reports each field that differs.
struct CLAIM_EXPECT {
  bool fClaimed;
  const char* szDriver;
  const char* szDevice;
  uint16_t wFirst, wLast;
};

inline void ExpectClaim(const CHANNEL_CLAIM& claim, const CLAIM_EXPECT& expected) {
  EXPECT_EQ(claim.fClaimed, expected.fClaimed);
  EXPECT_EQ(claim.szDriver, expected.szDriver);
  EXPECT_EQ(claim.szDevice, expected.szDevice);
  EXPECT_EQ(claim.wFirst, expected.wFirst);
  EXPECT_EQ(claim.wLast, expected.wLast);
}
