// A suite for checking the kernel suites' main itself (check_runner.cmake):
// one test for each verdict it must give when the suite runs whole.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

TEST(Sample, Passes) {}
TEST(Sample, Fails) { FAIL() << "as it should"; }
TEST(Sample, Skips) { GTEST_SKIP() << "as it should"; }
TEST(Sample, Crashes) { raise(SIGSEGV); }
TEST(Sample, EndsTheProcess) { _exit(0); }
TEST(Sample, Hangs)
{
	for (;;)
		pause();
}
