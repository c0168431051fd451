// The mods tests' allocator: operator new made to fail once, at the nth allocation after arming, or at every
// allocation while a switch is on, so that the plug-in interface is seen to refuse without letting an exception
// out. It compiles on its own (cmake/unity-skip.txt): where a test's allocations could see the replacement
// delete's body, the compiler would take its free() for a mismatch with operator new.
#pragma once

// Arms the failure at the nth allocation from now (0 disarms).
void motion_test_fail_allocation(int nth);
// Whether the armed failure has happened.
bool motion_test_allocation_failed();
// Makes every allocation fail while on.
void motion_test_fail_every_allocation(bool on);
