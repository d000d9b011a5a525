// Host kernel core: log, faults, resource tracking, contexts, strings and
// allocations.
#include "internal.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <execinfo.h>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <pthread.h>
#include <unistd.h>

extern "C" {
#include "khost/sched.h"
}

namespace khost::detail {

// Allocated and never destroyed, so kernel threads still running at process exit can take them
// after static destructors have run.
std::mutex &g_lock = *new std::mutex;
std::condition_variable &g_cv = *new std::condition_variable;

namespace {
// Log, faults, tracking and allocations. Never destroyed: kernel threads
// still running when the process exits may log, allocate and free.
struct State {
	// Guards every field below, including the allocation map, the kmalloc budget and the pid
	// counter.
	std::mutex lock;
	std::deque<LogLine> log;
	// Sum of the text sizes in log, kept so trimming need not rescan.
	size_t log_bytes = 0;
	bool log_echo = true;
	// Text after the last newline, held until a later printk ends the line.
	std::string partial_line;
	int partial_level = -1;
	std::vector<std::string> faults;
	// Maps kind to key to description; leaks() lists whatever is still here.
	std::map<std::string, std::map<const void *, std::string>> tracking;
	// Start address to requested size for each live kmalloc-family block; used by kfree, ksize,
	// address lookups and leaks().
	std::map<const void *, size_t> allocations;
	// -1 means no limit, and n means n more allocations succeed.
	int kmalloc_budget = -1;
	// Pre-incremented, so the first host task gets pid 101.
	int pid_seq = 100;
};
State &st = *new State;
std::mutex &state_lock = st.lock;	// log, faults, tracking
std::deque<LogLine> &log_store = st.log;
std::string &partial_line = st.partial_line;
int &partial_level = st.partial_level;
std::vector<std::string> &fault_store = st.faults;
std::map<std::string, std::map<const void *, std::string>> &tracking = st.tracking;
std::map<const void *, size_t> &allocations = st.allocations;
int &kmalloc_budget = st.kmalloc_budget;
int &pid_seq = st.pid_seq;

// The log keeps its newest lines up to this many bytes of text, as the
// kernel's ring buffer keeps its newest records. state_lock held.
constexpr size_t kLogBytes = 1u << 20;
// Drops the oldest lines until the total fits, but always keeps the newest one: a single 2 MiB
// line stays as the only line.
void keep_line(int level, const std::string &text)
{
	log_store.push_back({level, text});
	st.log_bytes += text.size();
	while (st.log_bytes > kLogBytes && log_store.size() > 1) {
		st.log_bytes -= log_store.front().text.size();
		log_store.pop_front();
	}
}
} // namespace

// Runs at host thread exit, since the context is thread_local. It frees only a task that
// khost_current created, never one lent to this thread.
Ctx::~Ctx()
{
	if (own_task)
		free_host_task(task);
	task = nullptr;
	own_task = false;
}

// One context per host thread: each thread has its own task, lock and interrupt state.
Ctx &ctx()
{
	thread_local Ctx c;
	return c;
}

bool atomic_ctx()
{
	Ctx &c = ctx();
	return c.spin_held || c.irq_off || c.hardirq || c.softirq || c.preempt_off;
}

// Takes state_lock, so code already holding it must append to fault_store directly.
void fault(const std::string &what)
{
	std::lock_guard<std::mutex> g(state_lock);
	fault_store.push_back(what);
	fprintf(stderr, "khost fault: %s\n", what.c_str());
}

// A second track of the same kind and key replaces the description instead of adding an entry.
void track(const char *kind, const void *key, const std::string &desc)
{
	std::lock_guard<std::mutex> g(state_lock);
	tracking[kind][key] = desc;
}

// False for a key that was never tracked or was already released, which lets a caller report a
// double release.
bool untrack(const char *kind, const void *key)
{
	std::lock_guard<std::mutex> g(state_lock);
	auto it = tracking.find(kind);
	if (it == tracking.end())
		return false;
	return it->second.erase(key) > 0;
}

bool tracked(const char *kind, const void *key)
{
	std::lock_guard<std::mutex> g(state_lock);
	auto it = tracking.find(kind);
	return it != tracking.end() && it->second.count(key);
}

static void add_log_text(const char *text)
{
	std::lock_guard<std::mutex> g(state_lock);
	const char *p = text;
	while (*p) {
		// A prefix is read only at the start of a line. "\0013oops\n" becomes level 3 with text
		// "oops\n". "\001c" (continuation) sets no level and appends to the current line. The p[1]
		// test stops at a string that ends right after \001.
		if (partial_line.empty() && partial_level < 0 && p[0] == '\001' && p[1]) {
			if (p[1] != 'c')
				partial_level = p[1] - '0';
			p += 2;
			continue;
		}
		const char *nl = strchr(p, '\n');
		if (!nl) {
			partial_line += p;
			break;
		}
		// The stored line keeps its trailing newline, so log() concatenates lines unchanged.
		partial_line.append(p, nl - p + 1);
		keep_line(partial_level, partial_line);
		if (st.log_echo)
			fprintf(stderr, "[k] %s", partial_line.c_str());
		partial_line.clear();
		partial_level = -1;
		p = nl + 1;
	}
}

} // namespace khost::detail

