// GoogleTest fixture for driver tests: after each test nothing may be left
// held (allocations, mappings, registrations, references, threads, timers,
// locks) and nothing may have gone wrong (sleeping in atomic context,
// unbalanced unlocks, WARN_ON, bad frees, access oracle findings).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "khost/khost.hpp"

namespace khost {

int locks_held_count();

// Reports each fault recorded so far, once, as a failure of the test (at
// the caller's line).
inline void report_faults(const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
	for (auto &f : take_faults())
		ADD_FAILURE_AT(file, line) << "kernel fault: " << f;
}

// Faults a test provokes on purpose: each text takes the first fault that
// holds it, and a text that no fault holds fails the test. Every other
// fault, another like an expected one included, stays to be reported.
inline void expect_faults(std::initializer_list<std::string_view> texts, const char *file = __builtin_FILE(),
			  int line = __builtin_LINE())
{
	for (auto text : texts)
		if (!take_fault(text)) {
			std::string all;
			for (auto &f : faults())
				all += "\n  " + f;
			ADD_FAILURE_AT(file, line)
				<< "no kernel fault holds \"" << text << "\"; recorded:" << (all.empty() ? " none" : all);
		}
}

// Checks the state after a test; a test may call it earlier itself.
inline void expect_clean()
{
	report_faults();
	for (auto &l : leaks())
		ADD_FAILURE() << "left behind: " << l;
	EXPECT_EQ(locks_held_count(), 0) << "locks still held";
}

// A line any caller can have printed over and over: `loop` prints it, and no
// more often than a rate limit's burst for each interval the loop meets (the
// first may have begun before it, with a line printed earlier).
template <int burst = DEFAULT_RATELIMIT_BURST>
inline void expect_in_bursts(const std::string &text, const std::function<void()> &loop)
{
	const size_t before = log_count(text);
	const unsigned long t0 = khost_jiffies();
	loop();
	const unsigned long intervals = (khost_jiffies() - t0) / DEFAULT_RATELIMIT_INTERVAL + 2;
	const size_t printed = log_count(text) - before;
	EXPECT_GE(printed, 1u) << text;
	EXPECT_LE(printed, intervals * burst) << text;
}

class KernelTest : public ::testing::Test {
protected:
	void TearDown() override { expect_clean(); }
};

} // namespace khost
