// Checking the positions FindPortPosition gives a table of port numbers.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "drive/ide_channels.h"

namespace kvtest {

// Looks each case's port up: it must be found exactly when the case says
// so, and then at the case's function, command block, control port and
// drive; checkRest(position, case) checks what else the caller's table
// holds. A case is a record with wPort, fFound, wBusDevFn, wCommand,
// wControl and fSlave.
template <class Case, size_t N, class Check>
void ExpectPortPositions(const Case (&cases)[N], Check checkRest) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << c.wPort);
    IDE_POSITION p{};
    ASSERT_EQ(FindPortPosition(c.wPort, &p), c.fFound);
    if (!c.fFound) continue;
    EXPECT_EQ(p.wBusDevFn, c.wBusDevFn);
    EXPECT_EQ(p.wCommand, c.wCommand);
    EXPECT_EQ(p.wControl, c.wControl);
    EXPECT_EQ(p.fSlave, c.fSlave);
    checkRest(p, c);
  }
}

}  // namespace kvtest