using namespace khost::detail;

namespace khost {

// The unfinished line, if any, is included last with its level so far.
std::vector<LogLine> log_lines()
{
	std::lock_guard<std::mutex> g(state_lock);
	std::vector<LogLine> lines(log_store.begin(), log_store.end());
	if (!partial_line.empty())
		lines.push_back({partial_level, partial_line});
	return lines;
}

std::string log()
{
	std::string all;
	for (auto &l : log_lines())
		all += l.text;
	return all;
}

size_t log_count(const std::string &text)
{
	const std::string all = log();
	size_t n = 0;
	// Matches may overlap: "aa" occurs twice in "aaa".
	for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
		n++;
	return n;
}

void clear_log()
{
	std::lock_guard<std::mutex> g(state_lock);
	// Also drops the unfinished line, so the next printk starts a fresh line.
	log_store.clear();
	st.log_bytes = 0;
	partial_line.clear();
	partial_level = -1;
}

void set_log_echo(bool on)
{
	std::lock_guard<std::mutex> g(state_lock);
	st.log_echo = on;
}

std::vector<std::string> faults()
{
	std::lock_guard<std::mutex> g(state_lock);
	return fault_store;
}

std::vector<std::string> take_faults()
{
	std::lock_guard<std::mutex> g(state_lock);
	return std::exchange(fault_store, {});
}

bool take_fault(std::string_view text)
{
	std::lock_guard<std::mutex> g(state_lock);
	// Removes only the first match; a fault reported twice needs two calls.
	for (auto it = fault_store.begin(); it != fault_store.end(); ++it)
		if (it->find(text) != std::string::npos) {
			fault_store.erase(it);
			return true;
		}
	return false;
}

std::vector<std::string> leaks()
{
	std::vector<std::string> out;
	std::lock_guard<std::mutex> g(state_lock);
	// Tracked items come first, ordered by kind and then by key address, followed by one entry per
	// live allocation.
	for (auto &[kind, items] : tracking)
		for (auto &[key, desc] : items)
			out.push_back(kind + ": " + desc);
	for (auto &[p, size] : allocations)
		out.push_back("allocation of " + std::to_string(size) + " bytes");
	return out;
}

void fail_kmalloc_after(int successes)
{
	std::lock_guard<std::mutex> g(state_lock);
	// 0 fails the next allocation. n lets n succeed, after which the budget stays at 0 and every
	// later one fails until this is called again.
	kmalloc_budget = successes;
}

} // namespace khost

