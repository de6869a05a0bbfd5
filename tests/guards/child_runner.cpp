// The child-process helper of the shell tests, built into these tests too:
// the hook cases run the real program the same way.
#include "shell/child.cpp"  // NOLINT(bugprone-suspicious-include)
