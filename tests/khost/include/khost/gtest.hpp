// GoogleTest fixture for driver tests: after each test nothing may be left
// held (allocations, mappings, registrations, references, threads, timers,
// locks) and nothing may have gone wrong (sleeping in atomic context,
// unbalanced unlocks, WARN_ON, bad frees).
#pragma once

#include <gtest/gtest.h>

#include "khost/khost.hpp"

#include <functional>
#include <string>

namespace khost {

int locks_held_count();

// Checks the state after a test; a test may call it earlier itself.
inline void expect_clean()
{
	for (auto &f : faults())
		ADD_FAILURE() << "kernel fault: " << f;
	for (auto &l : leaks())
		ADD_FAILURE() << "left behind: " << l;
	EXPECT_EQ(locks_held_count(), 0) << "locks still held";
	clear_faults();
}

// A line any caller can have printed over and over: after `loop` it is in
// the log, and no more often than a rate limit's burst per interval it took.
inline void expect_in_bursts(const std::string &text, const std::function<void()> &loop)
{
	unsigned long t0 = khost_jiffies();
	loop();
	unsigned long intervals = (khost_jiffies() - t0) / DEFAULT_RATELIMIT_INTERVAL + 1;
	EXPECT_GE(log_count(text), 1u) << text;
	EXPECT_LE(log_count(text), intervals * DEFAULT_RATELIMIT_BURST) << text;
}

class KernelTest : public ::testing::Test {
protected:
	void TearDown() override { expect_clean(); }
};

} // namespace khost