extern "C" {

/* ---- log ---- */

int vprintk(const char *fmt, va_list args)
{
	// Text beyond 2047 bytes is cut, but the return value is vsnprintf's full length.
	char buf[2048];
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	add_log_text(buf);
	return n;
}

int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	int interval = READ_ONCE(rs->interval);
	int burst = READ_ONCE(rs->burst);
	int ret;

	// An interval of 0 disables limiting.
	if (!interval)
		return 1;
	int unlocked = 0;
	// A caller that finds the state busy is suppressed without being counted as missed.
	if (!__atomic_compare_exchange_n(&rs->lock, &unlocked, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
		return 0;
	if (!rs->begin)
		rs->begin = jiffies;
	// The window restarts once interval jiffies have passed, reporting what it suppressed. With
	// interval 1250 and burst 10, an 11th call in the window returns 0 and the first call after
	// the window logs "1 callbacks suppressed".
	if (time_is_before_jiffies(rs->begin + interval)) {
		if (rs->missed) {
			printk(KERN_WARNING "%s: %d callbacks suppressed\n", func, rs->missed);
			rs->missed = 0;
		}
		rs->begin = jiffies;
		rs->printed = 0;
	}
	// A burst of 0 suppresses every call.
	if (burst && burst > rs->printed) {
		rs->printed++;
		ret = 1;
	} else {
		rs->missed++;
		ret = 0;
	}
	__atomic_store_n(&rs->lock, 0, __ATOMIC_RELEASE);
	return ret;
}

// Five seconds at this HZ, as in the kernel.
static_assert(DEFAULT_RATELIMIT_INTERVAL == 5 * HZ, "the kernel's default interval");

int __printk_ratelimit(const char *func)
{
	// One state shared by every printk_ratelimit() caller, so one noisy caller can suppress
	// others.
	static DEFINE_RATELIMIT_STATE(printk_ratelimit_state, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	return ___ratelimit(&printk_ratelimit_state, func);
}

void dump_stack(void)
{
	// No real backtrace is collected; only this marker line is logged.
	printk(KERN_DEFAULT "Call trace: (host)\n");
}

void khost_fault(const char *file, int line, const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	// The fault is prefixed with file:line; the message itself is cut at 511 bytes.
	fault(std::string(file) + ":" + std::to_string(line) + ": " + buf);
}

/* ---- contexts ---- */

void khost_might_sleep(const char *what)
{
	Ctx &c = ctx();
	if (atomic_ctx()) {
		// Names the first context that applies, in this order: interrupt, timer, spinlock,
		// irqs-off, preempt-off. The call still proceeds after the fault is recorded.
		std::string where = c.hardirq ? "interrupt" : c.softirq ? "timer" :
				    c.spin_held ? "spinlock" : c.irq_off ? "irqs-off" : "preempt-off";
		fault(std::string("sleeping call ") + what + " in atomic context (" + where + ")");
	}
}

bool khost_in_atomic(void) { return atomic_ctx(); }
bool khost_in_irq(void) { return ctx().hardirq > 0; }
bool khost_in_softirq(void) { return ctx().softirq > 0; }
bool khost_irqs_disabled(void) { return ctx().irq_off > 0 || ctx().hardirq > 0; }
void khost_local_irq_disable(void) { ctx().irq_off++; }
void khost_local_irq_enable(void)
{
	// An unbalanced enable is recorded and the counter stays at 0 rather than going negative.
	if (ctx().irq_off <= 0)
		fault("local_irq_enable with interrupts on");
	else
		ctx().irq_off--;
}
// Returns the depth before the increment: the first save returns 0 and a nested one returns 1.
unsigned long khost_local_irq_save(void) { return (unsigned long)(ctx().irq_off++); }
void khost_local_irq_restore(unsigned long flags)
{
	Ctx &c = ctx();
	// Only the most recent save may be restored: with depth 2, restoring the flags 0 from the
	// outer save first is a fault.
	if (c.irq_off <= 0 || (unsigned long)(c.irq_off - 1) != flags)
		fault("local_irq_restore does not match local_irq_save");
	// The depth still drops on a mismatch, so one error does not leave interrupts off for good.
	if (c.irq_off > 0)
		c.irq_off--;
}
void khost_preempt_disable(void) { ctx().preempt_off++; }
void khost_preempt_enable(void)
{
	if (ctx().preempt_off <= 0)
		fault("preempt_enable without preempt_disable");
	else
		ctx().preempt_off--;
}

struct task_struct *khost_current(void)
{
	Ctx &c = ctx();
	if (!c.task) {
		auto *t = new task_struct();
		// Only the pid counter needs the lock; the allocation is done outside it.
		std::lock_guard<std::mutex> g(state_lock);
		t->pid = t->tgid = ++pid_seq;
		if (snprintf(t->comm, sizeof(t->comm), "host-%d", t->pid) >= (int)sizeof(t->comm))
			t->comm[sizeof(t->comm) - 1] = '\0'; // cut like the kernel's task names
		c.task = t;
		c.own_task = true;
	}
	return c.task;
}

/* ---- credentials ---- */

struct user_namespace init_user_ns = { 0 };
} // extern "C"

namespace {
// Atomic because any kernel thread may read it while the test thread changes it; every bit set
// means every capability.
std::atomic<unsigned long long> g_caps{~0ULL};
} // namespace

void khost::set_caps(unsigned long long caps) { g_caps = caps; }

extern "C" {

namespace {
// One record per capability set that was ever current: files keep a pointer
// to their opener's, so none is ever freed or changed.
const struct cred *cred_for(unsigned long long caps)
{
	// Allocated and never freed, and std::map nodes do not move on insert, so returned pointers
	// stay valid for the whole process.
	static std::mutex lock;
	static std::map<unsigned long long, struct cred> *creds = new std::map<unsigned long long, struct cred>();
	std::lock_guard<std::mutex> g(lock);
	// try_emplace leaves an existing record untouched, so the same set always yields the same
	// pointer.
	auto it = creds->try_emplace(caps, cred{caps, &init_user_ns}).first;
	return &it->second;
}
bool has_cap(const struct cred *c, struct user_namespace *ns, int cap)
{
	/* Only the initial namespace exists here; a capability in it covers
	 * every namespace, as in the kernel. */
	(void)ns;
	// Numbers outside 0..63 are never held, which also keeps the shift within 64 bits.
	return cap >= 0 && cap < 64 && (c->cap_effective >> cap & 1);
}
} // namespace

const struct cred *khost_current_cred(void) { return cred_for(g_caps.load()); }
bool capable(int cap) { return has_cap(khost_current_cred(), &init_user_ns, cap); }
bool ns_capable(struct user_namespace *ns, int cap) { return has_cap(khost_current_cred(), ns, cap); }
bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap)
{
	return has_cap(file->f_cred ? file->f_cred : khost_current_cred(), ns, cap);
}

/* ---- strings ---- */

ssize_t strscpy(char *dst, const char *src, size_t count)
{
	// A count of 0 writes nothing. Copying "hello" with count 4 stores "hel" and returns -E2BIG;
	// with count 6 it stores all of it and returns 5.
	if (!count)
		return -E2BIG;
	size_t n = strnlen(src, count);
	if (n == count) {
		memcpy(dst, src, count - 1);
		dst[count - 1] = '\0';
		return -E2BIG;
	}
	memcpy(dst, src, n + 1);
	return (ssize_t)n;
}

size_t strlcpy(char *dst, const char *src, size_t size)
{
	// Returns the full source length, so ret >= size signals that the copy was cut.
	size_t n = strlen(src);
	if (size) {
		size_t c = n >= size ? size - 1 : n;
		memcpy(dst, src, c);
		dst[c] = '\0';
	}
	return n;
}

char *skip_spaces(const char *s)
{
	while (isspace((unsigned char)*s))
		s++;
	return (char *)s;
}

char *strim(char *s)
{
	// Trailing space is removed in place; leading space is skipped by returning a pointer past it.
	size_t n = strlen(s);
	while (n && isspace((unsigned char)s[n - 1]))
		s[--n] = '\0';
	return skip_spaces(s);
}

bool sysfs_streq(const char *a, const char *b)
{
	// Equal when the strings match except for one trailing newline on either side: "on\n" matches
	// "on", but "on\n\n" does not.
	while (*a && *a == *b) {
		a++;
		b++;
	}
	if (*a == *b)
		return true;
	if (!*a && *b == '\n' && !b[1])
		return true;
	if (*a == '\n' && !a[1] && !*b)
		return true;
	return false;
}

const char *kbasename(const char *path)
{
	const char *tail = strrchr(path, '/');
	return tail ? tail + 1 : path;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vscnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	// Returns the characters actually stored, without the NUL: "hello" into size 4 gives 3, and
	// size 0 gives 0.
	if (!size)
		return 0;
	int n = vsnprintf(buf, size, fmt, args);
	if (n < 0)
		return 0;
	return (size_t)n >= size ? (int)size - 1 : n;
}

/* The kernel's rules: optional sign for signed types, base 0 detects 0x and
 * 0, one trailing newline allowed, nothing else after the digits. */
static int parse_ull(const char *s, unsigned int base, unsigned long long *res, bool *neg, bool allow_neg)
{
	*neg = false;
	// '+' is always accepted. '-' is accepted only for signed results; for unsigned ones it is not
	// a digit, so the parse fails with -EINVAL.
	if (*s == '+')
		s++;
	else if (*s == '-' && allow_neg) {
		*neg = true;
		s++;
	}
	if (base == 0) {
		// "0x" counts only when a hex digit follows. For "0xg" the base becomes 8, the 0 parses,
		// then 'x' stops the digits and the leftover text gives -EINVAL. A lone "0" is octal zero,
		// and "010" is 8.
		if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && isxdigit((unsigned char)s[2])) {
			base = 16;
			s += 2;
		} else if (s[0] == '0') {
			base = 8;
		} else {
			base = 10;
		}
	} else if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		s += 2;
	}
	unsigned long long v = 0;
	int digits = 0;
	for (; *s; s++) {
		int d;
		unsigned char c = (unsigned char)*s;
		if (c >= '0' && c <= '9')
			d = c - '0';
		else if (c >= 'a' && c <= 'z')
			d = c - 'a' + 10;
		else if (c >= 'A' && c <= 'Z')
			d = c - 'A' + 10;
		else
			break;
		if (d >= (int)base)
			break;
		// Checks before multiplying. In base 10, v = 1844674407370955161 with d = 6 exceeds
		// (ULLONG_MAX - 6) / 10 and gives -ERANGE, while d = 5 gives exactly ULLONG_MAX.
		if (v > (ULLONG_MAX - d) / base)
			return -ERANGE;
		v = v * base + d;
		digits++;
	}
	if (!digits)
		return -EINVAL;
	// At most one newline may follow the digits, as sysfs writes end with one.
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = v;
	return 0;
}

