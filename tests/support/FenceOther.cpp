/*
 * An empty Fence, so the helpers run where no trace is taken.
 */
#include "Fence.h"

void Fence() {}
