// Libraries opened on first use: a soname that is not installed, a function
// a library lacks (which makes the whole library count as missing), and a
// library that is there, with its function callable through the typed pointer.
#include "lazy_library.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using player::lazy_library;

TEST(LazyLibrary, AMissingSonameFailsWithTheLoadersReasonAndKeepsFailing)
{
    lazy_library lib("libsonivo_test_not_installed.so.7");
    EXPECT_FALSE(lib.is_open());
    EXPECT_FALSE(lib.open());
    EXPECT_NE(lib.failure().find("libsonivo_test_not_installed.so.7"), std::string::npos) << lib.failure();
    EXPECT_FALSE(lib.open());
    double (*cosine)(double) = nullptr;
    EXPECT_FALSE(lib.resolve("cos", cosine));
    EXPECT_EQ(cosine, nullptr);
}

TEST(LazyLibrary, FunctionsAreLookedUpTypedAndAMissingOneMakesTheLibraryUnusable)
{
    lazy_library lib("libm.so.6");
    EXPECT_FALSE(lib.is_open()) << "opened before it was asked for";
    ASSERT_TRUE(lib.open()) << lib.failure();
    EXPECT_TRUE(lib.is_open());
    double (*cosine)(double) = nullptr;
    ASSERT_TRUE(lib.resolve("cos", cosine));
    EXPECT_DOUBLE_EQ(cosine(0.5), std::cos(0.5));

    void (*absent)() = nullptr;
    EXPECT_FALSE(lib.resolve("sonivo_test_no_such_function", absent));
    EXPECT_EQ(absent, nullptr);
    EXPECT_NE(lib.failure().find("sonivo_test_no_such_function"), std::string::npos) << lib.failure();
    EXPECT_FALSE(lib.is_open());
    EXPECT_FALSE(lib.open());
}

}  // namespace
