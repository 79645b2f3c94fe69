/*
 * Asks glibc to release free heap pages; elsewhere does nothing.
 */
#include "platform/free_memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

void returnFreeMemoryToSystem() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
