#pragma once

#include <QtGlobal>

// Memory a burst of large buffers leaves behind. The allocator serves sizes like a
// snapshot's or a frame's from its heaps and, once they are freed, keeps the pages for reuse
// instead of giving them back: a peer that sent a few large buffers once would leave the
// process that much larger for the rest of the run.

// Freed buffers at least this large are worth a call to returnFreeMemoryToSystem(); below it
// the allocator's own reuse is the better deal.
inline constexpr qint64 kLargeFreedBuffer = 1024 * 1024;

// Gives the allocator's free pages back to the system. Costs a walk of every heap, so callers
// make it only after freeing a large buffer. Thread rules: any thread.
void returnFreeMemoryToSystem();
