// Host kernel: the access oracle (see khost/oracle.hpp).
#include "internal.hpp"
#include "khost/oracle.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

using namespace khost::detail;

namespace {

// Watch: one registered decoder. A start-register watch has irq -1 and fires on a write to reg
// that sets at least one bit of mask. An interrupt watch ignores reg and mask and fires when that
// interrupt number is raised.
struct Watch {
	std::string engine;
	uint64_t reg;		// start register, or
	uint64_t mask;
	int irq;		// the interrupt, -1 for a start register
	khost::oracle::Decoder decode;
};

// Allowed: one range [addr, addr + size) that the caller may reach. The label is kept with the
// range but reachable never reads it.
struct Allowed {
	uint64_t addr, size;
	std::string what;
};

// State: shared by every entry point and guarded by lock. The on flag gates decoder runs, all
// makes any range reachable, and allocated also counts live arena allocations. Every access passed
// to check is appended to seen until clear empties it.
struct State {
	std::mutex lock;
	std::vector<Watch> watches;
	bool on = false, fatal = false, all = false, allocated = false;
	std::vector<Allowed> allowed;
	khost::oracle::Accesses seen;
};

// A finding is a kernel fault with this prefix: it stays among the faults
// until a test takes it.
constexpr char kFinding[] = "access oracle: ";

// Allocated once and never deleted, so it stays usable during static destruction.
State &st()
{
	static State *s = new State();
	return *s;
}

// Formats in lowercase hex with a 0x prefix, so 255 becomes "0xff".
std::string hex(uint64_t v)
{
	char b[24];
	snprintf(b, sizeof b, "0x%" PRIx64, v);
	return b;
}

// Whether [addr, addr + size) lies inside the union of what is reachable.
// Caller holds the state lock.
bool reachable(const State &s, uint64_t addr, uint64_t size)
{
	// An empty range counts as reachable even when nothing is allowed.
	if (s.all || size == 0)
		return true;
	uint64_t end;
	// A range that would run past 2^64 is never reachable.
	if (__builtin_add_overflow(addr, size, &end))
		return false;
	// Walk forward through allowances that cover the current point.
	uint64_t at = addr;
	// Each pass jumps the point to the end of any allowance that contains it, until the point
	// reaches end or a pass moves nothing. For example, with allowances [0x1000, +0x100) and
	// [0x1100, +0x100), an access at 0x1080 of size 0x100 ends at 0x1180. The first allowance
	// moves the point to 0x1100, and the second moves it to 0x1200, so the access passes.
	for (bool moved = true; moved && at < end;) {
		moved = false;
		for (auto &a : s.allowed)
			if (at >= a.addr && at - a.addr < a.size) {
				at = a.addr + a.size;
				moved = true;
			}
		// The arena is consulted only when no allowance moved the point. A result above the point
		// moves the point forward, and anything else stops the walk.
		if (!moved && s.allocated) {
			uint64_t top = arena_allocated_end(at);
			if (top > at) {
				at = top;
				moved = true;
			}
		}
	}
	return at >= end;
}

// Runs, with no lock held, the decoders whose watch matches.
template <typename Match> void run(uint64_t value, Match match)
{
	// Matching watches are copied under the lock and run after it is released. Each decoder's
	// output goes to check, which takes the same non-recursive mutex, so running decoders under
	// the lock would deadlock.
	std::vector<Watch> hits;
	{
		State &s = st();
		std::lock_guard<std::mutex> g(s.lock);
		if (!s.on)
			return;
		for (auto &w : s.watches)
			if (match(w))
				hits.push_back(w);
	}
	for (auto &w : hits) {
		khost::oracle::Accesses out;
		w.decode(value, out);
		khost::oracle::check(w.engine.c_str(), out);
	}
}

} // namespace

namespace khost::detail {

void oracle_start_write(uint64_t reg, uint64_t value)
{
	// A write matches only if the value has at least one bit in common with the watch's mask.
	// Interrupt watches are excluded because their irq is not negative.
	run(value, [&](const Watch &w) { return w.irq < 0 && w.reg == reg && (value & w.mask); });
}

void oracle_irq(unsigned irq)
{
	run(irq, [&](const Watch &w) { return w.irq == (int)irq; });
}

} // namespace khost::detail

