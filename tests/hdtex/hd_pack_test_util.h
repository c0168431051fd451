// Shared by the texture-pack tests: a folder of its own for each case, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/texture_pack_builder.h"

namespace hdtest {

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::absolute(std::string("hdtex-") + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
};

inline uint32_t solid(uint32_t, uint32_t) { return 0xFF336699u; }

}  // namespace hdtest
