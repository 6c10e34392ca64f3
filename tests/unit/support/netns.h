// Moves the test process into a network namespace of its own (with a user
// namespace when not root). Call it in main, before any thread starts.
#pragma once

namespace aom_test {

// true when the process is in its own namespace; with loopbackUp its "lo"
// is brought up as well (and false when that fails).
bool enterPrivateNetns(bool loopbackUp);

} // namespace aom_test
