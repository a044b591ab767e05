/*
 * Fence makes one getppid system call directly through syscall, each time.
 */
#include "Fence.h"

#include <sys/syscall.h>
#include <unistd.h>

void Fence()
{
    ::syscall(SYS_getppid);
}
