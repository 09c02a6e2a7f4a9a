// The test programs' report of a crash: the exception, the faulting address as module+offset, the
// thread (main or not, and the module+offset it started at), whether main had returned, and the
// stack as module+offset frames. It is written to stderr and the process ends with code 3.
// Crashes at process exit happen while other threads hold the loader lock or the heap's, so the
// report takes neither: module names come from the images' own export directories.
#pragma once

#include <windows.h>

#include <cstddef>

namespace crashreport {

// Installs the report as the unhandled-exception filter; called first thing in main.
void Install();
// Marks that main has returned: a later crash is one of the process's exit.
void MainReturned();

// "name+0xoffset" for an address inside a mapped image, "0x... (no module)" otherwise; writes at most
// size - 1 characters and a terminating zero, answers the length written.
size_t DescribeAddress(const void *address, char *text, size_t size);

}  // namespace crashreport
