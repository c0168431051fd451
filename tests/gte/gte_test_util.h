// Helpers shared by the GTE tests: a zeroed guest context, instruction words, and settings put back to
// their defaults between tests.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "gte/gte.h"
#include "psx_runtime.h"

namespace gte_test {

// A COP2 command word with its fields.
uint32_t command_word(uint32_t number, int sf = 1, int lm = 0, int mx = 0, int v = 0, int cv = 0);

// A test name from a case description: letters and digits kept, everything else becomes '_'.
std::string case_name(const char* what);

// Every projection setting at its default: 4:3, FOV 1/1, no pose or view, no dome sites or probe.
void reset_projection_settings();

class GteTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void data(uint32_t n, uint32_t value) { gte_write_data(&ctx, n, value); }
    void ctrl(uint32_t n, uint32_t value) { gte_write_ctrl(&ctx, n, value); }
    uint32_t data(uint32_t n) { return gte_read_data(&ctx, n); }
    uint32_t ctrl(uint32_t n) { return gte_read_ctrl(&ctx, n); }
    uint32_t flag() { return gte_read_ctrl(&ctx, 31); }
    void run(uint32_t instruction) { gte_execute(&ctx, instruction); }
    // Identity rotation, zero translation.
    void identity_rotation();

    CPUState ctx{};
};

}  // namespace gte_test
