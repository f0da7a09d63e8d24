// The usage text: the examples, operations and options that --help and a
// refused command line show.
#pragma once

void ShowUsage();
