// Host kernel: locks, waits, kernel threads, time and timers on pthreads.
#include "internal.hpp"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <set>
#include <thread>

extern "C" {
#include "khost/sched.h"
}

using namespace khost::detail;

namespace khost::detail {

namespace {
// Fixed at static initialisation, and all host times are measured from it.
const auto t0 = std::chrono::steady_clock::now();
// Kernel time runs this many times faster than host time. At the default of 100, one host
// millisecond is 100 kernel milliseconds.
std::atomic<unsigned> time_scale{100};
// One global count across all threads of held spinlocks, mutexes and rw-semaphore holds. Plain
// semaphores are not counted.
std::atomic<int> locks_held{0};
} // namespace

long long now_ns()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
}

unsigned scale() { return time_scale.load(); }

// For example, 5 ms of host time at scale 100 reads as 500 ms of kernel time.
long long kernel_ns() { return now_ns() * (long long)scale(); }

// Converts a kernel-time delta into an absolute host deadline. For example, one kernel second at
// scale 100 becomes now plus 10 host ms.
long long kernel_ns_to_host_deadline(long long kernel_delta_ns)
{
	return now_ns() + kernel_delta_ns / (long long)scale();
}

// Per-task host state, hung off task_struct::khost and created on first use by extra.
struct TaskExtra {
	std::atomic<bool> sigpending{false};
	std::atomic<bool> should_stop{false};
	std::atomic<bool> started{false};
	std::atomic<bool> exited{false};
	int (*fn)(void *) = nullptr;
	void *data = nullptr;
	int result = 0;
	std::thread thread;
	bool kthread = false;
};

static TaskExtra *extra(struct task_struct *t)
{
	if (!t->khost)
		t->khost = new TaskExtra();
	return static_cast<TaskExtra *>(t->khost);
}

static void wake_all_locked() { g_cv.notify_all(); }

// Frees both the extra state and the task, so the task pointer must not be used afterwards.
void free_host_task(struct task_struct *t)
{
	delete static_cast<TaskExtra *>(t->khost);
	delete t;
}

// Sleeps until notified or the host deadline (-1: none) passes. g_lock held.
static bool sleep_locked(std::unique_lock<std::mutex> &lk, long long deadline)
{
	if (deadline < 0) {
		g_cv.wait(lk);
		return true;
	}
	long long left = deadline - now_ns();
	if (left <= 0)
		return false;
	g_cv.wait_for(lk, std::chrono::nanoseconds(left));
	return now_ns() < deadline;
}

static void lock_acquired() { locks_held++; }
static void lock_released() { locks_held--; }

} // namespace khost::detail

static std::atomic<int> g_kthread_fail{0};
static std::atomic<unsigned long> g_resched_points{0};

// Only checks that sleeping is allowed and counts the call. It never yields the thread.
int khost_cond_resched(void)
{
	khost_might_sleep("cond_resched");
	g_resched_points++;
	return 0;
}

namespace khost {

void fail_next_kthread(int err) { g_kthread_fail = err; }

// A scale of 0 is stored as 1, which keeps every division by the scale defined.
void set_time_scale(unsigned s) { time_scale = s ? s : 1; }

unsigned long resched_points() { return g_resched_points.load(); }

// Notifies all waiters so that interruptible sleeps recheck the flag at once instead of at their
// next timeout.
void set_signal_pending(struct task_struct *task, bool pending)
{
	std::lock_guard<std::mutex> g(g_lock);
	extra(task)->sigpending = pending;
	g_cv.notify_all();
}

int locks_held_count() { return locks_held.load(); }

} // namespace khost