// The 64-bit value is range-checked against the target type; *res is left alone on any error.
#define KSTRTOU(name, type, maxv) \
	int name(const char *s, unsigned int base, type *res) \
	{ \
		unsigned long long v; bool neg; \
		int r = parse_ull(s, base, &v, &neg, false); \
		if (r) return r; \
		if (v > (unsigned long long)(maxv)) return -ERANGE; \
		*res = (type)v; return 0; \
	}
// The negative bound is |minv|, computed without overflow. For int, "-2147483648" fits and
// "-2147483649" gives -ERANGE. The value is negated in unsigned arithmetic before the cast.
#define KSTRTOS(name, type, minv, maxv) \
	int name(const char *s, unsigned int base, type *res) \
	{ \
		unsigned long long v; bool neg; \
		int r = parse_ull(s, base, &v, &neg, true); \
		if (r) return r; \
		if (neg) { if (v > (unsigned long long)(-((minv) + 1)) + 1) return -ERANGE; *res = (type)(0 - v); } \
		else { if (v > (unsigned long long)(maxv)) return -ERANGE; *res = (type)v; } \
		return 0; \
	}
KSTRTOU(kstrtouint, unsigned int, UINT_MAX)
KSTRTOU(kstrtou32, u32, UINT_MAX)
KSTRTOU(kstrtoul, unsigned long, ULONG_MAX)
KSTRTOU(kstrtou64, u64, ULLONG_MAX)
KSTRTOU(kstrtou16, u16, 0xffff)
KSTRTOU(kstrtou8, u8, 0xff)
KSTRTOS(kstrtoint, int, INT_MIN, INT_MAX)
KSTRTOS(kstrtos32, s32, INT_MIN, INT_MAX)
KSTRTOS(kstrtol, long, LONG_MIN, LONG_MAX)
KSTRTOS(kstrtos64, s64, LLONG_MIN, LLONG_MAX)

