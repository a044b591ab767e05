#pragma once

// A system call that nothing else in the helper makes, marking where the
// operation's own calls begin and end in a trace (FencePosix.cpp); nothing
// where no trace is taken (FenceOther.cpp).
void Fence();
