// The motion tests' allocator: operator new made to fail once, at the nth allocation after arming, so that the
// plug-in interface's constructors are seen to return none without letting an exception out.
#pragma once

// Arms the failure at the nth allocation from now (0 disarms).
void motion_test_fail_allocation(int nth);
// Whether the armed failure has happened.
bool motion_test_allocation_failed();