int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;
	// Only the first one or two characters are examined: "yes", "true" and "1x" give true, "off"
	// gives false, and a lone "o" gives -EINVAL.
	switch (s[0]) {
	case 'y': case 'Y': case 't': case 'T': case '1':
		*res = true;
		return 0;
	case 'n': case 'N': case 'f': case 'F': case '0':
		*res = false;
		return 0;
	case 'o': case 'O':
		if (s[1] == 'n' || s[1] == 'N') { *res = true; return 0; }
		if (s[1] == 'f' || s[1] == 'F') { *res = false; return 0; }
		break;
	}
	return -EINVAL;
}

int kstrtouint_from_user(const char *s, size_t count, unsigned int base, unsigned int *res)
{
	char buf[64];
	// At most 63 bytes are copied and terminated; any partial copy failure gives -EFAULT.
	count = count < sizeof(buf) - 1 ? count : sizeof(buf) - 1;
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return kstrtouint(buf, base, res);
}

int kstrtoint_from_user(const char *s, size_t count, unsigned int base, int *res)
{
	char buf[64];
	count = count < sizeof(buf) - 1 ? count : sizeof(buf) - 1;
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return kstrtoint(buf, base, res);
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	// Uses libc strtoul directly: no overflow error, and endp marks where parsing stopped.
	return strtoul(cp, endp, (int)base);
}

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	return strtol(cp, endp, (int)base);
}

