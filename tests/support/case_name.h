// Names a parameterised test's cases after their `name` field.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct case_name {
    template <typename Case> std::string operator()(const ::testing::TestParamInfo<Case>& test) const
    {
        return test.param.name;
    }
};