extern "C" {

/* ---- time ---- */

unsigned long khost_jiffies(void)
{
	// Jiffies are derived from scaled kernel time, so they advance scale times faster than host
	// time.
	return (unsigned long)(kernel_ns() / (NSEC_PER_SEC / HZ));
}

ktime_t ktime_get(void) { return kernel_ns(); }

void ktime_get_ts64(struct timespec64 *ts)
{
	long long ns = kernel_ns();
	ts->tv_sec = ns / NSEC_PER_SEC;
	ts->tv_nsec = ns % NSEC_PER_SEC;
}

void ktime_get_real_ts64(struct timespec64 *ts) { ktime_get_ts64(ts); }

// Sleeps on the host for the kernel duration divided by the scale. A duration of zero or less
// returns at once.
static void host_sleep_kernel_ns(long long ns)
{
	if (ns > 0)
		std::this_thread::sleep_for(std::chrono::nanoseconds(ns / scale()));
}

/* As the kernel's: until the jiffies have moved on msecs_to_jiffies(msecs) + 1. */
void msleep(unsigned int msecs)
{
	khost_might_sleep("msleep");
	// Computes an absolute target at a jiffy boundary, msecs_to_jiffies(msecs) + 1 jiffies past
	// the current one, then sleeps for the kernel time left until it.
	long long end = (long long)(khost_jiffies() + msecs_to_jiffies(msecs) + 1) * (NSEC_PER_SEC / HZ);
	host_sleep_kernel_ns(end - kernel_ns());
}

unsigned long msleep_interruptible(unsigned int msecs)
{
	msleep(msecs);
	return 0;
}

void usleep_range(unsigned long min, unsigned long max)
{
	(void)max;
	khost_might_sleep("usleep_range");
	// Sleeps exactly the minimum. The maximum is ignored.
	host_sleep_kernel_ns((long long)min * NSEC_PER_USEC);
}

/* Busy waits are legal in atomic context; they cost no host time. */
void udelay(unsigned long usecs) { (void)usecs; }
void mdelay(unsigned long msecs) { (void)msecs; }
void ndelay(unsigned long nsecs) { (void)nsecs; }

// MAX_SCHEDULE_TIMEOUT maps to -1, meaning no deadline. A negative timeout is treated as zero,
// giving a deadline of now.
long long khost_deadline_after(long timeout_jiffies)
{
	if (timeout_jiffies == MAX_SCHEDULE_TIMEOUT)
		return -1;
	if (timeout_jiffies < 0)
		timeout_jiffies = 0;
	return kernel_ns_to_host_deadline((long long)timeout_jiffies * (NSEC_PER_SEC / HZ));
}

// The remaining host time is scaled back to kernel time and rounded up, so any fraction left
// counts as one jiffy. The result is 0 only once the deadline has passed.
long khost_jiffies_left(long long deadline_ns)
{
	if (deadline_ns < 0)
		return MAX_SCHEDULE_TIMEOUT;
	long long left = (deadline_ns - now_ns()) * (long long)scale();
	if (left <= 0)
		return 0;
	return (long)((left + NSEC_PER_SEC / HZ - 1) / (NSEC_PER_SEC / HZ));
}

/* ---- signals and scheduling ---- */

int signal_pending(struct task_struct *t) { return extra(t)->sigpending.load(); }
// Fatal and ordinary signals are not told apart.
int fatal_signal_pending(struct task_struct *t) { return signal_pending(t); }
void flush_signals(struct task_struct *t) { extra(t)->sigpending = false; }

// Task state is not tracked, so a wake does not depend on the state set before sleeping.
void set_current_state(long state) { (void)state; }

// Sleeps until any notification on the global condition variable or one jiffy of kernel time,
// whichever comes first.
void schedule(void)
{
	khost_might_sleep("schedule");
	std::unique_lock<std::mutex> lk(g_lock);
	sleep_locked(lk, kernel_ns_to_host_deadline(NSEC_PER_SEC / HZ));
}

// Neither wake_up nor wake_up_process ends this wait. It ends at the deadline, or for
// interruptible waits also on a pending signal or a kthread stop request. The return value is the
// jiffies left, rounded up.
static long sched_timeout(long timeout, bool intr)
{
	khost_might_sleep("schedule_timeout");
	long long dl = khost_deadline_after(timeout);
	std::unique_lock<std::mutex> lk(g_lock);
	struct task_struct *me = khost_current();
	while (true) {
		if (intr && (signal_pending(me) || extra(me)->should_stop))
			break;
		if (!sleep_locked(lk, dl))
			break;
	}
	lk.unlock();
	return khost_jiffies_left(dl);
}

// The plain variant is treated as interruptible here.
long schedule_timeout(long timeout) { return sched_timeout(timeout, true); }
long schedule_timeout_interruptible(long timeout) { return sched_timeout(timeout, true); }
long schedule_timeout_uninterruptible(long timeout) { return sched_timeout(timeout, false); }
void yield(void) { std::this_thread::yield(); }
// Scheduler policy is accepted and ignored.
int khost_sched_setscheduler(struct task_struct *t, int policy, const void *param)
{
	(void)t; (void)policy; (void)param;
	return 0;
}

/* ---- spinlocks ---- */

void khost_spin_init(spinlock_t *l, const char *name)
{
	memset(l, 0, sizeof(*l));
	l->name = name;
}

// irq_safe_state uses two more bits besides these: 4 marks the unsafe pairing as seen and 8 marks
// it as reported.
enum { IRQ_SAFE_SEEN_IN_IRQ = 1, IRQ_SAFE_SEEN_WITH_IRQS_ON = 2 };

// Spinning is modelled by sleeping on the global condition variable under g_lock. A second acquire
// by the owning task is reported and returns without taking the lock, so no deadlock actually
// occurs.
static void spin_acquire(spinlock_t *l)
{
	Ctx &c = ctx();
	struct task_struct *me = khost_current();
	/* A lock taken in interrupt context must never be held with interrupts
	 * on elsewhere: the interrupt would spin on it forever. */
	bool in_irq_ctx = c.hardirq > 0;
	// Interrupts count as on only outside hard-interrupt context and while local interrupts are
	// not disabled.
	bool irqs_on = !c.hardirq && !c.irq_off;
	std::unique_lock<std::mutex> lk(g_lock);
	if (l->owner == me && l->locked) {
		lk.unlock();
		fault(std::string("spinlock ") + (l->name ? l->name : "?") + " taken twice by one task (deadlock)");
		return;
	}
	if (in_irq_ctx)
		l->irq_safe_state |= IRQ_SAFE_SEEN_IN_IRQ;
	if (irqs_on)
		l->irq_safe_state |= IRQ_SAFE_SEEN_WITH_IRQS_ON;
	// For example, a lock first taken in an interrupt has state 1, and taking it later in a task
	// with interrupts on makes it 3, which is unsafe. Bit 4 then sets the state to 7, so later
	// acquires no longer compare equal to 3.
	bool unsafe = l->irq_safe_state == (IRQ_SAFE_SEEN_IN_IRQ | IRQ_SAFE_SEEN_WITH_IRQS_ON);
	if (unsafe)
		l->irq_safe_state |= 4;	/* report once */
	while (l->locked)
		g_cv.wait(lk);
	l->locked = 1;
	l->owner = me;
	lk.unlock();
	// Bit 8 limits the report to one fault per lock.
	if (unsafe && !(l->irq_safe_state & 8)) {
		l->irq_safe_state |= 8;
		fault(std::string("spinlock ") + (l->name ? l->name : "?") +
		      " is taken in interrupt context and elsewhere with interrupts on");
	}
	// Holds are counted both in the per-context counter and in the global count.
	c.spin_held++;
	lock_acquired();
}

static void spin_release(spinlock_t *l)
{
	Ctx &c = ctx();
	{
		std::unique_lock<std::mutex> lk(g_lock);
		// An unlock by a task that does not own the lock is reported and leaves the lock as it
		// was.
		if (!l->locked || l->owner != khost_current()) {
			lk.unlock();
			fault(std::string("spin_unlock of ") + (l->name ? l->name : "?") + " not held by this task");
			return;
		}
		l->locked = 0;
		l->owner = nullptr;
		wake_all_locked();
	}
	c.spin_held--;
	lock_released();
}

void spin_lock(spinlock_t *l) { spin_acquire(l); }
void spin_unlock(spinlock_t *l) { spin_release(l); }
void spin_lock_bh(spinlock_t *l) { spin_acquire(l); }
void spin_unlock_bh(spinlock_t *l) { spin_release(l); }
// Returns 0 without waiting if the lock was held at the time of the check.
int spin_trylock(spinlock_t *l)
{
	{
		std::lock_guard<std::mutex> g(g_lock);
		if (l->locked)
			return 0;
	}
	spin_acquire(l);
	return 1;
}
// Interrupts are disabled before acquiring, so the acquire does not record the lock as taken with
// interrupts on. The unlock variants release the lock before re-enabling interrupts.
void spin_lock_irq(spinlock_t *l)
{
	khost_local_irq_disable();
	spin_acquire(l);
}
void spin_unlock_irq(spinlock_t *l)
{
	spin_release(l);
	khost_local_irq_enable();
}
unsigned long khost_spin_lock_irqsave(spinlock_t *l)
{
	unsigned long flags = khost_local_irq_save();
	spin_acquire(l);
	return flags;
}
void spin_unlock_irqrestore(spinlock_t *l, unsigned long flags)
{
	spin_release(l);
	khost_local_irq_restore(flags);
}
int spin_is_locked(spinlock_t *l)
{
	std::lock_guard<std::mutex> g(g_lock);
	return l->locked;
}

/* ---- mutexes ---- */

void khost_mutex_init(struct mutex *m, const char *name)
{
	memset(m, 0, sizeof(*m));
	m->name = name;
}

// A recursive lock is reported and returns -EDEADLK without taking the mutex. In interruptible
// mode the signal is checked before each wait, so -EINTR is possible only while the mutex is held
// by another task.
static int mutex_acquire(struct mutex *m, bool intr)
{
	khost_might_sleep("mutex_lock");
	struct task_struct *me = khost_current();
	std::unique_lock<std::mutex> lk(g_lock);
	if (m->locked && m->owner == me) {
		lk.unlock();
		fault(std::string("mutex ") + (m->name ? m->name : "?") + " locked twice by one task (deadlock)");
		return -EDEADLK;
	}
	while (m->locked) {
		if (intr && signal_pending(me))
			return -EINTR;
		g_cv.wait(lk);
	}
	m->locked = 1;
	m->owner = me;
	lk.unlock();
	lock_acquired();
	return 0;
}

// The error result is discarded. After a recursive-lock fault the caller proceeds without owning
// the mutex.
void mutex_lock(struct mutex *m) { (void)mutex_acquire(m, false); }
int mutex_lock_interruptible(struct mutex *m) { return mutex_acquire(m, true); }
// Killable and interruptible waits behave the same.
int mutex_lock_killable(struct mutex *m) { return mutex_acquire(m, true); }
// Unlike mutex_lock, this neither checks that sleeping is allowed nor reports a recursive lock: a
// held mutex simply returns 0.
int mutex_trylock(struct mutex *m)
{
	std::unique_lock<std::mutex> lk(g_lock);
	if (m->locked)
		return 0;
	m->locked = 1;
	m->owner = khost_current();
	lk.unlock();
	lock_acquired();
	return 1;
}
void mutex_unlock(struct mutex *m)
{
	std::unique_lock<std::mutex> lk(g_lock);
	if (!m->locked || m->owner != khost_current()) {
		lk.unlock();
		fault(std::string("mutex_unlock of ") + (m->name ? m->name : "?") + " not held by this task");
		return;
	}
	m->locked = 0;
	m->owner = nullptr;
	wake_all_locked();
	lk.unlock();
	lock_released();
}
int mutex_is_locked(struct mutex *m)
{
	std::lock_guard<std::mutex> g(g_lock);
	return m->locked;
}

/* ---- semaphores: counting, any task may up(), not counted as held locks ---- */

void sema_init(struct semaphore *s, int val)
{
	// The count may start at any value, and an existing name is kept.
	s->count = val;
	if (!s->name)
		s->name = "semaphore";
}

// Returns -ETIME only if the deadline has passed and the count is still zero. The final recheck
// lets an up that arrives at the timeout still win.
static int sem_down(struct semaphore *s, bool intr, long long deadline)
{
	khost_might_sleep("down");
	struct task_struct *me = khost_current();
	std::unique_lock<std::mutex> lk(g_lock);
	while (s->count <= 0) {
		if (intr && signal_pending(me))
			return -EINTR;
		if (!sleep_locked(lk, deadline) && s->count <= 0)
			return -ETIME;
	}
	s->count--;
	return 0;
}

void down(struct semaphore *s) { (void)sem_down(s, false, -1); }
int down_interruptible(struct semaphore *s) { return sem_down(s, true, -1); }
int down_killable(struct semaphore *s) { return sem_down(s, true, -1); }
// The timed variant is not interruptible.
int down_timeout(struct semaphore *s, long t) { return sem_down(s, false, khost_deadline_after(t)); }
// Inverted convention: returns 1 when it fails and 0 when it takes one.
int down_trylock(struct semaphore *s)
{
	std::lock_guard<std::mutex> g(g_lock);
	if (s->count <= 0)
		return 1;
	s->count--;
	return 0;
}
// Any task may call this, and there is no owner check and no upper bound on the count.
void up(struct semaphore *s)
{
	std::lock_guard<std::mutex> g(g_lock);
	s->count++;
	wake_all_locked();
}

/* ---- rw-semaphores ---- */

void khost_init_rwsem(struct rw_semaphore *s, const char *name)
{
	memset(s, 0, sizeof(*s));
	s->name = name;
}
// Readers wait only for an active writer, not for a waiting one, so a steady stream of readers can
// keep a writer waiting.
void down_read(struct rw_semaphore *s)
{
	khost_might_sleep("down_read");
	std::unique_lock<std::mutex> lk(g_lock);
	while (s->writer)
		g_cv.wait(lk);
	s->readers++;
	lk.unlock();
	lock_acquired();
}
int down_read_trylock(struct rw_semaphore *s)
{
	std::unique_lock<std::mutex> lk(g_lock);
	if (s->writer)
		return 0;
	s->readers++;
	lk.unlock();
	lock_acquired();
	return 1;
}
void up_read(struct rw_semaphore *s)
{
	std::unique_lock<std::mutex> lk(g_lock);
	if (s->readers <= 0) {
		lk.unlock();
		fault(std::string("up_read of ") + (s->name ? s->name : "?") + " not read-held");
		return;
	}
	s->readers--;
	wake_all_locked();
	lk.unlock();
	lock_released();
}
// Waits until there is neither a writer nor any reader.
void down_write(struct rw_semaphore *s)
{
	khost_might_sleep("down_write");
	std::unique_lock<std::mutex> lk(g_lock);
	while (s->writer || s->readers)
		g_cv.wait(lk);
	s->writer = 1;
	s->owner = khost_current();
	lk.unlock();
	lock_acquired();
}
int down_write_trylock(struct rw_semaphore *s)
{
	std::unique_lock<std::mutex> lk(g_lock);
	if (s->writer || s->readers)
		return 0;
	s->writer = 1;
	s->owner = khost_current();
	lk.unlock();
	lock_acquired();
	return 1;
}
void up_write(struct rw_semaphore *s)
{
	std::unique_lock<std::mutex> lk(g_lock);
	if (!s->writer) {
		lk.unlock();
		fault(std::string("up_write of ") + (s->name ? s->name : "?") + " not write-held");
		return;
	}
	s->writer = 0;
	s->owner = nullptr;
	wake_all_locked();
	lk.unlock();
	lock_released();
}
// One write hold becomes one read hold, so the global held count does not change. Neither the
// writer nor the owner is checked here.
void downgrade_write(struct rw_semaphore *s)
{
	std::lock_guard<std::mutex> g(g_lock);
	s->writer = 0;
	s->readers++;
	wake_all_locked();
}

/* ---- wait queues ---- */

void khost_init_waitqueue_head(wait_queue_head_t *q, const char *name)
{
	q->gen = 0;
	q->name = name;
}

// A single global generation, advanced by wake_up, complete, complete_all, wake_up_process and
// kthread_stop. Every wait-queue sleeper compares it against its ticket, so any wake wakes every
// waiter, and each must recheck its own condition.
static std::atomic<unsigned long> wake_gen{0};

void wake_up(wait_queue_head_t *q)
{
	std::lock_guard<std::mutex> g(g_lock);
	q->gen++;
	wake_gen++;
	wake_all_locked();
}

// Always reports waiters, so callers always go on to wake.
int waitqueue_active(wait_queue_head_t *q)
{
	(void)q;
	return 1;
}

// The ticket is taken before the caller tests its condition. A wake that comes between the test
// and the sleep changes the generation, so khost_wait_sleep returns at once instead of missing it.
unsigned long khost_wait_prepare(wait_queue_head_t *q, const char *what)
{
	(void)q;
	khost_might_sleep(what);
	std::lock_guard<std::mutex> g(g_lock);
	return wake_gen.load();
}

// Returns 0 once the generation has moved past the ticket, 1 on timeout and -ERESTARTSYS on a
// signal. The queue argument is ignored.
int khost_wait_sleep(wait_queue_head_t *q, unsigned long ticket, int interruptible, long long deadline)
{
	(void)q;
	struct task_struct *me = khost_current();
	std::unique_lock<std::mutex> lk(g_lock);
	while (wake_gen.load() == ticket) {
		if (interruptible && signal_pending(me))
			return -ERESTARTSYS;
		/*
		 * kthread_stop wakes the thread once (wake_gen moves on); a wait
		 * whose condition does not look at kthread_should_stop then
		 * sleeps on until its timeout, as in the kernel.
		 */
		if (!sleep_locked(lk, deadline))
			return 1;
	}
	return 0;
}

/* ---- completions ---- */

void init_completion(struct completion *c)
{
	c->done = 0;
	khost_init_waitqueue_head(&c->wait, "completion");
}
void reinit_completion(struct completion *c)
{
	std::lock_guard<std::mutex> g(g_lock);
	c->done = 0;
}
void complete(struct completion *c)
{
	std::lock_guard<std::mutex> g(g_lock);
	// UINT_MAX marks complete_all. Counting stops there, and waiters do not consume it.
	if (c->done != UINT_MAX)
		c->done++;
	wake_gen++;
	wake_all_locked();
}
void complete_all(struct completion *c)
{
	std::lock_guard<std::mutex> g(g_lock);
	c->done = UINT_MAX;
	wake_gen++;
	wake_all_locked();
}

/* Returns 1 when done (and consumes one), 0 on timeout, -ERESTARTSYS on a signal. */
static long compl_wait(struct completion *c, bool intr, long long deadline)
{
	khost_might_sleep("wait_for_completion");
	struct task_struct *me = khost_current();
	std::unique_lock<std::mutex> lk(g_lock);
	// The count is rechecked after a timed-out sleep, so a completion that arrives at the deadline
	// is still taken.
	while (!c->done) {
		if (intr && signal_pending(me))
			return -ERESTARTSYS;
		if (!sleep_locked(lk, deadline) && !c->done)
			return 0;
	}
	if (c->done != UINT_MAX)
		c->done--;
	return 1;
}

void wait_for_completion(struct completion *c) { (void)compl_wait(c, false, -1); }
int wait_for_completion_interruptible(struct completion *c)
{
	return compl_wait(c, true, -1) < 0 ? -ERESTARTSYS : 0;
}
int wait_for_completion_killable(struct completion *c) { return wait_for_completion_interruptible(c); }
// Returns the jiffies left, but at least 1 on success, so success never reads as the 0 of a
// timeout.
unsigned long wait_for_completion_timeout(struct completion *c, unsigned long timeout)
{
	long long dl = khost_deadline_after((long)timeout);
	if (compl_wait(c, false, dl) <= 0)
		return 0;
	long left = khost_jiffies_left(dl);
	return left ? left : 1;
}
long wait_for_completion_interruptible_timeout(struct completion *c, unsigned long timeout)
{
	long long dl = khost_deadline_after((long)timeout);
	long r = compl_wait(c, true, dl);
	if (r <= 0)
		return r;
	long left = khost_jiffies_left(dl);
	return left ? left : 1;
}
bool try_wait_for_completion(struct completion *c)
{
	std::lock_guard<std::mutex> g(g_lock);
	if (!c->done)
		return false;
	if (c->done != UINT_MAX)
		c->done--;
	return true;
}
bool completion_done(struct completion *c)
{
	std::lock_guard<std::mutex> g(g_lock);
	return c->done != 0;
}

/* ---- kernel threads ---- */

struct task_struct *kthread_create_on_node(int (*fn)(void *), void *data, int node, const char *namefmt, ...)
{
	(void)node;
	khost_might_sleep("kthread_create");
	// One armed failure is consumed by one creation, because the exchange resets it to 0.
	if (int err = g_kthread_fail.exchange(0))
		return (struct task_struct *)ERR_PTR(err);
	auto *t = new task_struct();
	// Pids are handed out from 1001 upward.
	static std::atomic<int> kpid{1000};
	t->pid = t->tgid = ++kpid;
	va_list ap;
	va_start(ap, namefmt);
	vsnprintf(t->comm, sizeof(t->comm), namefmt, ap);
	va_end(ap);
	TaskExtra *x = extra(t);
	x->fn = fn;
	x->data = data;
	x->kthread = true;
	// The thread stays tracked until it returns on its own or is stopped.
	track("kthread", t, std::string("thread \"") + t->comm + "\" not stopped");
	return t;
}

// Runs on its own host thread. Setting ctx().task makes khost_current return this task there.
static void kthread_body(struct task_struct *t)
{
	ctx().task = t;
	TaskExtra *x = extra(t);
	x->result = x->fn(x->data);
	/* A thread may end on its own; only one still running must be stopped. */
	untrack("kthread", t);
	std::lock_guard<std::mutex> g(g_lock);
	/* Kept (a late kthread_stop may still come), reachable for leak checkers. */
	static auto *ended = new std::vector<struct task_struct *>();
	ended->push_back(t);
	x->exited = true;
	wake_all_locked();
}

// The first wake of a kernel thread starts its host thread. Every other call only advances the
// global generation.
int wake_up_process(struct task_struct *t)
{
	TaskExtra *x = extra(t);
	if (x->kthread && !x->started.exchange(true)) {
		x->thread = std::thread(kthread_body, t);
		return 1;
	}
	std::lock_guard<std::mutex> g(g_lock);
	wake_gen++;
	wake_all_locked();
	return 1;
}

bool kthread_should_stop(void) { return extra(khost_current())->should_stop.load(); }

// Sets the stop flag and wakes all waiters. If the thread never started, marking it started stops
// a later wake from starting it, and -EINTR is returned. Otherwise it joins and returns the
// thread's result. The task and its extra state are freed, so t is invalid afterwards.
int kthread_stop(struct task_struct *t)
{
	khost_might_sleep("kthread_stop");
	TaskExtra *x = extra(t);
	{
		std::lock_guard<std::mutex> g(g_lock);
		x->should_stop = true;
		wake_gen++;
		wake_all_locked();
	}
	int ret;
	if (!x->started.exchange(true)) {
		ret = -EINTR;	/* never ran */
	} else {
		x->thread.join();
		ret = x->result;
	}
	untrack("kthread", t);
	delete x;
	delete t;
	return ret;
}

void kthread_bind(struct task_struct *k, unsigned int cpu) { (void)k; (void)cpu; }

/* ---- timers: one thread fires them in timer (softirq) context ---- */

extern "C++" {
namespace {
// Shared timer state, guarded by g_lock. pending holds armed timers keyed by pointer, and firing
// is the one whose callback is running now.
struct TimerState {
	std::thread thread;
	bool running = false;
	struct timer_list *firing = nullptr;
	std::set<struct timer_list *> pending;
};
TimerState &timers()
{
	static TimerState *s = new TimerState();
	return *s;
}

// Each loop picks the earliest pending expiry using wrap-safe comparison, sleeps until it is due
// or a notification comes, and then recomputes. Recomputing matters because mod_timer and
// del_timer may change the set during the sleep.
void timer_thread()
{
	ctx().softirq = 1;
	std::unique_lock<std::mutex> lk(g_lock);
	for (;;) {
		TimerState &ts = timers();
		struct timer_list *next = nullptr;
		for (auto *t : ts.pending)
			if (!next || time_before(t->expires, next->expires))
				next = t;
		if (!next) {
			g_cv.wait(lk);
			continue;
		}
		// For example, 3 jiffies ahead at scale 100 sleeps 3 jiffies' worth of nanoseconds divided
		// by 100 on the host.
		long delta = (long)(next->expires - khost_jiffies());
		if (delta > 0) {
			g_cv.wait_for(lk, std::chrono::nanoseconds((long long)delta * (NSEC_PER_SEC / HZ) / scale()));
			continue;
		}
		ts.pending.erase(next);
		ts.firing = next;
		lk.unlock();
		// The timer is untracked before its callback runs, so a callback that re-arms it is
		// tracked again by mod_timer.
		untrack("timer", next);
		next->function(next);
		lk.lock();
		ts.firing = nullptr;
		wake_all_locked();
	}
}
} // namespace
} // extern "C++"

// Only resets the fields. A timer that is still pending stays in the pending set.
void timer_setup(struct timer_list *t, void (*fn)(struct timer_list *), unsigned int flags)
{
	t->function = fn;
	t->flags = flags;
	t->expires = 0;
	t->khost = nullptr;
}

// With g_lock held.
static int mod_timer_locked(struct timer_list *t, unsigned long expires)
{
	TimerState &ts = timers();
	if (!ts.running) {
		ts.running = true;
		ts.thread = std::thread(timer_thread);
		ts.thread.detach();
	}
	int was = ts.pending.count(t) ? 1 : 0;
	t->expires = expires;
	ts.pending.insert(t);
	track("timer", t, "timer still pending");
	wake_all_locked();
	return was;
}

int mod_timer(struct timer_list *t, unsigned long expires)
{
	std::lock_guard<std::mutex> g(g_lock);
	return mod_timer_locked(t, expires);
}

// Uses the expiry the caller stored in the timer beforehand.
void add_timer(struct timer_list *t) { mod_timer(t, t->expires); }

int del_timer(struct timer_list *t)
{
	int was;
	{
		std::lock_guard<std::mutex> g(g_lock);
		was = timers().pending.erase(t) ? 1 : 0;
	}
	untrack("timer", t);
	return was;
}

// Loops until the timer is neither firing nor pending. A callback that re-arms its own timer is
// removed again on the next pass.
int del_timer_sync(struct timer_list *t)
{
	if (ctx().softirq && timers().firing == t)
		fault("del_timer_sync called from the timer's own callback");
	std::unique_lock<std::mutex> lk(g_lock);
	int was = 0;
	do {
		if (timers().pending.erase(t))
			was = 1;
		if (timers().firing == t)
			g_cv.wait(lk);
	} while (timers().firing == t || timers().pending.count(t));
	lk.unlock();
	untrack("timer", t);
	return was;
}

int timer_pending(const struct timer_list *t)
{
	std::lock_guard<std::mutex> g(g_lock);
	return timers().pending.count(const_cast<struct timer_list *>(t)) ? 1 : 0;
}

} // extern "C"