/* ---- allocations ---- */

static void *alloc_tracked(size_t size, gfp_t flags, bool zero)
{
	// Allocations that may sleep count as sleeping calls, so a GFP_KERNEL request in atomic
	// context is a fault, though it still succeeds.
	if (!(flags & (GFP_ATOMIC | GFP_NOWAIT)))
		khost_might_sleep("kmalloc(GFP_KERNEL)");
	{
		std::lock_guard<std::mutex> g(state_lock);
		// The budget is spent before the size check, so a zero-size request also uses up one
		// success.
		if (kmalloc_budget == 0)
			return nullptr;
		if (kmalloc_budget > 0)
			kmalloc_budget--;
	}
	// ZERO_SIZE_PTR is not recorded, and kfree ignores it.
	if (!size)
		return ZERO_SIZE_PTR;
	void *p = zero || (flags & __GFP_ZERO) ? calloc(1, size) : malloc(size);
	if (!p)
		return nullptr;
	if (!zero && !(flags & __GFP_ZERO))
		memset(p, 0xa5, size);	/* the kernel never hands out zeroes for free */
	std::lock_guard<std::mutex> g(state_lock);
	// Recorded only after a successful allocation, so a failed one leaves no leak entry.
	allocations[p] = size;
	return p;
}

void *kmalloc(size_t size, gfp_t flags) { return alloc_tracked(size, flags, false); }
void *kzalloc(size_t size, gfp_t flags) { return alloc_tracked(size, flags, true); }
void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	// An overflowing n * size returns NULL at once, with no budget spent and no sleep check.
	if (size && n > SIZE_MAX / size)
		return nullptr;
	return alloc_tracked(n * size, flags, true);
}
void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	if (size && n > SIZE_MAX / size)
		return nullptr;
	return alloc_tracked(n * size, flags, false);
}

void kfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	{
		std::lock_guard<std::mutex> g(state_lock);
		auto it = allocations.find(p);
		// state_lock is already held here, so the fault is appended directly: calling fault()
		// would lock the same std::mutex again.
		if (it == allocations.end()) {
			fault_store.push_back("kfree of memory not from kmalloc (or freed twice)");
			fprintf(stderr, "khost fault: kfree of %p not allocated\n", p);
			return;
		}
		/* Poisoned as slab debugging does: a use after free reads garbage, not the old data. */
		memset(const_cast<void *>(p), 0x6b, it->second);
		allocations.erase(it);
	}
	// The memory is released outside the lock, after the entry is gone.
	free(const_cast<void *>(p));
}

// No extra wiping is done beyond the 0x6b poison that kfree writes.
void kfree_sensitive(const void *p) { kfree(p); }

// The exact requested size, not a slab size. Unknown pointers and pointers inside a block give 0.
size_t ksize(const void *p)
{
	std::lock_guard<std::mutex> g(state_lock);
	auto it = allocations.find(p);
	return it == allocations.end() ? 0 : it->second;
}

/* vmalloc memory is mapped page by page outside the linear map. */
static std::set<const void *> &vmalloc_areas()
{
	// Start addresses of vmalloc blocks, guarded by state_lock. Each block is also in allocations.
	static auto *s = new std::set<const void *>();
	return *s;
}

/* The allocation holding p, or allocations.end(). Caller holds state_lock. */
static std::map<const void *, size_t>::iterator allocation_of(const void *p)
{
	// The last block starting at or below p is the only candidate. For a block at 0x1000 of size
	// 0x40, p = 0x1030 is inside and p = 0x1040 is not.
	auto it = allocations.upper_bound(p);
	if (it == allocations.begin())
		return allocations.end();
	--it;
	return (const char *)p < (const char *)it->first + it->second ? it : allocations.end();
}

