// The child-process helper of the shell tests, built into these tests too:
// the demo modes run as the real program.
#include "shell/child.cpp"  // NOLINT(bugprone-suspicious-include)