/* ---- work queues: one worker thread runs work items in process context ---- */

namespace {
// A single FIFO served by one thread, so work items never run concurrently with each other.
struct Worker {
	std::list<struct work_struct *> queue;
	struct work_struct *running = nullptr;
	bool started = false;
};
Worker &worker()
{
	static Worker *w = new Worker();
	return *w;
}

void worker_loop()
{
	std::unique_lock<std::mutex> lk(g_lock);
	for (;;) {
		Worker &w = worker();
		if (w.queue.empty()) {
			g_cv.wait(lk);
			continue;
		}
		struct work_struct *item = w.queue.front();
		w.queue.pop_front();
		// pending is cleared before the run, so an item may queue itself again from inside its own
		// function.
		item->pending = 0;
		w.running = item;
		lk.unlock();
		untrack("work", item);
		item->func(item);
		lk.lock();
		w.running = nullptr;
		wake_all_locked();
	}
}

// Starts the worker thread on first use. Returns false, queuing nothing, when the item is already
// queued or being cancelled.
bool enqueue_locked(struct work_struct *w)
{
	Worker &wk = worker();
	if (!wk.started) {
		wk.started = true;
		std::thread(worker_loop).detach();
	}
	if (w->pending || w->canceling)
		return false;
	w->pending = 1;
	wk.queue.push_back(w);
	wake_all_locked();
	return true;
}

// Clears the pending mark set by queue_delayed_work, which would otherwise make enqueue refuse the
// item.
void delayed_work_timer(struct timer_list *t)
{
	struct delayed_work *d = container_of(t, struct delayed_work, timer);
	std::lock_guard<std::mutex> g(g_lock);
	d->work.pending = 0;
	enqueue_locked(&d->work);
}
} // namespace

