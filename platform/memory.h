#pragma once
// The process's memory allocator.

namespace platform {

// Blocks of 128 KiB or more come straight from the system and go straight back when freed.
// Left alone, the C library raises that limit after each large free (the skin archive's decoder
// frees an 8 MiB dictionary, GTK its theme's buffers) and from then on keeps freed memory of up
// to twice that size inside the process, where the installer never uses it again. Call once,
// before other threads start.
void ReturnLargeBlocksToTheSystem();

}  // namespace platform
