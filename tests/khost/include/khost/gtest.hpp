// GoogleTest fixture for driver tests: after each test nothing may be left
// held (allocations, mappings, registrations, references, threads, timers,
// locks) and nothing may have gone wrong (sleeping in atomic context,
// unbalanced unlocks, WARN_ON, bad frees, access oracle findings).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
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

class KernelTest : public ::testing::Test {
protected:
	void TearDown() override { expect_clean(); }
};

} // namespace khost