extern "C" {

bool schedule_work(struct work_struct *w)
{
	std::lock_guard<std::mutex> g(g_lock);
	bool queued = enqueue_locked(w);
	// Tracked only when newly queued, so a duplicate schedule leaves a single record.
	if (queued)
		track("work", w, "work item still queued");
	return queued;
}

bool queue_work(struct workqueue_struct *wq, struct work_struct *w)
{
	(void)wq;
	return schedule_work(w);
}

// Waits until the item is neither queued nor running.
void flush_work(struct work_struct *w)
{
	khost_might_sleep("flush_work");
	std::unique_lock<std::mutex> lk(g_lock);
	Worker &wk = worker();
	while (w->pending || wk.running == w)
		g_cv.wait(lk);
}

// As the kernel's: while it waits for a run to end, the run cannot queue
// the work again (a work that re-arms itself is cancelled all the same).
bool cancel_work_sync(struct work_struct *w)
{
	khost_might_sleep("cancel_work_sync");
	bool was = false;
	{
		std::unique_lock<std::mutex> lk(g_lock);
		Worker &wk = worker();
		// canceling makes enqueue_locked refuse the item until the running instance has finished,
		// so a run that queues itself again is refused.
		w->canceling = 1;
		auto it = std::find(wk.queue.begin(), wk.queue.end(), w);
		if (it != wk.queue.end()) {
			wk.queue.erase(it);
			w->pending = 0;
			was = true;
		}
		while (wk.running == w)
			g_cv.wait(lk);
		w->canceling = 0;
	}
	untrack("work", w);
	return was;
}

bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *d, unsigned long delay)
{
	(void)wq;
	// A zero delay queues the work at once, with no timer.
	if (!delay)
		return schedule_work(&d->work);
	// Marked and armed at once, as the kernel's: a cancel that comes
	// between cannot find it marked but not yet armed, and miss the timer.
	std::lock_guard<std::mutex> g(g_lock);
	if (d->work.pending || d->work.canceling)
		return false;
	d->work.pending = 1;
	timer_setup(&d->timer, delayed_work_timer, 0);
	track("work", &d->work, "delayed work still queued");
	mod_timer_locked(&d->timer, khost_jiffies() + delay);
	return true;
}

