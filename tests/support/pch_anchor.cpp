// The precompiled header of the test suites is built with this file; it holds nothing of its own.