/* kmalloc memory lies in the kernel's linear map. */
bool khost_in_kmalloc(const void *p)
{
	std::lock_guard<std::mutex> g(state_lock);
	auto it = allocation_of(p);
	// Any address inside a live kmalloc-family block that vmalloc did not mark, interior pointers
	// included.
	return it != allocations.end() && !vmalloc_areas().count(it->first);
}

bool khost_is_vmalloc_addr(const void *p)
{
	std::lock_guard<std::mutex> g(state_lock);
	auto it = allocation_of(p);
	return it != allocations.end() && vmalloc_areas().count(it->first);
}

/* The kernel stack of the running task: the calling thread's own. */
int khost_object_is_on_stack(const void *obj)
{
	pthread_attr_t a;
	void *base;
	size_t size;
	// If the thread's stack bounds cannot be read, the object counts as not on the stack.
	if (pthread_getattr_np(pthread_self(), &a))
		return 0;
	int r = !pthread_attr_getstack(&a, &base, &size) && obj >= base && (const char *)obj < (const char *)base + size;
	pthread_attr_destroy(&a);
	return r;
}

void *krealloc(const void *p, size_t size, gfp_t flags)
{
	// Always allocates a new block and copies min(old, size) bytes, even for the same size. The
	// old pointer is invalid after success and untouched on failure.
	size_t old = ZERO_OR_NULL_PTR(p) ? 0 : ksize(p);
	void *n = kmalloc(size, flags);
	if (!n)
		return nullptr;
	if (old && !ZERO_OR_NULL_PTR(n))
		memcpy(n, p, old < size ? old : size);
	kfree(p);
	return n;
}

void *kmemdup(const void *src, size_t len, gfp_t flags)
{
	void *p = kmalloc(len, flags);
	// A zero length returns ZERO_SIZE_PTR with nothing copied.
	if (p && !ZERO_OR_NULL_PTR(p))
		memcpy(p, src, len);
	return p;
}

char *kstrdup(const char *s, gfp_t flags)
{
	return s ? (char *)kmemdup(s, strlen(s) + 1, flags) : nullptr;
}

char *kstrndup(const char *s, size_t max, gfp_t flags)
{
	if (!s)
		return nullptr;
	// Copies at most max characters and always terminates the result.
	size_t n = strnlen(s, max);
	char *p = (char *)kmalloc(n + 1, flags);
	if (p) {
		memcpy(p, s, n);
		p[n] = '\0';
	}
	return p;
}

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	// Measures first, then formats again with a fresh va_list, because the first pass used up the
	// arguments.
	int n = vsnprintf(nullptr, 0, fmt, ap);
	va_end(ap);
	char *p = (char *)kmalloc(n + 1, gfp);
	if (!p)
		return nullptr;
	va_start(ap, fmt);
	vsnprintf(p, n + 1, fmt, ap);
	va_end(ap);
	return p;
}

// Marks the start of the block; failed or zero-size results are not marked.
static void *vmalloc_area(void *p)
{
	if (!ZERO_OR_NULL_PTR(p)) {
		std::lock_guard<std::mutex> g(state_lock);
		vmalloc_areas().insert(p);
	}
	return p;
}
// Always GFP_KERNEL, so calling it in atomic context is a fault. The memory counts in allocations
// and leaks like any kmalloc block.
void *vmalloc(unsigned long size) { return vmalloc_area(kmalloc(size, GFP_KERNEL)); }
void *vzalloc(unsigned long size) { return vmalloc_area(kzalloc(size, GFP_KERNEL)); }
void vfree(const void *p)
{
	{
		std::lock_guard<std::mutex> g(state_lock);
		// Drops the mark first, so kfree sees an ordinary block and reports a pointer that was
		// never allocated.
		vmalloc_areas().erase(p);
	}
	kfree(p);
}
// kvmalloc memory always comes from the kmalloc path and is never marked as vmalloc, so
// khost_in_kmalloc holds for it.
void *kvmalloc(size_t size, gfp_t flags) { return kmalloc(size, flags); }
void *kvzalloc(size_t size, gfp_t flags) { return kzalloc(size, flags); }
void *kvcalloc(size_t n, size_t size, gfp_t flags) { return kcalloc(n, size, flags); }
void kvfree(const void *p) { vfree(p); }

} // extern "C"
