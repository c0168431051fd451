/*
 * Declares five of the low functions and a Box, one of whose methods up.cpp calls.
 */
#pragma once
int low_called(int x);
int low_recursive(int n);
int low_only_tested(void);
int low_in_table(void);
int low_emitted(void);

struct Box {
    Box() {}
    ~Box() {}
    virtual void run() {}
    int method_called() { return 1; }
    int method_unused() { return 2; }
    bool operator==(const Box&) const { return true; }
};