bool schedule_delayed_work(struct delayed_work *d, unsigned long delay)
{
	return queue_delayed_work(nullptr, d, delay);
}

bool cancel_delayed_work(struct delayed_work *d)
{
	// This also calls cancel_work_sync, so it waits for a running instance to finish.
	bool was = del_timer(&d->timer);
	if (was) {
		std::lock_guard<std::mutex> g(g_lock);
		d->work.pending = 0;
	}
	return cancel_work_sync(&d->work) || was;
}

bool cancel_delayed_work_sync(struct delayed_work *d)
{
	{
		std::lock_guard<std::mutex> g(g_lock);
		// Set before deleting the timer, so a timer that fires meanwhile cannot enqueue the work.
		// cancel_work_sync clears the flag at the end.
		d->work.canceling = 1;
	}
	bool was = del_timer_sync(&d->timer);
	if (was) {
		std::lock_guard<std::mutex> g(g_lock);
		d->work.pending = 0;
	}
	return cancel_work_sync(&d->work) || was;
}

struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max, ...)
{
	(void)fmt;
	(void)flags;
	(void)max;
	// Returns a zeroed 8-byte token. Every queue feeds the one global worker.
	auto *wq = (struct workqueue_struct *)kzalloc(8, GFP_KERNEL);
	return wq;
}

void destroy_workqueue(struct workqueue_struct *wq) { kfree(wq); }

void flush_workqueue(struct workqueue_struct *wq)
{
	(void)wq;
	// Waits for the whole global queue to drain and nothing to be running, whatever wq is passed.
	std::unique_lock<std::mutex> lk(g_lock);
	while (!worker().queue.empty() || worker().running)
		g_cv.wait(lk);
}

} // extern "C"
