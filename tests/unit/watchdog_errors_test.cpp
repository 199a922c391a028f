// What a refused WDIOC_SETTIMEOUT's errno says of the driver: that it cannot
// set a timeout at all, fed then at the one it holds, or that it refuses the
// value asked for, which ends the supervisor's start.

#include "watchdog_device.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct error_case {
    int error;
    bool cannot_set;
};

class set_timeout_error : public ::testing::TestWithParam<error_case> {};

TEST_P(set_timeout_error, tells_a_driver_that_cannot_set_one_from_a_refusal)
{
    EXPECT_EQ(board::watchdog_cannot_set_timeout(GetParam().error), GetParam().cannot_set);
}

INSTANTIATE_TEST_SUITE_P(cases, set_timeout_error,
                         ::testing::Values(
                             // The watchdog core's answer for a driver without WDIOF_SETTIMEOUT.
                             error_case{EOPNOTSUPP, true},
                             // A driver's own ioctl handler that does not know the request, and the rest of the family.
                             error_case{ENOTTY, true}, error_case{ENOSYS, true}, error_case{EAFNOSUPPORT, true},
                             error_case{EPFNOSUPPORT, true}, error_case{EPROTONOSUPPORT, true},
                             error_case{ESOCKTNOSUPPORT, true},
                             // A value the driver refuses, and errors that say nothing of the request.
                             error_case{EINVAL, false}, error_case{EBUSY, false}, error_case{EPERM, false},
                             error_case{EFAULT, false}, error_case{ENODEV, false}, error_case{0, false}));

}  // namespace
