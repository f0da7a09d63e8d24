// kavordex --ports: one line for each port number the program can use, with
// what answers there, then one line for each IDE, AHCI or RAID function it
// cannot use and why. Touches no channel that another driver holds, and
// puts no drive into flash mode.
#pragma once

void ListPorts();