namespace khost::oracle {

// Registrations only accumulate: nothing here removes a watch, and two identical registrations
// both run.
void on_start(const char *engine, uint64_t start_reg, uint64_t start_mask, Decoder decode)
{
	std::lock_guard<std::mutex> g(st().lock);
	st().watches.push_back({engine, start_reg, start_mask, -1, std::move(decode)});
}

void on_irq(const char *engine, unsigned irq, Decoder decode)
{
	std::lock_guard<std::mutex> g(st().lock);
	st().watches.push_back({engine, 0, 0, (int)irq, std::move(decode)});
}

// Turning the oracle off clears the allowances and both broad flags. The watches, the fatal
// setting and the recorded accesses stay.
void enable(bool on)
{
	std::lock_guard<std::mutex> g(st().lock);
	st().on = on;
	if (!on) {
		st().allowed.clear();
		st().all = st().allocated = false;
	}
}

bool enabled()
{
	std::lock_guard<std::mutex> g(st().lock);
	return st().on;
}

void set_fatal(bool on)
{
	std::lock_guard<std::mutex> g(st().lock);
	st().fatal = on;
}

void allow(uint64_t addr, uint64_t size, const std::string &what)
{
	std::lock_guard<std::mutex> g(st().lock);
	st().allowed.push_back({addr, size, what});
}

// Only the first allowance with exactly this address and size is removed. A call that matches
// nothing does nothing.
void disallow(uint64_t addr, uint64_t size)
{
	std::lock_guard<std::mutex> g(st().lock);
	auto &v = st().allowed;
	for (auto it = v.begin(); it != v.end(); ++it)
		if (it->addr == addr && it->size == size) {
			v.erase(it);
			return;
		}
}

void allow_all(bool on)
{
	std::lock_guard<std::mutex> g(st().lock);
	st().all = on;
}

void allow_allocated(bool on)
{
	std::lock_guard<std::mutex> g(st().lock);
	st().allocated = on;
}

namespace {

// Records a finding; caller holds the lock, which is dropped for the fault.
void found(State &s, std::unique_lock<std::mutex> &g, const std::string &f)
{
	// In fatal mode the finding goes to stderr and the process ends without returning.
	if (s.fatal) {
		fprintf(stderr, "==kernel fuzz== %s\n", f.c_str());
		abort();
	}
	// Other threads may change the state while the lock is released, so callers must not rely on
	// values read before this call.
	g.unlock();
	fault(f);
	g.lock();
}

} // namespace

// No check of the on flag is made here. Every access is recorded, and the return value counts the
// accesses that fell outside the reachable ranges.
int check(const char *engine, const Accesses &accesses)
{
	State &s = st();
	std::unique_lock<std::mutex> g(s.lock);
	int outside = 0;
	for (auto &a : accesses) {
		s.seen.push_back(a);
		if (reachable(s, a.addr, a.size))
			continue;
		outside++;
		found(s, g,
		      std::string(kFinding) + engine + (a.write ? " writes " : " reads ") + "[" +
			      hex(a.addr) + ", +" + hex(a.size) + ") outside what the caller may reach: " + a.what);
	}
	return outside;
}

// For example, a reach of 0x2000 into a mapping of 0x1000 gives one finding and returns 1. With
// the oracle off or everything allowed, the result is always 0.
int check_mapping(const char *what, uint64_t reach, uint64_t mapped)
{
	State &s = st();
	std::unique_lock<std::mutex> g(s.lock);
	if (!s.on || s.all || reach <= mapped)
		return 0;
	found(s, g, std::string(kFinding) + what + " reaches " + hex(reach) + " bytes into a mapping of " +
			    hex(mapped));
	return 1;
}

Accesses seen()
{
	std::lock_guard<std::mutex> g(st().lock);
	return st().seen;
}

// Reads the kernel's fault list, not the oracle state, so it takes no oracle lock. Findings come
// back in the order the fault list holds them.
std::vector<std::string> findings()
{
	std::vector<std::string> out;
	for (auto &f : khost::faults())
		if (f.starts_with(kFinding))
			out.push_back(f);
	return out;
}

void clear()
{
	std::lock_guard<std::mutex> g(st().lock);
	st().seen.clear();
}

// Splits an access at the 4 GiB window boundary, and the overflow wraps to the window's base. For
// example, addr 0x1FFFFFF00 with size 0x200 gives a base of 0x100000000 and low of 0xFFFFFF00. The
// first piece is 0x100 at addr, and the second is 0x100 at the base. The wrapped piece is capped
// at low so it stops short of the first piece.
void add_in_window(Accesses &out, const Access &a)
{
	const uint64_t window = 1ull << 32, base = a.addr & ~(window - 1), low = a.addr - base;
	uint64_t first = a.size < window - low ? a.size : window - low;
	out.push_back({a.addr, first, a.write, a.what});
	if (first < a.size)
		out.push_back({base, a.size - first < low ? a.size - first : low, a.write, a.what + " (wrapped)"});
}

} // namespace khost::oracle

// Freed memory is no one's any more: the allowances inside it end.
void khost::detail::oracle_freed(uint64_t addr, uint64_t size)
{
	std::lock_guard<std::mutex> g(st().lock);
	auto &v = st().allowed;
	// Only allowances lying wholly inside the freed range are removed, and partly overlapping ones
	// stay. The test uses offsets from addr so that no sum can overflow.
	v.erase(std::remove_if(v.begin(), v.end(), [&](const Allowed &a) {
		return a.addr >= addr && a.addr - addr < size && a.size <= size - (a.addr - addr);
	}), v.end());
}
